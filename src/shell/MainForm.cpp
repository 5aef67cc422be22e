/*
 * Builds and drives the program's main window: a sortable profile table with buttons, menus and a
 * notification-area icon, all firing shared QAction commands. Every command runs through guarded,
 * which counts nesting in m_commandDepth and shows any std::exception as an error. m_busy marks
 * profile runs, so tools, close and store checks wait for them. RefreshProfiles loads the list
 * from the root settings key and records the store version; activation, leaving the minimised
 * state and the end of a command queue a check that reloads the list when that version has
 * changed. When command-line parameters are given, a single-shot timer runs the named profiles and
 * then closes the window.
 */
#include "shell/MainForm.h"

#include "base/Product.h"
#include "detection/RunEngine.h"
#include "detection/RunProfile.h"
#include "platform/BusyCursor.h"
#include "platform/HeadlessUiServices.h"
#include "platform/MessageBoxes.h"
#include "platform/QtText.h"
#include "platform/UiServices.h"
#include "settings/Settings.h"
#include "shell/About.h"
#include "shell/ApplicationTitle.h"
#include "shell/CommandLine.h"
#include "shell/DblClickForm.h"
#include "shell/OldSettings.h"
#include "shell/ProfileCommandsGui.h"
#include "shell/ProfileHousekeeping.h"
#include "shell/ProfileListModel.h"
#include "shell/ProgramIcon.h"
#include "shell/SysTray.h"
#include "shell/UpdateCheck.h"
#include "tools/DupeFiles.h"
#include "tools/HashedFiles.h"
#include "tools/SearchFiles.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>

