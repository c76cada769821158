#include "app/form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "app/datafolder.h"
#include "app/replacementrun.h"
#include "app/runningprobe.h"
#include "app/timeddialogs.h"
#include "app/undolastrun.h"
#include "desktop/apptitle.h"
#include "desktop/pointers.h"
#include "desktop/runreport.h"
#include "filelist/fileadding.h"
#include "replace/paths.h"
#include "replace/tags.h"
#include "sets/setstab.h"
#include "spreadsheet/engine/application.h"

namespace app {

QString helpQuestionText() {
    return QStringLiteral(
               "This software finds and replaces within Excel comments only. Comments are the yellow boxes "
               "that "
               "look like memo notes.") +
           "\r\r" + "To make sure, would you like to see what a comment is in Excel?";
}

QString helpCellsText() {
    return QStringLiteral(
               "If you are looking for software that finds and replaces within Excel cells, please go to ") +
           kCellsSoftwareUrl + "\r\n\r\n" +
           "Also if find and replaces do not appear to be working, please try a simple example such as find: "
           "a and "
           "replace: x to see if that works.";
}

QString excelNotAvailableText() {
    const QString gap = QStringLiteral("\r\n\r\n");
    return QStringLiteral("Error 842001. A normal instance of Excel could not be created.") + gap +
           "1. Please make sure Excel is installed on this computer." + gap +
           "2. Please open Excel normally and make sure a blank spreadsheet opens immediately without any "
           "interrupting window (such as an Excel file recovery window)." +
           gap +
           "3. Please make sure that when you double-click on a XLS or XLSX file that Excel opens normally "
           "without "
           "any interrupting messages." +
           gap +
           "4. All versions of Excel are supported by this software except for the rare Excel Starter and "
           "Student "
           "editions.";
}

Form1Services desktopServices(desktop::Dialogs& dialogs, desktop::SettingsStore& settings) {
    Form1Services s;
    s.dialogs = &dialogs;
    s.settings = &settings;
    s.programFolder = dataFolder(QCoreApplication::applicationDirPath());
    s.canCreateEngine = [] {
        try {
            // Created and released at once, without quitting it.
            return spreadsheet::Application::create() != nullptr;
        } catch (...) {
            return false;
        }
    };
    s.isExcelRunning = [] { return IsExcelRunning(); };
    s.desktopFolder = [] { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation); };
    s.otherResultsFolders = [] {
        return QStringList{QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                           QStandardPaths::writableLocation(QStandardPaths::HomeLocation)};
    };
    return s;
}

Form1::Form1(Form1Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), reporter_(*services_.dialogs) {
    buildControls();
    rows_ = std::make_unique<filelist::ViewFileList>(ListView1);

    filelist::FileAddingContext adding;
    adding.window = this;
    adding.list = rows_.get();
    adding.dialogs = services_.dialogs;
    adding.settings = services_.settings;
    adding.reporter = &reporter_;
    adding.programFolder = services_.programFolder;
    adding.fields = &fields_;
    adding.isBusy = [this] { return busy_; };
    adding.setBusy = [this](bool busy) { setBusy(busy); };
    adding.yield = [] { QCoreApplication::processEvents(); };
    adding.stopRequested = [this] { return closing_; };
    adding.addedFrom = [this](const QString& row, const QString& root) { addedFrom_.insert(row, root); };
    adding.showReading = [this](const QString& text) {
        ProgressBar1->setFormat(text.isEmpty() ? kProgressIdleText : text);
        ProgressBar1->repaint();
    };
    fileAdding_ = std::make_unique<filelist::FileAdding>(std::move(adding));

    sets::SetsTabContext setsContext;
    setsContext.window = this;
    setsContext.combo1 = Combo1;
    setsContext.combo2 = Combo2;
    setsContext.dialogs = services_.dialogs;
    setsContext.settings = services_.settings;
    setsContext.reporter = &reporter_;
    setsContext.programFolder = services_.programFolder;
    setsContext.icon = QIcon(QStringLiteral(":/vellumark/vellumark.png"));
    setsContext.view = ListView2;
    setsContext.countLabel = Label5;
    setsTab_ = std::make_unique<sets::SetsTab>(std::move(setsContext));

    connectHandlers();
}

Form1::~Form1() = default;

sets::SetsList& Form1::setsList() {
    return setsTab_->list();
}

namespace {

// A tab page that scrolls, and asks the tab control for its height only while it is shown: a tab
// control is as tall as its tallest page.
class PageScroll : public QScrollArea {
  public:
    bool asksForHeight = true;
    QSize sizeHint() const override {
        const QSize hint = QScrollArea::sizeHint();
        return asksForHeight ? hint : QSize(hint.width(), 0);
    }
    QSize minimumSizeHint() const override {
        const QSize hint = QScrollArea::minimumSizeHint();
        return asksForHeight ? hint : QSize(hint.width(), 0);
    }
};

}  // namespace

