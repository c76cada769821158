// The sets list's own rules, without any widget: appending, selection, removal, the limit, and
// the view of it the widgets show.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTableView>
#include <utility>
#include <vector>

#include "sets/setslist.h"
#include "sets_test_util.h"

namespace {

QStringList finds(const sets::SetsList& list) {
    QStringList out;
    for (int k = 0; k < list.count(); ++k) out << list.find(k);
    return out;
}

TEST(SetsListModel, SelectionAppendRemoveAndClear) {
    sets::SetsList list;
    QSignalSpy moved(&list, &sets::SetsList::selectionChanged);
    for (const char* s : {"a", "b", "c"}) EXPECT_TRUE(list.append(s, QString(s).toUpper()));
    EXPECT_EQ(list.selected(), -1);  // appending selects nothing

    list.removeSelected();  // nothing selected: nothing goes
    EXPECT_EQ(finds(list), QStringList({"a", "b", "c"}));

    list.select(1);
    list.select(1);  // the same position again: no second signal
    EXPECT_EQ(moved.count(), 1);
    list.append("d", "D");
    EXPECT_EQ(list.selected(), 1);  // and appending keeps it
    list.removeSelected();
    EXPECT_EQ(finds(list), QStringList({"a", "c", "d"}));
    EXPECT_EQ(list.replaceText(1), "C");  // the pairs stay together
    EXPECT_EQ(list.selected(), -1);
    EXPECT_EQ(moved.count(), 2);

    for (int outside : {3, -2}) {
        list.select(0);
        list.select(outside);
        EXPECT_EQ(list.selected(), -1) << outside;
    }
    list.select(2);
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.selected(), -1);
    EXPECT_EQ(list.find(0), "");  // no set there: empty text, no crash
}