namespace halcyra {

namespace {

// The initial width is also the minimum width; only the height may shrink further, down to
// MinimumHeight.
constexpr int InitialWidth = 640;
constexpr int InitialHeight = 312;
constexpr int MinimumHeight = 153;
// Milliseconds between SetAutoMode and the start of the command-line runs when a display is
// present.
constexpr int AutoTimerInterval = 500;

// Does nothing when no UI services are current, so errors are then not shown.
void showErrorText(std::string_view text) {
    if (UiServices* ui = currentUiServices())
        showError(*ui, text);
}

} // namespace

// Only exceptions derived from std::exception are caught; their message is shown and the handler
// counts as finished. The counter lets askStoreCheck put off a reload while any command, nested
// ones included, is still running.
template <class Handler> void TfrmMain::guarded(Handler handler) {
    ++m_commandDepth;
    try {
        handler();
    } catch (const std::exception& error) {
        showErrorText(error.what());
    }
    --m_commandDepth;
    // The window may have been shown or activated while the command ran (its dialogs closing, Show).
    if (m_commandDepth == 0 && m_storeCheckWanted)
        askStoreCheck();
}

TfrmMain::TfrmMain(std::vector<std::string> parameters, QWidget* parent)
    : QMainWindow(parent), m_parameters(std::move(parameters)) {
    setObjectName("frmMain");
    // The Entry members hold the operations the window calls for running profiles, the
    // double-click dialog, profile entries, update checks and old-settings conversion. The rest of
    // the class reaches these operations only through these members and checks each one except
    // RunProfileEntry before calling it.
    RunProfileEntry = [this](TSettings& settings, bool unattended) {
        // A run that reports failure only sets m_runFailed; later runs still go ahead.
        if (!TfrmRunProfile::RunProfile(settings, unattended))
            m_runFailed = true;
    };
    DblClickEntry = [](std::uint8_t& action) { return TfrmDblClick::Execute(action); };
    ProfileEntriesEntry = desktopProfileEntries;
    UpdateCheckEntry = [](std::string& newVersion, std::string& errorText) {
        CurlHttpGetter getter;
        return CheckForUpdate(getter, newVersion, errorText);
    };
    ConvertOldSettingsEntry = [](TSettings& root) {
        std::string errors;
        // All conversion errors are joined with newlines into one message, so two errors give
        // "first\nsecond".
        for (const std::string& error : ConvertOldSettings(root).errors)
            errors += (errors.empty() ? "" : "\n") + error;
        if (!errors.empty())
            showErrorText(errors);
    };

    AutoTimer = new QTimer(this);
    AutoTimer->setObjectName("AutoTimer");
    AutoTimer->setInterval(AutoTimerInterval);
    // The timer is single-shot and AutoTimerTimer also stops it, so each non-zero SetAutoMode
    // yields at most one run pass.
    AutoTimer->setSingleShot(true);
    connect(AutoTimer, &QTimer::timeout, this, [this] { guarded([this] { AutoTimerTimer(); }); });

    // The order matters: buildMenus creates the actions and PopupMenu that buildWindow's buttons
    // and context menu and buildTray's icon use.
    buildMenus();
    buildWindow();
    buildTray();

    // Window creation.
    setWindowTitle(qtText(ApplicationTitle));
    // Called after buildTray so the hint reaches the tray icon.
    setTrayHint(qtText(ApplicationTitle));
    // Stops the timer and sets mode 0 before the parameters are checked below.
    SetAutoMode(0);
    // FSettings is created after the widgets, so no build step may read settings. A first run is
    // recorded by writing FirstRun as false.
    FSettings = std::make_unique<TSettings>(SettingsRootKey);
    if (FSettings->ReadBoolDef("FirstRun", true))
        FSettings->WriteBool("FirstRun", false);
    // The saved sort column and direction show in the header before any rows exist.
    const ProfileSort sort = readProfileSort(*FSettings);
    FSortColumn = sort.column;
    FSortAscending = sort.ascending;
    showSortIndicator();
    // With parameters the window starts in auto mode, and FormShow then does not load the list.
    if (!m_parameters.empty())
        SetAutoMode(1);
}

TfrmMain::~TfrmMain() = default;

QAction* TfrmMain::makeAction(const char* name, const char* caption) {
    // Parented to the window, so buildMenus finds the action among its direct children and it is
    // freed with the window.
    auto* action = new QAction(QString::fromLatin1(caption), this);
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

void TfrmMain::bindButton(QPushButton* button, QAction* action) {
    button->setEnabled(action->isEnabled());
    button->setAutoDefault(true); // Enter on a focused button presses that button
    connect(button, &QPushButton::clicked, action, &QAction::trigger);
    // The button keeps following the action's enabled state through its changed signal, not only
    // the state at binding.
    connect(action, &QAction::changed, button, [button, action] { button->setEnabled(action->isEnabled()); });
}

void TfrmMain::buildMenus() {
    aNewProfile = makeAction("aNewProfile", "New");
    aModifyProfile = makeAction("aModifyProfile", "Modify");
    aDeleteProfile = makeAction("aDeleteProfile", "Delete");
    aRename = makeAction("aRename", "Rename");
    aCopy = makeAction("aCopy", "Copy");
    aExportProfile = makeAction("aExportProfile", "Export Profile");
    aImportProfile = makeAction("aImportProfile", "Import Profile");
    aRunProfile = makeAction("aRunProfile", "&Run");
    aRunProfile->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    aViewLog = makeAction("aViewLog", "View Log");
    aMD5File = makeAction("aMD5File", "Hash Files");
    aMD5Directory = makeAction("aMD5Directory", "Hash Directory");
    aDuplicates = makeAction("aDuplicates", "Find Duplicate Files");
    aSearch = makeAction("aSearch", "File Search");
    aSchedule = makeAction("aSchedule", "Schedule");
    aConfigDblClick = makeAction("aConfigDblClick", "Double-click Action");
    aHelp = makeAction("aHelp", "Help");
    aDonate = makeAction("aDonate", "Donate!");
    aForums = makeAction("aForums", "Online Forums");
    aForums->setStatusTip("Visit the online forums");
    aForums->setToolTip("Visit the online forums");
    aUpdateCheck = makeAction("aUpdateCheck", "Update Check");
    aAbout = makeAction("aAbout", "About");
    aShow = makeAction("aShow", "Show");
    mExit = makeAction("mExit", "Exit!");
    // The short cut works wherever the focus is in the window.
    addAction(aRunProfile);
    // Every command hands the focus to the list first, so the list has it again when the command's windows
    // close (not a button the command disabled, nor Close, where Enter would end the program). Connected
    // before any command's own handler.
    for (QAction* action : findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly))
        if (action != mExit)
            connect(action, &QAction::triggered, this, [this] { lvProfiles->setFocus(); });

    // Run and the double-click setting go through guarded but are not skipped here while busy;
    // aRunProfileExecute checks m_busy itself.
    connect(aRunProfile, &QAction::triggered, this, [this] { guarded([this] { aRunProfileExecute(); }); });
    connect(aConfigDblClick, &QAction::triggered, this,
            [this] { guarded([this] { aConfigDblClickExecute(); }); });
    // The hash tools: each opens its own window modally and frees it when it closes.
    const std::pair<QAction*, std::function<void()>> tools[] = {
        {aMD5File, [] { TfrmHashedFiles::Execute(1); }},
        {aMD5Directory, [] { TfrmHashedFiles::Execute(2); }},
        {aDuplicates, [] { TfrmDupeFiles::Execute(); }},
        {aSearch, [] { TfrmSearchFiles::Execute(); }},
    };
    // Each tool's function is copied into its lambda, because the local array ends with this
    // method.
    for (const auto& [tool, action] : tools)
        connect(tool, &QAction::triggered, this, [this, open = action] {
            // While profiles are running the tools do nothing.
            if (!m_busy)
                guarded(open);
        });
    // Exit goes through close, so closeEvent and FormCloseQuery decide as they do for the Close
    // button.
    connect(mExit, &QAction::triggered, this, &QWidget::close);
    connectProfileCommands();

    QMenuBar* bar = menuBar();
    QMenu* profiles = bar->addMenu("Profiles");
    profiles->setObjectName("mProfiles");
    profiles->addActions({aNewProfile, aModifyProfile, aDeleteProfile, aRename, aCopy});
    profiles->addSeparator();
    profiles->addActions({aExportProfile, aImportProfile});

    QMenu* action = bar->addMenu("Action");
    action->setObjectName("mAction");
    action->addActions({aRunProfile, aViewLog});
    action->addSeparator();
    action->addActions({aMD5File, aMD5Directory, aDuplicates, aSearch});
    action->addSeparator();
    action->addAction(aSchedule);
    action->addSeparator();
    action->addAction(aConfigDblClick);

    QMenu* help = bar->addMenu("Help");
    help->setObjectName("mHelp");
    help->addAction(aHelp);
    // The menu item reads "Donate" while the action's caption is "Donate!".
    QAction* donateItem = help->addAction("Donate");
    donateItem->setObjectName("mDonate");
    // The extra menu item forwards to aDonate and mirrors its enabled state.
    connect(donateItem, &QAction::triggered, aDonate, &QAction::trigger);
    connect(aDonate, &QAction::changed, donateItem,
            [donateItem, this] { donateItem->setEnabled(aDonate->isEnabled()); });
    help->addActions({aForums, aUpdateCheck, aAbout});

    bar->addAction(mExit);

    // One popup serves both the list's context menu and the tray icon, so its profile commands
    // follow the list selection.
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName("PopupMenu");
    PopupMenu->addAction(aShow);
    PopupMenu->addSeparator();
    PopupMenu->addAction(aRunProfile);
    PopupMenu->addSeparator();
    PopupMenu->addActions({aModifyProfile, aSchedule, aDeleteProfile, aRename, aCopy});
    PopupMenu->addSeparator();
    PopupMenu->addAction(aViewLog);
}

void TfrmMain::connectProfileCommands() {
    // Each command gets the profile commands on the root key, with this window's run entry.
    auto commands = [this] {
        // Built anew on each trigger, so the entries, UI services and FSettings in force at that
        // moment are used; the run entry is always this window's.
        ProfileEntries entries = ProfileEntriesEntry ? ProfileEntriesEntry() : ProfileEntries{};
        entries.runProfile = RunProfileEntry;
        return ProfileCommands(*FSettings, activeUiServices(), std::move(entries));
    };
    // A command that may change profiles reloads the list when it says so.
    auto onTrigger = [this](QAction* action, auto command) {
        // `command` returns true when profiles may have changed; commands that only show something
        // return false so the list is not reloaded.
        connect(action, &QAction::triggered, this, [this, command] {
            guarded([this, &command] {
                // While a run is in progress the command is skipped entirely.
                if (!m_busy && command())
                    RefreshProfiles();
            });
        });
    };
    // The new profile comes selected and in view.
    connect(aNewProfile, &QAction::triggered, this, [this, commands] {
        guarded([this, &commands] {
            std::string created;
            // The list is reloaded before selecting, because RefreshProfiles replaces every row.
            // An empty name from newProfile leaves the selection the reload restored.
            if (m_busy || !commands().newProfile(&created))
                return;
            RefreshProfiles();
            if (!created.empty())
                SelectProfiles({created});
        });
    });
    onTrigger(aModifyProfile, [this, commands] { return commands().modifyProfile(SelectedProfiles()); });
    onTrigger(aDeleteProfile, [this, commands] { return commands().DeleteProfiles(SelectedProfiles()); });
    onTrigger(aSchedule, [this, commands] { return commands().schedule(SelectedProfiles()); });
    // Rename, copy, export and import, with the schedule window of the same entries.
    auto housekeeping = [this] {
        ProfileEntries entries = ProfileEntriesEntry ? ProfileEntriesEntry() : ProfileEntries{};
        // Only the schedule editor is taken from the entries.
        return ProfileHousekeeping(*FSettings, activeUiServices(), entries.editSchedule);
    };
    onTrigger(aRename, [this, housekeeping] { return housekeeping().aRenameExecute(SelectedProfiles()); });
    onTrigger(aCopy, [this, housekeeping] { return housekeeping().aCopyExecute(SelectedProfiles()); });
    // Export leaves the store unchanged, so the list is not reloaded.
    onTrigger(aExportProfile, [this, housekeeping] {
        housekeeping().aExportProfileExecute(SelectedProfiles());
        return false;
    });
    onTrigger(aImportProfile, [housekeeping] { return housekeeping().aImportProfileExecute(); });
    onTrigger(aViewLog, [this, commands] {
        commands().viewLog(SelectedProfiles());
        return false;
    });
    onTrigger(aHelp, [commands] {
        commands().help();
        return false;
    });
    onTrigger(aDonate, [commands] {
        commands().donate();
        return false;
    });
    onTrigger(aForums, [commands] {
        commands().forums();
        return false;
    });
    onTrigger(aAbout, [this] {
        TfrmAbout::showOver(this);
        return false;
    });
}

void TfrmMain::buildWindow() {
    auto* central = new QWidget(this);
    central->setObjectName("pMain");
    setCentralWidget(central);

    m_model = new ProfileListModel(this);
    lvProfiles = new QTableView(central);
    lvProfiles->setObjectName("lvProfiles");
    lvProfiles->setModel(m_model);
    lvProfiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvProfiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvProfiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvProfiles->setShowGrid(false);
    lvProfiles->setWordWrap(false);
    lvProfiles->setTextElideMode(Qt::ElideRight);
    lvProfiles->verticalHeader()->hide();
    lvProfiles->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Each row is the font height plus 4 pixels, and the height is fixed whatever the row's text.
    lvProfiles->verticalHeader()->setDefaultSectionSize(lvProfiles->fontMetrics().height() + 4);
    QHeaderView* header = lvProfiles->horizontalHeader();
    header->setHighlightSections(false);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    lvProfiles->setItemDelegate(new ElidedTextToolTipDelegate(lvProfiles));
    fitProfileColumns(*lvProfiles);
    connect(header, &QHeaderView::sectionClicked, this,
            [this](int column) { guarded([this, column] { lvProfilesColumnClick(column); }); });
    connect(lvProfiles->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { lvProfilesChange(); });
    connect(lvProfiles, &QAbstractItemView::doubleClicked, this,
            [this] { guarded([this] { lvProfilesDblClick(); }); });
    lvProfiles->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvProfiles, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu->popup(lvProfiles->viewport()->mapToGlobal(at)); });
    // The filter sees key releases on the list; see eventFilter.
    lvProfiles->installEventFilter(this);

    auto makeButton = [central](const char* name, QAction* action) {
        auto* button = new QPushButton(action->text(), central);
        button->setObjectName(QString::fromLatin1(name));
        return button;
    };
    BitBtn1 = makeButton("BitBtn1", aNewProfile);
    BitBtn2 = makeButton("BitBtn2", aModifyProfile);
    // Modify is the default button, and keyPressEvent also sends Enter to it.
    BitBtn2->setDefault(true);
    BitBtn3 = makeButton("BitBtn3", aDeleteProfile);
    BitBtn4 = makeButton("BitBtn4", aRunProfile);
    BitBtn8 = makeButton("BitBtn8", aSchedule);
    // Close is not bound to an action, so it takes no part in the focus hand-off that the actions
    // do.
    BitBtn7 = new QPushButton("&Close", central);
    BitBtn7->setObjectName("BitBtn7");
    BitBtn7->setAutoDefault(true);
    connect(BitBtn7, &QPushButton::clicked, this, &QWidget::close);
    bindButton(BitBtn1, aNewProfile);
    bindButton(BitBtn2, aModifyProfile);
    bindButton(BitBtn3, aDeleteProfile);
    bindButton(BitBtn4, aRunProfile);
    bindButton(BitBtn8, aSchedule);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    buttons->addWidget(BitBtn3);
    buttons->addStretch();
    buttons->addWidget(BitBtn4);
    buttons->addWidget(BitBtn8);
    buttons->addWidget(BitBtn7);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(lvProfiles, 1);
    layout->addLayout(buttons);

    resize(InitialWidth, InitialHeight);
    setMinimumSize(InitialWidth, MinimumHeight);
}