void Form1::buildControls() {
    // The designed size, or the screen's when it is smaller (large scale factors); what does not
    // fit scrolls, while the buttons below and the progress bar stay in sight.
    const QRect screenArea = screen() ? screen()->availableGeometry() : QRect(0, 0, 800, 600);
    resize(std::min(800, screenArea.width() - 16), std::min(560, screenArea.height() - 40));
    // On a low screen (a large scale factor) the controls sit closer together, so that the whole
    // first page fits without scrolling.
    const bool low = screenArea.height() < 500;

    ListView1 = new filelist::FileListView(this);
    PushButton1 = new QPushButton(QStringLiteral("&Add Excel File(s)"), this);
    PushButton6 = new QPushButton(QStringLiteral("A&dd All Excel File(s) In Folder"), this);
    PushButton3 = new QPushButton(QStringLiteral("Load Sample/&Example Files"), this);
    PushButton2 = new QPushButton(QStringLiteral("Clear &List"), this);
    PushButton7 = new QPushButton(QStringLiteral("&Start Replacing Comments"), this);
    PushButton12 = new QPushButton(QStringLiteral("&Help"), this);
    PushButton13 = new QPushButton(QStringLiteral("&Preview"), this);
    PushButton14 = new QPushButton(QStringLiteral("Stop"), this);
    PushButton14->setToolTip(QStringLiteral(
        "Stop the run after the workbook under way. The workbooks after it are not processed."));
    PushButton14->setEnabled(false);
    PushButton15 = new QPushButton(QStringLiteral("U&ndo last run"), this);
    PushButton15->setToolTip(QStringLiteral(
        "Put back the workbooks the last run replaced (from their backups) and remove the results it made "
        "where there were none. Pressed again, it undoes the undo."));
    ProgressBar1 = new ProgressBar(this);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(true);
    ProgressBar1->setAlignment(Qt::AlignCenter);
    ProgressBar1->setFormat(kProgressIdleText);

    // The file list with its buttons beside it: one column of them, or two on a low screen.
    auto* listButtons = new QGridLayout;
    const QList<QPushButton*> adders = {PushButton1, PushButton6, PushButton3, PushButton2};
    for (int k = 0; k < adders.size(); ++k) {
        if (low) {
            listButtons->addWidget(adders[k], k / 2, k % 2);
        } else {
            listButtons->addWidget(adders[k], k, 0);
        }
    }
    listButtons->setRowStretch(low ? 2 : 4, 1);
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(ListView1, 1);
    listRow->addLayout(listButtons);

    // Tab 0: the single pair, each label beside its field.
    TabControl1 = new QTabWidget(this);
    auto* tab0 = new QWidget;
    Label1 = new QLabel(QStringLiteral(" &Find what:"), tab0);
    Text1 = new QLineEdit(tab0);
    Label2 = new QLabel(QStringLiteral(" &Replace with:"), tab0);
    Text2 = new QLineEdit(tab0);
    Label1->setBuddy(Text1);
    Label2->setBuddy(Text2);
    auto* tab0Layout = new QGridLayout(tab0);
    if (low) tab0Layout->setContentsMargins(6, 6, 6, 6);
    tab0Layout->addWidget(Label1, 0, 0);
    tab0Layout->addWidget(Text1, 0, 1);
    tab0Layout->addWidget(Label2, 1, 0);
    tab0Layout->addWidget(Text2, 1, 1);
    tab0Layout->setRowStretch(2, 1);
    TabControl1->addTab(tab0, QStringLiteral("Find and replace"));

    // Tab 1: the sets. Its page scrolls when the window is low, so that it never makes the first
    // page taller than the window.
    auto* tab1 = new QWidget;
    Label3 = new QLabel(QStringLiteral(" &Find what:"), tab1);
    Combo1 = new QComboBox(tab1);
    Label4 = new QLabel(QStringLiteral(" Replace with:"), tab1);
    Combo2 = new QComboBox(tab1);
    Label3->setBuddy(Combo1);
    Label4->setBuddy(Combo2);
    // The drop-down lists pick a set; they have no text field, so nothing typed there can look
    // like a change of a set.
    for (QComboBox* c : {Combo1, Combo2}) {
        c->setEditable(false);
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(8);
        c->setPlaceholderText(QStringLiteral("(no set selected)"));
    }
    // The whole sets list in sight, with its count.
    Label5 = new QLabel(tab1);
    ListView2 = new QTableView(tab1);
    ListView2->setAccessibleName(QStringLiteral("Sets"));
    ListView2->setToolTip(
        QStringLiteral("Double-click a text (or press F2) to change it. Delete removes the selected set; "
                       "Ctrl+Up and Ctrl+Down move it."));
    ListView2->setWordWrap(false);
    ListView2->setTabKeyNavigation(false);
    ListView2->setTextElideMode(Qt::ElideRight);
    ListView2->setMinimumHeight(ListView2->fontMetrics().lineSpacing() * 4);
    ListView2->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    ListView2->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    PushButton8 = new QPushButton(QStringLiteral("Add Se&t"), tab1);
    PushButton10 = new QPushButton(QStringLiteral("L&oad Sets"), tab1);
    PushButton5 = new QPushButton(QStringLiteral("&Clear Sets"), tab1);
    PushButton4 = new QPushButton(QStringLiteral("&Remove Selected Set"), tab1);
    PushButton11 = new QPushButton(QStringLiteral("Sa&ve Sets"), tab1);
    MoveUpButton = new QPushButton(QStringLiteral("Move Up"), tab1);
    MoveDownButton = new QPushButton(QStringLiteral("Move Down"), tab1);
    MoveUpButton->setToolTip(QStringLiteral("Move the selected set up: it is applied earlier."));
    MoveDownButton->setToolTip(QStringLiteral("Move the selected set down: it is applied later."));
    auto* combos = new QGridLayout;
    combos->addWidget(Label3, 0, 0);
    combos->addWidget(Combo1, 1, 0);
    combos->addWidget(Label4, 0, 1);
    combos->addWidget(Combo2, 1, 1);
    combos->addWidget(Label5, 2, 0, 1, 2);
    combos->addWidget(ListView2, 3, 0, 1, 2);
    combos->setRowStretch(3, 1);
    auto* setButtons = new QGridLayout;
    setButtons->addWidget(PushButton8, 0, 0);
    setButtons->addWidget(PushButton10, 0, 1);
    setButtons->addWidget(PushButton5, 1, 0);
    setButtons->addWidget(PushButton4, 1, 1);
    setButtons->addWidget(PushButton11, 2, 0);
    setButtons->addWidget(MoveUpButton, 3, 0);
    setButtons->addWidget(MoveDownButton, 3, 1);
    setButtons->setRowStretch(4, 1);
    auto* tab1Layout = new QHBoxLayout(tab1);
    tab1Layout->addLayout(combos, 1);
    tab1Layout->addLayout(setButtons);
    auto* tab1Scroll = new PageScroll;
    tab1Scroll->setWidgetResizable(true);
    tab1Scroll->setFrameShape(QFrame::NoFrame);
    tab1Scroll->setFocusPolicy(Qt::NoFocus);
    tab1Scroll->setWidget(tab1);
    TabControl1->addTab(tab1Scroll, QStringLiteral("Multiple find and replace (sets)"));

    // Match options and the results folder.
    Frame1 = new QGroupBox(QStringLiteral("Match Options"), this);
    Check4 = new QCheckBox(QStringLiteral("&Match case"), Frame1);
    Check5 = new QCheckBox(QStringLiteral("&Whole words"), Frame1);
    Check5->setToolTip(
        QStringLiteral("Match whole words only: no letter, digit or underscore of any script right before or "
                       "after the text found, so \"cat\" does not change \"category\"."));
    Check6 = new QCheckBox(QStringLiteral("Regular e&xpression"), Frame1);
    Check6->setToolTip(QStringLiteral(
        "The find text is a regular expression (ICU syntax); ^ and $ match at the start and end "
        "of every line. The replacement may use $1, $2 ... for groups and \\$ for a dollar "
        "sign."));
    Check7 = new QCheckBox(QStringLiteral("Replace an&y letter case"), Frame1);
    Check7->setToolTip(QStringLiteral(
        "Replace every occurrence whatever its letter case (\"total\" also replaces \"Total\"). "
        "Has effect only when Match case is not ticked."));
    Check8 = new QCheckBox(QStringLiteral("&Grow note boxes to fit"), Frame1);
    Check8->setToolTip(QStringLiteral(
        "Make the box of every note whose text changed tall enough (and, for a word too long for "
        "it, wide enough) to show the whole new text. Boxes never shrink."));
    Check9 = new QCheckBox(QStringLiteral("&Keep folder tree"));
    Check9->setToolTip(QStringLiteral(
        "Save each result under its folder relative to the folder it was added from, so workbooks of the "
        "same name in different folders do not collide."));
    Check10 = new QCheckBox(QStringLiteral("Keep a &backup of replaced files"));
    Check10->setToolTip(QStringLiteral(
        "Before a result replaces a file (its original, or an earlier result), keep that file beside it as "
        "NAME.~1~, NAME.~2~ ..., so \"Undo last run\" can put it back."));
    // Two columns: the options take the height of three lines.
    auto* frame1Layout = new QGridLayout(Frame1);
    const QList<QCheckBox*> options = {Check4, Check5, Check6, Check7, Check8};
    for (int k = 0; k < options.size(); ++k) frame1Layout->addWidget(options[k], k % 3, k / 3);
    frame1Layout->setRowStretch(3, 1);

    Frame3 = new QGroupBox(QStringLiteral("Save Res&ults To This Folder"), this);
    Text3 = new QLineEdit(Frame3);
    PushButton9 = new QPushButton(QStringLiteral("..."), Frame3);
    PushButton9->setFixedWidth(PushButton9->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
    Check9->setParent(Frame3);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(Text3, 1);
    folderRow->addWidget(PushButton9);
    auto* frame3Layout = new QVBoxLayout(Frame3);
    frame3Layout->addLayout(folderRow);
    frame3Layout->addWidget(Check9);
    Check10->setParent(Frame3);
    frame3Layout->addWidget(Check10);
    frame3Layout->addStretch(1);
    for (QGroupBox* frame : {Frame1, Frame3}) {
        if (low) frame->layout()->setContentsMargins(6, 4, 6, 4);
        if (low) frame->layout()->setSpacing(2);
    }

    auto* optionsRow = new QHBoxLayout;
    optionsRow->addWidget(Frame1);
    optionsRow->addWidget(Frame3, 1);

    auto* actions = new QHBoxLayout;
    actions->addWidget(PushButton7, 1);
    actions->addWidget(PushButton13);
    actions->addWidget(PushButton14);
    actions->addWidget(PushButton15);
    actions->addWidget(PushButton12);

    // The list takes what the other controls leave; they keep the height they need, so the
    // options and the results folder are in sight whenever the window is tall enough for them.
    auto* content = new QWidget;
    auto* upper = new QVBoxLayout(content);
    upper->setContentsMargins(0, 0, 0, 0);
    upper->addLayout(listRow, 1);
    upper->addWidget(TabControl1);
    upper->addLayout(optionsRow);
    // Only the page shown asks for height: the sets page does not make the first page taller. The
    // first page keeps the height it needs, the list takes the rest; the sets page shares the
    // room with the list.
    auto fitShownPage = [this, tab1Scroll, upper](int index) {
        tab1Scroll->asksForHeight = index == 1;
        tab1Scroll->updateGeometry();
        TabControl1->setSizePolicy(QSizePolicy::Preferred,
                                   index == 1 ? QSizePolicy::Preferred : QSizePolicy::Maximum);
        upper->setStretchFactor(TabControl1, index == 1 ? 1 : 0);
    };
    fitShownPage(0);
    connect(TabControl1, &QTabWidget::currentChanged, this, fitShownPage);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content);
    ListView1->setMinimumHeight(ListView1->fontMetrics().lineSpacing() * (low ? 4 : 5));

    auto* main = new QVBoxLayout(this);
    if (low) {
        main->setContentsMargins(6, 6, 6, 6);
        main->setSpacing(4);
        upper->setSpacing(4);
    }
    main->addWidget(scroll, 1);
    main->addLayout(actions);
    main->addWidget(ProgressBar1);
    PushButton7->setMinimumHeight(PushButton7->sizeHint().height() * (low ? 5 : 6) / 4);

    // Captions keep some air on both sides.
    for (QPushButton* b :
         {PushButton1, PushButton2, PushButton3, PushButton4, PushButton5, PushButton6, PushButton8,
          PushButton10, PushButton11, PushButton12, PushButton13, PushButton14, PushButton15}) {
        b->setMinimumWidth(b->sizeHint().width() + 16);
    }

    pointerButtons_ = {PushButton1, PushButton2, PushButton3, PushButton4,  PushButton5,  PushButton6,
                       PushButton7, PushButton8, PushButton9, PushButton10, PushButton11, PushButton12};
    pointerButtons_ << PushButton13 << PushButton14 << PushButton15 << MoveUpButton << MoveDownButton;
    pointerDefaults_ = {this,   Frame1, Frame3, Check4, Check5, Check6,
                        Check7, Check8, Check9, Label3, Label4, TabControl1};
    pointerDefaults_ << Check10;
    lockedWhileRunning_ = {PushButton1,  PushButton2,
                           PushButton3,  PushButton4,
                           PushButton5,  PushButton6,
                           PushButton7,  PushButton8,
                           PushButton9,  PushButton10,
                           PushButton11, Text1,
                           Text2,        Text3,
                           Combo1,       Combo2,
                           Check4,       TabControl1->tabBar(),
                           ListView1,    ListView1->viewport()};
    lockedWhileRunning_ << Check5 << Check6 << Check7 << Check8 << Check9 << PushButton13;
    lockedWhileRunning_ << Check10 << PushButton15;
    for (QComboBox* c : {Combo1, Combo2}) lockedWhileRunning_ << c->view()->viewport();
    lockedWhileRunning_ << ListView2 << ListView2->viewport() << MoveUpButton << MoveDownButton;

    // Tab follows the layout: the list and its buttons, the tabs and their fields, the match options,
    // the results folder, then Start, Preview and Help; the backup box and Undo come last, so the
    // chain users know stays as it was.
    // The tab pages keep their own order inside the tab control.
    const QList<QWidget*> order = {ListView1,    PushButton1,  PushButton6,  PushButton3, PushButton2,
                                   TabControl1,  Check4,       Check5,       Check6,      Check7,
                                   Check8,       Text3,        PushButton9,  Check9,      PushButton7,
                                   PushButton13, PushButton14, PushButton12, Check10,     PushButton15};
    for (int i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
    // Enter presses the button that has the focus.
    for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(true);

    // Alt and a caption's underlined letter presses its button, ticks its box or goes to its
    // field; the tooltips name the keys too.
    auto name = [](QWidget* w, const QKeySequence& keys) {
        const QString hint = QStringLiteral("Shortcut: ") + keys.toString(QKeySequence::NativeText);
        w->setToolTip(w->toolTip().isEmpty() ? hint : w->toolTip() + QStringLiteral("\n\n") + hint);
    };
    for (QAbstractButton* button : findChildren<QAbstractButton*>()) {
        const QKeySequence mnemonic = QKeySequence::mnemonic(button->text());
        if (!mnemonic.isEmpty()) name(button, mnemonic);
    }
    name(Text1, QKeySequence(Qt::ALT | Qt::Key_F));
    name(Text2, QKeySequence(Qt::ALT | Qt::Key_R));
    name(Text3, QKeySequence(Qt::ALT | Qt::Key_U));
    // Escape stops at once: the run only looks between workbooks, before a delayed click would land.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, [this] {
        if (PushButton14->isEnabled()) PushButton14->click();
    });
    name(PushButton14, QKeySequence(Qt::Key_Escape));
    // F1 is Help, as everywhere.
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this, [this] {
        if (PushButton12->isEnabled()) PushButton12->click();
    });
    name(PushButton12, QKeySequence(Qt::Key_F1));
}