// Moving a set: the order changes, the pairs stay together and the selection stays on the set
// it named.
TEST(SetsListModel, MoveKeepsPairsAndTheSelectedSet) {
    struct Case {
        const char* name;
        int from, to, selected;
        QStringList order;
        int selectedAfter;
        bool moved;
    };
    const std::vector<Case> cases = {
        {"down, the moved one selected", 0, 2, 0, {"b", "c", "a", "d"}, 2, true},
        {"up, the moved one selected", 3, 1, 3, {"a", "d", "b", "c"}, 1, true},
        {"down past the selected one", 0, 2, 1, {"b", "c", "a", "d"}, 0, true},
        {"up past the selected one", 3, 0, 2, {"d", "a", "b", "c"}, 3, true},
        {"elsewhere", 2, 3, 0, {"a", "b", "d", "c"}, 0, true},
        {"no selection", 1, 0, -1, {"b", "a", "c", "d"}, -1, true},
        {"past the end", 3, 4, 3, {"a", "b", "c", "d"}, 3, false},
        {"before the start", 0, -1, 0, {"a", "b", "c", "d"}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sets::SetsList list;
        for (const char* s : {"a", "b", "c", "d"}) list.append(s, QString(s).toUpper());
        list.select(c.selected);
        EXPECT_EQ(list.move(c.from, c.to), c.moved);
        EXPECT_EQ(finds(list), c.order);
        for (int k = 0; k < list.count(); ++k) EXPECT_EQ(list.replacement(k), list.find(k).toUpper());
        EXPECT_EQ(list.selected(), c.selectedAfter);
    }
}

// Edited in place: a text without a line break is taken (an empty replace text too); an empty
// find text or a line break is refused with a reason and changes nothing.
TEST(SetsListModel, EditInPlace) {
    sets::SetsList list;
    list.append("a", "A");
    QSignalSpy refused(&list, &sets::SetsList::editRefused);
    QSignalSpy changed(&list, &sets::SetsList::dataChanged);
    EXPECT_TRUE(list.flags(list.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_TRUE(list.setData(list.index(0, 0), " x "));
    EXPECT_TRUE(list.setData(list.index(0, 1), ""));
    EXPECT_EQ(list.find(0), " x ");
    EXPECT_EQ(list.replacement(0), "");
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(list.setData(list.index(0, 0), ""));
    EXPECT_FALSE(list.setData(list.index(0, 1), "a\r\nb"));
    EXPECT_FALSE(list.setData(list.index(0, 0), "y", Qt::DisplayRole));
    EXPECT_EQ(refused.count(), 2);
    EXPECT_EQ(list.find(0), " x ");
    EXPECT_EQ(list.replacement(0), "");
}

TEST(SetsListModel, NeverMoreThanItsLimit) {
    sets::SetsList list;
    std::vector<std::pair<QString, QString>> many(sets::SetsList::kMaxSets - 2, {"x", "y"});
    EXPECT_EQ(list.append(many), sets::SetsList::kMaxSets - 2);
    EXPECT_EQ(list.append({{"1", "1"}, {"2", "2"}, {"3", "3"}}), 2);
    EXPECT_TRUE(list.isFull());
    EXPECT_FALSE(list.append("4", "4"));
    EXPECT_EQ(list.count(), sets::SetsList::kMaxSets);
    EXPECT_EQ(list.find(sets::SetsList::kMaxSets - 1), "2");
}

TEST(SetsListModel, WhatTheWidgetsShow) {
    sets::SetsList list;
    list.append("find", "replace");
    EXPECT_EQ(list.rowCount(), 1);
    EXPECT_EQ(list.columnCount(), 2);
    EXPECT_EQ(list.data(list.index(0, sets::SetsList::ReplaceColumn)).toString(), "replace");
    EXPECT_EQ(list.headerData(0, Qt::Horizontal).toString(), "Find what");
    EXPECT_EQ(list.headerData(0, Qt::Vertical).toInt(), 1);
    const std::pair<int, const char*> counts[] = {{0, "No sets yet: add them with Add Set or Load Sets."},
                                                  {1, "1 set, applied in this order:"},
                                                  {12, "12 sets, applied in this order:"}};
    for (const auto& [n, text] : counts) EXPECT_EQ(sets::setsCountText(n), text);
}

// The list on the sets tab shows every set with the count above it; a set picked there is the
// one the drop-down lists show and "Remove Selected Set" removes, and the other way round.
TEST(SetsListView, ShowsEverySetAndFollowsTheSelection) {
    QWidget window;
    auto* combo1 = new QComboBox(&window);
    auto* combo2 = new QComboBox(&window);
    auto* view = new QTableView(&window);
    auto* count = new QLabel(&window);
    desktop::ScriptedDialogs dialogs;
    desktop::MemorySettingsStore settings;
    setstest::RecordingReporter reporter;
    sets::SetsTabContext context{&window, combo1, combo2, &dialogs, &settings, &reporter, QString(), QIcon()};
    context.view = view;
    context.countLabel = count;
    sets::SetsTab tab(context);
    EXPECT_EQ(count->text(), sets::setsCountText(0));
    for (const char* s : {"a::A", "b::B", "c::C"}) {
        dialogs.inputs.push_back(QString(s));
        tab.PushButton8_Click();
    }
    EXPECT_EQ(count->text(), sets::setsCountText(3));
    EXPECT_EQ(view->model()->rowCount(), 3);
    EXPECT_FALSE(view->currentIndex().isValid());
    EXPECT_EQ(combo1->currentIndex(), -1);

    view->setCurrentIndex(view->model()->index(1, 0));
    EXPECT_EQ(combo1->currentText(), "b");
    EXPECT_EQ(combo2->currentText(), "B");
    tab.PushButton4_Click();
    EXPECT_EQ(count->text(), sets::setsCountText(2));
    EXPECT_EQ(combo1->currentIndex(), -1);
    EXPECT_FALSE(view->selectionModel()->hasSelection());

    combo2->setCurrentIndex(1);
    tab.Combo2_Click();
    EXPECT_EQ(view->currentIndex().row(), 1);
    EXPECT_EQ(combo1->currentText(), "c");
    tab.PushButton5_Click();
    EXPECT_EQ(count->text(), sets::setsCountText(0));
    EXPECT_TRUE(reporter.reports.empty());
}

}  // namespace