void TfrmMain::setTrayHint(const QString& hint) {
    // Unchanged hints return early, so trayHintChanged fires only on real changes.
    if (hint == m_trayHint)
        return;
    m_trayHint = hint;
    // TrayIcon is null until buildTray has run.
    if (TrayIcon != nullptr)
        TrayIcon->SetHint(hint);
    emit trayHintChanged(m_trayHint);
}

void TfrmMain::showSortIndicator() {
    lvProfiles->horizontalHeader()->setSortIndicator(FSortColumn, FSortAscending ? Qt::AscendingOrder
                                                                                 : Qt::DescendingOrder);
}

void TfrmMain::SetAutoMode(std::uint8_t Mode) {
    // Stopping first makes a new mode always restart the delay.
    AutoTimer->stop();
    FAutoMode = Mode;
    if (Mode != 0) // without a display nobody sees the window: the runs start at once
        AutoTimer->start(isHeadlessSession() ? 0 : AutoTimerInterval);
}

void TfrmMain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_shown) { // back from the notification area
        askStoreCheck();
        return;
    }
    // Spontaneous shows before the first real one are ignored, so centring and FormShow happen
    // once.
    if (event->spontaneous())
        return;
    m_shown = true;
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // The window is centred in the screen's available area at its current size.
        const ScreenPoint at =
            centredInWorkArea({area.left(), area.top(), area.width(), area.height()}, width(), height());
        move(at.x, at.y);
    }
    // After the window has appeared, so that a question it asks shows over it.
    QTimer::singleShot(0, this, [this] { guarded([this] { FormShow(); }); });
}

void TfrmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Becoming active or leaving the minimised state asks for a store check; other changes do not.
    if ((event->type() == QEvent::ActivationChange && isActiveWindow()) ||
        (event->type() == QEvent::WindowStateChange && !isMinimized()))
        askStoreCheck();
}

void TfrmMain::askStoreCheck() {
    // There is no check before the list has been loaded once, so auto mode, which never loads it,
    // never reloads.
    if (!m_listLoaded)
        return;
    // The wish is kept even when deferred; the end of guarded and reloadIfStoreChanged read it.
    m_storeCheckWanted = true;
    if (m_commandDepth > 0 || m_busy || m_storeCheckQueued)
        return; // the end of the command asks again
    m_storeCheckQueued = true;
    // Queued so the check runs after the current event is done; m_storeCheckQueued keeps at most
    // one such call pending.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_storeCheckQueued = false;
            reloadIfStoreChanged();
        },
        Qt::QueuedConnection);
}

void TfrmMain::reloadIfStoreChanged() {
    // Returns with the wish kept while a command, a run or a modal dialog is active; the next
    // activation or command end asks again.
    if (!m_storeCheckWanted || m_commandDepth > 0 || m_busy || QApplication::activeModalWidget() != nullptr)
        return;
    m_storeCheckWanted = false;
    // The optionals are compared: when the store could not be read both now and at the last load,
    // both are empty and nothing reloads.
    if (!isVisible() || FSettings->storeVersion() == m_loadedVersion)
        return;
    guarded([this] {
        // The scroll positions are saved and put back, so a reload in the background does not move
        // the view.
        QScrollBar* vertical = lvProfiles->verticalScrollBar();
        QScrollBar* horizontal = lvProfiles->horizontalScrollBar();
        const int top = vertical->value();
        const int left = horizontal->value();
        RefreshProfiles();
        vertical->setValue(top);
        horizontal->setValue(left);
    });
}