void Form1::connectHandlers() {
    for (QWidget* w : pointerButtons_) w->installEventFilter(this);
    for (QWidget* w : pointerDefaults_) {
        if (w != this) w->installEventFilter(this);
    }
    for (QWidget* w : lockedWhileRunning_) w->installEventFilter(this);
    Text3->installEventFilter(this);

    ListView1->isBusy = [this] { return busy_; };
    ListView1->isLocked = [this] { return running_; };
    ListView1->pointerMoved = [this] { pointerFeedback(false); };
    ListView1->filesDropped = [this](const QStringList& paths) {
        if (running_) return;
        const int before = rows_->count();
        safely([&] { fileAdding_->ListView1_OLEDragDrop(paths); });
        if (rows_->count() > before && ListView1->isEnabled()) ListView1->setFocus(Qt::OtherFocusReason);
    };
    ListView1->setDragPointer(desktop::LoadDragCursor(services_.programFolder));

    auto whenIdle = [this](QPushButton* button, std::function<void()> handler) {
        connect(button, &QPushButton::clicked, this, [this, handler] {
            if (running_) return;
            safely(handler);
        });
    };
    // After workbooks were added the list has the focus, ready for the next key.
    auto adding = [this](std::function<void()> add) {
        return [this, add = std::move(add)] {
            const int before = rows_->count();
            add();
            if (rows_->count() > before && ListView1->isEnabled()) ListView1->setFocus(Qt::OtherFocusReason);
        };
    };
    whenIdle(PushButton1, adding([this] { fileAdding_->PushButton1_Click(); }));
    whenIdle(PushButton6, adding([this] { fileAdding_->PushButton6_Click(); }));
    whenIdle(PushButton3, adding([this] { fileAdding_->PushButton3_Click(); }));
    whenIdle(MoveUpButton, [this] { setsTab_->moveSelected(-1); });
    whenIdle(MoveDownButton, [this] { setsTab_->moveSelected(1); });
    whenIdle(PushButton9, [this] { fileAdding_->PushButton9_Click(); });
    whenIdle(PushButton2, [this] { PushButton2_Click(); });
    whenIdle(PushButton7, [this] { PushButton7_Click(); });
    whenIdle(PushButton13, [this] { PushButton13_Click(); });
    whenIdle(PushButton15, [this] { PushButton15_Click(); });
    connect(PushButton14, &QPushButton::clicked, this, [this] { PushButton14_Click(); });
    whenIdle(PushButton8, [this] { setsTab_->PushButton8_Click(); });
    whenIdle(PushButton10, [this] { setsTab_->PushButton10_Click(); });
    whenIdle(PushButton5, [this] { setsTab_->PushButton5_Click(); });
    whenIdle(PushButton4, [this] { setsTab_->PushButton4_Click(); });
    whenIdle(PushButton11, [this] { setsTab_->PushButton11_Click(); });
    connect(PushButton12, &QPushButton::clicked, this, [this] { safely([this] { PushButton12_Click(); }); });

    connect(Combo1, &QComboBox::activated, this, [this] { safely([this] { setsTab_->Combo1_Click(); }); });
    connect(Combo2, &QComboBox::activated, this, [this] { safely([this] { setsTab_->Combo2_Click(); }); });
    connect(Combo1, &QComboBox::editTextChanged, this,
            [this] { safely([this] { setsTab_->Combo1_Change(); }); });
    connect(Combo2, &QComboBox::editTextChanged, this,
            [this] { safely([this] { setsTab_->Combo2_Change(); }); });
    // The boxes and the tab control show the fields and hand the user's changes back.
    for (auto [box, set, changed] :
         {std::tuple{Text1, &filelist::SearchFields::setFindText, &filelist::SearchFields::findTextChanged},
          std::tuple{Text2, &filelist::SearchFields::setReplaceText,
                     &filelist::SearchFields::replaceTextChanged},
          std::tuple{Text3, &filelist::SearchFields::setResultsFolder,
                     &filelist::SearchFields::resultsFolderChanged}}) {
        connect(box, &QLineEdit::textChanged, &fields_, set);
        connect(&fields_, changed, box, [box](const QString& text) {
            if (box->text() != text) box->setText(text);
        });
    }
    connect(&fields_, &filelist::SearchFields::resultsFolderChanged, this,
            [this] { safely([this] { fileAdding_->Text3_Change(); }); });
    connect(TabControl1, &QTabWidget::currentChanged, this, [this](int index) {
        fields_.setTab(index == 1 ? filelist::SearchFields::Tab::Sets
                                  : filelist::SearchFields::Tab::SinglePair);
        TabControl1_Change();
    });
    connect(&fields_, &filelist::SearchFields::tabChanged, TabControl1,
            [this](filelist::SearchFields::Tab tab) { TabControl1->setCurrentIndex(static_cast<int>(tab)); });
    for (QCheckBox* box : {Check5, Check6, Check7, Check8, Check9, Check10}) {
        connect(box, &QCheckBox::toggled, this, [this, box] { MatchOption_Change(box); });
    }
    connect(Check4, &QCheckBox::toggled, this, [this] { showMatchOptionStates(); });
}

