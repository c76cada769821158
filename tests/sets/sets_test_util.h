// A sets tab over two bare drop-down lists, with scripted dialogs, settings in memory and a
// recording error report.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/scripteddialogs.h"
#include "desktop/settingsstore.h"
#include "replace/errorreport.h"
#include "sets/setstab.h"
#include "tests/support/recordingreporter.h"

namespace setstest {

using testsupport::RecordingReporter;
using testsupport::Report;

struct Harness {
    explicit Harness(QString programFolder = QString(),
                     desktop::MemorySettingsStore* sharedSettings = nullptr)
        : settingsStore(sharedSettings ? sharedSettings : &ownSettings) {
        combo1 = new QComboBox(&window);
        combo2 = new QComboBox(&window);
        tab = std::make_unique<sets::SetsTab>(sets::SetsTabContext{
            &window, combo1, combo2, &dialogs, settingsStore, &reporter, programFolder, QIcon()});
    }

    QStringList finds() const { return items(combo1); }
    QStringList replaces() const { return items(combo2); }
    static QStringList items(QComboBox* combo) {
        QStringList out;
        for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
        return out;
    }
    // Sets put straight into the list, as a sets file loaded with another separator may give them.
    void put(const QString& find, const QString& replacement) { tab->list().append(find, replacement); }
    // Sets whose find and replace texts are both the given text.
    void putEach(const QStringList& texts) {
        std::vector<std::pair<QString, QString>> sets;
        for (const QString& t : texts) sets.emplace_back(t, t);
        tab->list().append(sets);
    }
    void add(const QString& find, const QString& replacement) {
        dialogs.inputs.push_back(find + "::" + replacement);
        tab->PushButton8_Click();
    }

    // Presses "Load Sets"; `act` runs while the dialog is shown modally. Returns true when the
    // dialog was still open after `act` (it is then cancelled).
    bool withLoadDialog(const std::function<void(sets::Form2&)>& act) {
        bool stayedOpen = false;
        bool ran = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<sets::Form2*>(QApplication::activeModalWidget());
            if (!dialog) return;
            ran = true;
            act(*dialog);
            if (dialog->isVisible()) {
                stayedOpen = true;
                dialog->reject();
            }
        });
        // Never leave a test hanging in a modal loop.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
        });
        guard.start(10000);
        tab->PushButton10_Click();
        EXPECT_TRUE(ran) << "the Load Sets dialog was not shown modally";
        return stayedOpen;
    }

    QWidget window;
    QComboBox* combo1;
    QComboBox* combo2;
    desktop::ScriptedDialogs dialogs;
    desktop::MemorySettingsStore ownSettings;
    desktop::MemorySettingsStore* settingsStore;
    RecordingReporter reporter;
    std::unique_ptr<sets::SetsTab> tab;
};

}  // namespace setstest