void TfrmMain::FormShow() {
    // A non-empty Directories value marks settings that still need converting.
    if (ConvertOldSettingsEntry && !FSettings->ReadString("Directories").empty())
        ConvertOldSettingsEntry(*FSettings);
    // With command-line parameters the list is not loaded; the timer runs the profiles instead.
    if (!m_parameters.empty())
        return;
    RefreshProfiles();
    if (m_model->rowCount() == 0 && !m_loadFailed) { // an unreadable store does not mean there are none
        UiServices* ui = currentUiServices();
        if (ui != nullptr && askYesNo(*ui, "You do not have any profiles. Would you like to create one now?"))
            aNewProfile->trigger();
    }
}

void TfrmMain::AutoTimerTimer() {
    AutoTimer->stop();
    // Only mode 1 runs; a tick while busy is dropped, not retried.
    if (FAutoMode != 1 || m_busy)
        return;
    // m_busy holds off the tools, profile commands, store checks and close until every run has
    // ended.
    m_busy = true;
    for (const ProfileRunRequest& run : profileRunsOf(m_parameters))
        runNamedProfile(run.name, run.unattended);
    m_busy = false;
    // The window closes after the pass whether or not a run failed; m_runFailed keeps the failure.
    close();
}

void TfrmMain::runNamedProfile(const std::string& name, bool unattended) {
    bool ran = false;
    // ran stays false when the name has no key or the run threw, and either case marks the pass as
    // failed.
    guarded([&] {
        const std::optional<std::string> key = profileKeyOf(name);
        if (!key) {
            showErrorText(missingProfileText(name));
            return;
        }
        TSettings settings(*key);
        RunProfileEntry(settings, unattended);
        ran = true;
    });
    if (!ran)
        m_runFailed = true;
}