namespace {

// The settings key of each match option beyond Match case.
QString matchOptionKey(const Form1& form, const QCheckBox* box) {
    if (box == form.Check5) return QStringLiteral("WholeWords");
    if (box == form.Check6) return QStringLiteral("RegularExpression");
    if (box == form.Check8) return QStringLiteral("GrowNoteBoxes");
    if (box == form.Check9) return kKeepTreeKey;
    if (box == form.Check10) return kKeepBackupsKey;
    return QStringLiteral("AnyCase");
}

}  // namespace

void Form1::MatchOption_Change(QCheckBox* box) {
    try {
        services_.settings->write(matchOptionKey(*this, box),
                                  box->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    } catch (...) {
        // The box stays as the user set it; the next start shows the value stored before.
    }
}

void Form1::safely(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        services_.dialogs->message(desktop::kErrorCaption,
                                   QString::fromStdString(replace::describeFailure(std::current_exception())),
                                   desktop::Buttons::Ok, desktop::Icon::Warning);
    }
}

bool Form1::Form_Load() {
    replace::Steps s(reporter_, replace::tags::kForm1Load);

    s.at(100, [&] { ApplySkin(); });
    const QString cursorFile = services_.programFolder + QStringLiteral("/") + desktop::kHandCursorFile;
    if (s.when(102, [&] { return QFileInfo(cursorFile).exists(); })) {
        s.at(104, [&] { customCursor_ = desktop::ReadPointerFile(cursorFile); });
    }
    if (s.when(106, [&] { return fileAdding_->SampleRecordNeeded(); })) {
        s.at(106, [&] { fileAdding_->RecordSamplePaths(); });
    }
    s.at(122, [&] {
        setWindowTitle(desktop::kProductName);
        setWindowIcon(QIcon(QStringLiteral(":/vellumark/vellumark.png")));
        title_ = desktop::SetAppTitle(desktop::kProductName);
    });
    s.at(124, [&] { ListView1->addColumn(); });
    s.at(126, [&] { ListView1->setColumnWidthTwips(7000); });
    s.at(128,
         [&] { Text3->setText(services_.settings->read(QStringLiteral("Text3"), DesktopFolderPath())); });
    s.at(128, [&] { setsTab_->loadDialogHidden(); });
    s.at(130, [&] {
        const QString stored = services_.settings->read(QStringLiteral("TabSel"), QStringLiteral("0"));
        bool number = false;
        const int index = stored.toInt(&number);
        // An unusable value is reported once: the tab actually shown takes its place in the store.
        if (!number || index < 0 || index >= TabControl1->count()) {
            try {
                services_.settings->write(QStringLiteral("TabSel"),
                                          QString::number(TabControl1->currentIndex()));
            } catch (...) {
            }
        }
        if (!number) {
            throw std::runtime_error("Type mismatch: the stored tab \"" + stored.toStdString() +
                                     "\" is not a number");
        }
        if (index < 0 || index >= TabControl1->count()) {
            throw std::runtime_error("Invalid property value: there is no tab " + stored.toStdString());
        }
        TabControl1->setCurrentIndex(index);
    });
    // The match options as last set; a store that cannot be read leaves them unticked (the reads
    // above have reported it already).
    for (QCheckBox* box : {Check5, Check6, Check7, Check8, Check9, Check10}) {
        try {
            const QSignalBlocker quiet(box);
            box->setChecked(services_.settings->read(matchOptionKey(*this, box), QStringLiteral("0")) ==
                            QStringLiteral("1"));
        } catch (...) {
        }
    }
    showMatchOptionStates();
    showUndoState();
    bool available = true;
    s.at(132, [&] { available = CheckExcelInstalled(); });
    return available;
}

