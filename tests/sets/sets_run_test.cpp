// Sets loaded through the dialog drive a real run over a workbook made by openpyxl: the sets
// apply in list order, so "a" -> "b" then "b" -> "c" leaves no "a" and no "b". The result is
// read back with openpyxl.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "replace/commentreplace.h"
#include "sets_test_util.h"
#include "spreadsheet/engine/application.h"

using setstest::Harness;

namespace {

QString fixture(const char* name) {
    return QStringLiteral(VELLUMARK_FIXTURES "/sets/") + name;
}

QString notesOf(const QString& workbook) {
    QProcess reader;
    reader.start(QStringLiteral(VELLUMARK_PYTHON), {fixture("read_notes.py"), workbook});
    if (!reader.waitForFinished(60000) || reader.exitCode() != 0) {
        ADD_FAILURE() << "openpyxl could not read " << workbook.toStdString() << ": "
                      << reader.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(reader.readAllStandardOutput());
}

}  // namespace

TEST(SetsRun, SetsApplyInListOrder) {
    QTemporaryDir dir;
    const QString setsFile = dir.filePath("sets.txt");
    {
        QFile file(setsFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("a::b\r\nb::c\r\n");
    }
    Harness h;
    h.withLoadDialog([&](sets::Form2& d) {
        d.Text1->setText(setsFile);
        d.PushButton1->click();
    });
    ASSERT_EQ(h.tab->sets().count(), 2);

    const QString source = fixture("sets-run.xlsx");
    const QString target = dir.filePath("sets-run.xlsx");
    try {
        auto application = spreadsheet::Application::create();
        spreadsheet::Workbook workbook = application->workbooks().open(source.toStdString());
        replace::ReplaceAllCommentsCombo(
            *application, workbook, h.tab->sets(), [] { return false; }, h.reporter);
        workbook.saveAs(target.toStdString(), spreadsheet::xlWorkbookNormal);
        workbook.close();
        application->quit();
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    for (const auto& r : h.reporter.reports) ADD_FAILURE() << r.tag << r.step << ": " << r.description;

    EXPECT_EQ(notesOf(target),
              "First!A1\tc\n"
              "First!A2\tcc\n"
              "First!B3\txyz\n"
              "Second!C2\tccncnc crecd\n"
              "Second!D5\tABBA ONLY\n");
    // The run reads the sets list and leaves it as it was.
    EXPECT_EQ(h.finds(), QStringList({"a", "b"}));
    EXPECT_EQ(h.replaces(), QStringList({"b", "c"}));
}