void TfrmMain::RefreshProfiles() {
    // The selection is kept by name and restored after the rows are replaced.
    const std::vector<std::string> selected = SelectedProfiles();
    // Taken before reading, so that a change written meanwhile is seen at the next look.
    m_loadedVersion = FSettings->storeVersion();
    m_listLoaded = true;
    ProfileListLoad load = loadProfileList(*FSettings, listedScheduleTexts());
    m_loadFailed = load.readFailed;
    // The rows are sorted here, by the current column and direction, before the model gets them.
    sortProfileRows(load.rows, Sort());
    m_model->setRows(std::move(load.rows));
    SelectProfiles(selected);
    lvProfilesChange();
    // The error is shown after the partial list is in place.
    if (m_loadFailed)
        showErrorText(load.error); // the store's own reason: some profiles may be missing from the list
}

std::vector<std::string> TfrmMain::SelectedProfiles() const {
    std::vector<std::string> names;
    const QModelIndexList rows = lvProfiles->selectionModel()->selectedRows();
    std::vector<int> indexes;
    for (const QModelIndex& index : rows)
        indexes.push_back(index.row());
    // Sorting the row indexes returns names in list order, not in the order they were selected.
    std::sort(indexes.begin(), indexes.end());
    for (const int row : indexes)
        if (row >= 0 && row < m_model->rowCount())
            names.push_back(m_model->rows()[static_cast<std::size_t>(row)].name);
    return names;
}