void Form1::ApplySkin() {
    // There is no skin component: the skin file only brings the face colour.
    if (QFileInfo::exists(services_.programFolder + QStringLiteral("/x/o.cjs"))) ApplyFaceColour();
}

void Form1::ApplyFaceColour() {
    const QColor face = palette().color(QPalette::Button);
    auto paint = [&](QWidget* w) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, face);
        w->setPalette(p);
        w->setAutoFillBackground(true);
    };
    paint(this);
    for (QWidget* w : findChildren<QWidget*>()) {
        if (qobject_cast<QCheckBox*>(w) || qobject_cast<QGroupBox*>(w) || qobject_cast<QLabel*>(w) ||
            w->inherits("QRadioButton")) {
            paint(w);
        }
    }
}

QString Form1::DesktopFolderPath() const {
    const QString desktop = services_.desktopFolder ? services_.desktopFolder() : QString();
    if (desktop.isEmpty()) throw std::runtime_error("The desktop folder cannot be found");
    // Many systems have no desktop folder: the first run on the samples should still work.
    if (!QFileInfo(desktop).isDir() && services_.otherResultsFolders) {
        for (const QString& other : services_.otherResultsFolders()) {
            if (!other.isEmpty() && QFileInfo(other).isDir()) return other + QStringLiteral("/");
        }
    }
    return desktop + QStringLiteral("/");
}

