// The comments of workbooks as an independent reader (openpyxl) sees them.
#pragma once

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>

// "file|sheet|cell|text" lines, one per comment of the given workbooks.
inline QStringList commentsByOpenpyxl(const QStringList& files) {
    QProcess p;
    p.start(VELLUMARK_PYTHON, QStringList{VELLUMARK_FIXTURES "/app/read_comments.py"} + files);
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}