void TfrmMain::SelectProfiles(const std::vector<std::string>& names) {
    QItemSelection selection;
    int first = -1;
    for (const std::string& name : names) {
        const int row = m_model->rowOf(name);
        // Names no longer in the list are skipped.
        if (row < 0)
            continue;
        // The whole row, every column, is selected.
        selection.select(m_model->index(row, 0), m_model->index(row, ProfileColumnCount - 1));
        if (first < 0 || row < first)
            first = row;
    }
    QItemSelectionModel* model = lvProfiles->selectionModel();
    if (first >= 0) {
        lvProfiles->setFocus();
        // NoUpdate moves the current index to the topmost matching row without touching the
        // selection; the ClearAndSelect below sets that, and an empty name list clears it.
        model->setCurrentIndex(m_model->index(first, 0), QItemSelectionModel::NoUpdate);
        lvProfiles->scrollTo(m_model->index(first, 0));
    }
    model->select(selection, QItemSelectionModel::ClearAndSelect);
}

void TfrmMain::lvProfilesChange() {
    const std::vector<std::string> selected = SelectedProfiles();
    // The first group follows the single flag and the second the multiple flag, both derived by
    // selectionEnabling from the number of selected rows.
    const SelectionEnabling enabling = selectionEnabling(selected.size());
    for (QAction* action : {aModifyProfile, aSchedule, aRename, aCopy})
        action->setEnabled(enabling.single);
    for (QAction* action : {aDeleteProfile, aRunProfile, aViewLog, aExportProfile})
        action->setEnabled(enabling.multiple);
    setTrayHint(qtText(selectionHint(ApplicationTitle, selected)));
}

void TfrmMain::resortRows() {
    const std::vector<std::string> selected = SelectedProfiles();
    // Re-sorts the rows already held, without reading the store.
    std::vector<ProfileRow> rows = m_model->rows();
    sortProfileRows(rows, Sort());
    m_model->setRows(std::move(rows));
    SelectProfiles(selected);
    lvProfilesChange();
}

void TfrmMain::lvProfilesColumnClick(int column) {
    // sortAfterColumnClick works out the new column and direction from the current sort.
    const ProfileSort sort = sortAfterColumnClick(Sort(), column);
    FSortColumn = sort.column;
    FSortAscending = sort.ascending;
    showSortIndicator();
    resortRows();
}

void TfrmMain::lvProfilesDblClick() {
    // A negative value means no action has been chosen, so the dialog is offered first and the
    // value read again; if it is still negative, nothing happens.
    std::int32_t value = FSettings->ReadIntegerDef("DoubleClick", DoubleClickNotChosen);
    if (value < 0) {
        aConfigDblClick->trigger();
        value = FSettings->ReadIntegerDef("DoubleClick", DoubleClickNotChosen);
        if (value < 0)
            return;
    }
    QAction* action = nullptr;
    // Only the low 8 bits pick the action, so a stored 257 acts like 1; a value matching no case
    // does nothing.
    switch (static_cast<DoubleClickAction>(value & 0xFF)) {
    case DoubleClickAction::Run:
        action = aRunProfile;
        break;
    case DoubleClickAction::Modify:
        action = aModifyProfile;
        break;
    case DoubleClickAction::Schedule:
        action = aSchedule;
        break;
    case DoubleClickAction::ViewLog:
        action = aViewLog;
        break;
    default:
        return;
    }
    // A disabled action is not triggered, so a selection that does not suit the chosen action does
    // nothing.
    if (action->isEnabled())
        action->trigger();
}

void TfrmMain::aConfigDblClickExecute() {
    // The dialog opens preset from the stored choice, and the choice is saved only when the dialog
    // returns true.
    std::uint8_t action = doubleClickPreset(FSettings->ReadIntegerDef("DoubleClick", DoubleClickNotChosen));
    if (DblClickEntry && DblClickEntry(action))
        FSettings->WriteInteger("DoubleClick", action);
}

void TfrmMain::lvProfilesKeyUp(int key) {
    // Delete runs only while its action is enabled, so with no selection the key does nothing.
    if (key == Qt::Key_Delete && aDeleteProfile->isEnabled())
        aDeleteProfile->trigger();
}