bool Form1::CheckExcelInstalled() {
    bool created = false;
    try {
        created = services_.canCreateEngine && services_.canCreateEngine();
    } catch (...) {
        created = false;
    }
    if (created) return true;
    services_.dialogs->message(title_, excelNotAvailableText(), desktop::Buttons::Ok, desktop::Icon::None);
    return false;
}

void Form1::showLocks() {
    // Controls that refuse input look it: greyed while a run or a folder walk holds them, back when it
    // ends. Help and closing stay available.
    const bool enabled = !running_ && !busy_;
    // Locking would send the focus to whatever stays enabled (Help): remember where the user was.
    QWidget* focus = QApplication::focusWidget();
    if (!enabled && !focusBeforeLock_ && focus && isAncestorOf(focus)) focusBeforeLock_ = focus;
    for (QWidget* w : lockedWhileRunning_) {
        if (w->parentWidget() && lockedWhileRunning_.contains(w->parentWidget())) continue;
        if (w->parentWidget() && w->parentWidget()->parentWidget() &&
            lockedWhileRunning_.contains(w->parentWidget()->parentWidget()))
            continue;
        w->setEnabled(enabled);
    }
    // Stop acts on the workbooks of a run: not on the questions before them, nor on the closing box.
    PushButton14->setEnabled(running_ && busy_);
    // During a run Enter and Space press Stop, never Help.
    if (PushButton14->isEnabled()) PushButton14->setFocus(Qt::OtherFocusReason);
    if (enabled) {
        showMatchOptionStates();
        showUndoState();
        if (focusBeforeLock_ && focusBeforeLock_->isEnabled() && focusBeforeLock_->isVisible())
            focusBeforeLock_->setFocus(Qt::OtherFocusReason);
        focusBeforeLock_.clear();
    }
}