void TfrmMain::aRunProfileExecute() {
    const std::vector<std::string> names = SelectedProfiles();
    // Returns at once when nothing is selected or a run is already going.
    if (names.empty() || m_busy)
        return;
    m_busy = true;
    // Profiles run one after another in list order, and a failing one does not stop the rest.
    for (const std::string& name : names)
        runNamedProfile(name, false);
    m_busy = false;
    RefreshProfiles();
    // A close asked for during the runs is carried out now.
    if (m_closeRequested)
        close();
}

bool TfrmMain::FormCloseQuery() {
    if (m_busy) {
        m_closeRequested = true; // the window closes once the runs have ended
        return false;
    }
    // The sort is saved only when the window really closes.
    writeProfileSort(*FSettings, Sort());
    return true;
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    bool allowed = false;
    guarded([&] { allowed = FormCloseQuery(); });
    // Only a refusal while busy keeps the window open; if FormCloseQuery threw, the close goes
    // ahead without the sort being saved.
    if (!allowed && m_busy) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
    // Stopping the timer keeps a pending auto run from firing after the window has closed.
    AutoTimer->stop();
    emit closed();
}

void TfrmMain::keyPressEvent(QKeyEvent* event) {
    // Keypad Enter counts as plain Enter; with any other modifier the key goes to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (BitBtn2->isEnabled())
            BitBtn2->click();
        // The key is consumed even when Modify is disabled.
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lvProfiles && event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Auto-repeat releases are skipped, so holding Delete asks only once.
        if (!key->isAutoRepeat())
            guarded([this, key] { lvProfilesKeyUp(key->key()); });
    }
    // The event is always passed on, never consumed here.
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::buildTray() {
    TrayIcon = new TSysTrayIcon(this);
    const QIcon icon = programIcon();
    // The drive icon is used when the program icon cannot be loaded.
    TrayIcon->SetIcon(icon.isNull() ? style()->standardIcon(QStyle::SP_DriveHDIcon) : icon);
    TrayIcon->SetIconIndex(0);
    TrayIcon->SetCycleInterval(0);
    TrayIcon->SetPopupMenu(PopupMenu);
    TrayIcon->LeftPopup = true;
    TrayIcon->MinimizeToTray = true;
    TrayIcon->OnDblClick = [this](TSysTrayIcon&) { guarded([this] { TrayIconDblClick(); }); };
    TrayIcon->Loaded();
    connect(PopupMenu, &QMenu::aboutToShow, this, [this] { PopupMenuPopup(); });
    connect(aShow, &QAction::triggered, this, [this] { guarded([this] { aShowExecute(); }); });
    connect(aUpdateCheck, &QAction::triggered, this, [this] { guarded([this] { aUpdateCheckExecute(); }); });
}

void TfrmMain::aShowExecute() {
    // Nothing to do while the window is visible; otherwise the window comes back from the tray,
    // the tray icon is hidden and the taskbar entry is restored.
    if (isVisible())
        return;
    TrayIcon->ShowMainForm();
    TrayIcon->SetIconVisible(false);
    TrayIcon->ShowTaskbarIcon();
}

void TfrmMain::PopupMenuPopup() {
    // Show is offered only while the window is hidden.
    aShow->setEnabled(!isVisible());
}

void TfrmMain::TrayIconDblClick() {
    PopupMenuPopup(); // Show follows the window, whether or not the menu was opened since it was hidden
    aShow->trigger();
}

void TfrmMain::aUpdateCheckExecute() {
    std::string newVersion;
    std::string errorText;
    bool newer = false;
    {
        // The request holds the window until it ends; the hourglass says so, and goes on every way out.
        const BusyCursor busy;
        // A missing UpdateCheckEntry counts as no newer version and no error.
        newer = UpdateCheckEntry && UpdateCheckEntry(newVersion, errorText);
    }
    UiServices* ui = currentUiServices();
    // Without UI services the outcome is not shown at all.
    if (ui == nullptr)
        return;
    // A newer version is both announced and its download page opened; otherwise a non-empty error
    // takes the place of the up-to-date message.
    if (newer) {
        showInformation(*ui, "A newer version (" + newVersion + ") is available for download.");
        openDocumentOrSay(*ui, kProductDownloadPage);
    } else if (!errorText.empty()) {
        showError(*ui, errorText);
    } else {
        showInformation(*ui, "You have the latest version.");
    }
}

} // namespace halcyra