void Form1::showMatchOptionStates() {
    if (running_ || busy_) return;
    Check7->setEnabled(!Check4->isChecked());
}

void Form1::setBusy(bool busy) {
    busy_ = busy;
    showLocks();
    if (busy) {
        setCursor(Qt::WaitCursor);
    } else {
        unsetCursor();
    }
}

void Form1::pointerFeedback(bool overButton) {
    if (busy_) return;
    if (overButton && customCursor_) {
        setCursor(*customCursor_);
    } else {
        unsetCursor();
    }
}

void Form1::TabControl1_Change() {
    try {
        services_.settings->write(QStringLiteral("TabSel"), QString::number(TabControl1->currentIndex()));
    } catch (...) {
        // The tab stays changed; the next start simply opens on the tab stored before.
    }
}

void Form1::PushButton2_Click() {
    replace::Steps s(reporter_, replace::tags::kForm1PushButton2);
    s.at(100, [&] {
        if (!busy_ && !running_) rows_->clear();
    });
}

void Form1::PushButton12_Click() {
    desktop::Dialogs& dialogs = *services_.dialogs;
    // One Help at a time: its boxes may still be open from a press during a run.
    if (helpOpen_) return;
    if (!running_ && !busy_) {
        if (dialogs.message(title_, helpQuestionText(), desktop::Buttons::YesNoDefaultNo,
                            desktop::Icon::None) == desktop::Answer::Yes) {
            desktop::OpenOrTell(dialogs, title_, kCommentImagesUrl);
        }
        dialogs.message(title_, helpCellsText(), desktop::Buttons::Ok, desktop::Icon::None);
        return;
    }
    // During a run or a folder walk the same boxes, in the same order, do not wait: a modal box
    // would hold the work up until it is closed.
    helpOpen_ = true;
    const QString title = title_;
    auto cells = [this, &dialogs, title] {
        dialogs.messageLater(title, helpCellsText(), desktop::Buttons::Ok, desktop::Icon::None,
                             [this](desktop::Answer) { helpOpen_ = false; });
    };
    dialogs.messageLater(title, helpQuestionText(), desktop::Buttons::YesNoDefaultNo, desktop::Icon::None,
                         [&dialogs, title, cells](desktop::Answer answer) {
                             if (answer == desktop::Answer::Yes) {
                                 desktop::OpenOrTellLater(dialogs, title, kCommentImagesUrl, cells);
                             } else {
                                 cells();
                             }
                         });
}

void Form1::PushButton7_Click() {
    runAndReport(false);
}

void Form1::PushButton13_Click() {
    runAndReport(true);
}

void Form1::PushButton14_Click() {
    if (running_) stopPressed_ = true;
}

void Form1::PushButton15_Click() {
    if (running_ || busy_) return;
    services_.dialogs->closeReport();
    rememberJournal(UndoLastRun(lastJournal(), *services_.dialogs));
}

QString Form1::lastJournal() {
    try {
        return services_.settings->read(kLastJournalKey, QString());
    } catch (...) {
        return QString();
    }
}

void Form1::rememberJournal(const QString& journal) {
    try {
        services_.settings->write(kLastJournalKey, journal);
    } catch (...) {
        // Kept for nothing: the button then finds no run to undo.
    }
    showUndoState();
}

void Form1::showUndoState() {
    const QString journal = lastJournal();
    PushButton15->setEnabled(!running_ && !busy_ && !journal.isEmpty() && QFileInfo::exists(journal));
}

void Form1::runAndReport(bool preview) {
    // One run at a time, and none while a folder add is filling the list.
    if (running_ || busy_) return;
    running_ = true;
    stopPressed_ = false;
    showLocks();
    struct Done {
        Form1& form;
        ~Done() {
            form.running_ = false;
            form.showLocks();
        }
    } done{*this};

    RunInputs in;
    in.list = rows_.get();
    // "~/..." means the home folder, as in a shell.
    in.resultsFolder = [this] {
        return QString::fromStdString(replace::ExpandHome(fields_.resultsFolder().toStdString()));
    };
    in.tab = [this] { return static_cast<int>(fields_.tab()); };
    in.findText = [this] { return fields_.findText(); };
    in.replaceText = [this] { return fields_.replaceText(); };
    in.sets = &setsTab_->sets();
    in.matchCase = [this] { return Check4->isChecked(); };
    in.wholeWords = [this] { return Check5->isChecked(); };
    in.regex = [this] { return Check6->isChecked(); };
    in.anyCase = [this] { return Check7->isChecked(); };
    in.keepTree = [this] { return Check9->isChecked(); };
    in.addedFrom = [this](const QString& row) { return addedFrom_.value(row); };
    in.fitBoxes = [this] { return Check8->isChecked(); };
    in.keepBackups = [this] { return Check10->isChecked(); };

    RunDisplay display;
    display.setBusy = [this](bool busy) {
        // The report of an earlier run goes when this one starts working: its buttons open modal
        // dialogs that would hold the run up, and this run's report takes its place.
        if (busy) services_.dialogs->closeReport();
        setBusy(busy);
    };
    display.setProgressValue = [this](double value) { ProgressBar1->setValue(qRound(value)); };
    display.setProgressText = [this](const QString& text) { ProgressBar1->setFormat(text); };
    // Painted at once: the workbook is processed before the window system gets its next turn.
    display.showProgress = [this] { ProgressBar1->repaint(); };
    display.yield = [] { QCoreApplication::processEvents(); };
    display.stopRequested = [this] { return closing_; };
    display.stopPressed = [this] { return stopPressed_; };

    RunServices services;
    // Time spent waiting for the user in the run's boxes is not the run's time.
    TimedDialogs timed(*services_.dialogs);
    services.dialogs = &timed;
    services.isExcelRunning = services_.isExcelRunning;
    services.title = title_;
    auto shared = std::make_shared<desktop::RunReport>();
    desktop::RunReport& report = *shared;
    report.setDryRun(preview);
    report.setResultsFolder(in.resultsFolder());
    services.observer = &report;

    QElapsedTimer clock;
    clock.start();
    const RunResult result =
        preview ? app::Preview_Click(in, display, services) : app::PushButton7_Click(in, display, services);
    report.setSeconds(static_cast<double>(std::max<qint64>(0, clock.elapsed() - timed.waitedMs())) / 1000.0);
    if (!result.journal.empty()) rememberJournal(QString::fromStdString(result.journal));
    if (result.end == RunEnd::BadPattern) {
        // The pattern is to be mended where it was typed.
        focusBeforeLock_ = TabControl1->currentIndex() == 1 ? static_cast<QWidget*>(Combo1) : Text1;
    }
    if (result.end == RunEnd::Stopped) report.markStopped(static_cast<std::size_t>(result.processed));

    // Only a run that went through its workbooks has a report; one stopped by a check has none.
    if (report.workbooks().empty() || closing_) return;
    // A preview always shows what it found (that is what it is for; its box also turns the report
    // of runs back on); a run's report opens unless the user turned it off, or failures were
    // kept out of boxes for it, or the closing box points to it for workbooks not saved.
    const bool wanted = services_.settings->read(kShowReportKey, QStringLiteral("1")) != QStringLiteral("0");
    const bool explains = result.end == RunEnd::Done && (result.failed > 0 || result.passedOver > 0);
    if (!preview && !wanted && !result.failuresUnshown && !explains) return;
    desktop::ReportWindowState state;
    state.showAfterEachRun = wanted;
    try {
        const QStringList size = services_.settings->read(kReportSizeKey, {}).split('x');
        if (size.size() == 2) state.size = QSize(size[0].toInt(), size[1].toInt());
    } catch (...) {
        // The default size, then.
    }
    // The store outlives the window; the report window may outlive this call.
    desktop::SettingsStore* store = services_.settings;
    services_.dialogs->showReport(shared, state, [store, state](const desktop::ReportWindowState& last) {
        try {
            if (last.showAfterEachRun != state.showAfterEachRun)
                store->write(kShowReportKey,
                             last.showAfterEachRun ? QStringLiteral("1") : QStringLiteral("0"));
            if (last.size.isValid() && last.size != state.size)
                store->write(kReportSizeKey,
                             QStringLiteral("%1x%2").arg(last.size.width()).arg(last.size.height()));
        } catch (...) {
            // Kept for this session only; the next start opens the report as before.
        }
    });
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (running_ && widget && lockedWhileRunning_.contains(widget)) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Wheel:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
            case QEvent::InputMethod:
            case QEvent::ContextMenu:
            case QEvent::TouchBegin:
                // The run reads these controls between workbooks: they take no input until it ends.
                event->accept();
                return true;
            default:
                break;
        }
    }
    if (event->type() == QEvent::Enter) {
        if (pointerButtons_.contains(widget)) {
            pointerFeedback(true);
        } else if (pointerDefaults_.contains(widget)) {
            pointerFeedback(false);
        }
    } else if (event->type() == QEvent::Leave && pointerButtons_.contains(widget)) {
        // Off a button the pointer is over the background, a frame or the tabs again.
        pointerFeedback(false);
    }
    if (watched == Text3 && event->type() == QEvent::FocusIn) {
        safely([this] { filelist::Text3_GotFocus(*Text3); });
    }
    return QWidget::eventFilter(watched, event);
}

void Form1::closeEvent(QCloseEvent* event) {
    if (running_ && !closing_) {
        // Asked once; the run waits meanwhile (it is between two workbooks). Yes stops it as Stop
        // does, after the workbook under way, and keeps what was saved.
        if (services_.dialogs->message(title_, kStopAndCloseText, desktop::Buttons::YesNoDefaultNo,
                                       desktop::Icon::Warning) != desktop::Answer::Yes) {
            event->ignore();
            return;
        }
    }
    // Closing the window ends the program: a run stops after its current workbook.
    closing_ = true;
    // An open report window keeps its state for the next start.
    services_.dialogs->closeReport();
    event->accept();
    QCoreApplication::quit();
}

}  // namespace app
