/*
 * Shows a dialog that hashes files picked through a folder or file chooser and lists one result
 * row per file in a table. The constructor builds the model, view, actions, buttons and menus;
 * finishMenus then fills the List menu and the context menu and names the actions that need a
 * selection. The first show centres the window and starts a single-shot timer, which runs a folder
 * pass through the directory action. A pass runs on the UI thread between BeginBusy and EndBusy,
 * with the window passed to the listing and hashing code; its fileDone and stopRequested calls
 * draw progress and serve events at most every RefreshMs, so Abort and close requests are seen. A
 * close asked for during a pass only stops it and is carried out by closeIfRequested once the pass
 * has ended.
 */
#include "tools/HashToolWindow.h"

#include "platform/HeadlessUiServices.h"
#include "platform/MessageBoxes.h"
#include "platform/QtText.h"
#include "platform/UiServices.h"
#include "settings/AuxProcs.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace halcyra {

namespace {

constexpr int ClientWidth = 634;
constexpr int ClientHeight = 453;
constexpr int MinimumWidth = 450;
constexpr int MinimumHeight = 171;
constexpr int LabelWidth = 209;
// The delay between the first show and the automatic first folder pass.
constexpr int StartDelayMs = 500;
// Per-file drawing and event serving happen at most this often; a stop request is seen within about
// twice this time, since the hash polls at least every ~50 ms of reading.
constexpr int RefreshMs = 30;

} // namespace

HashToolWindow::HashToolWindow(const HashToolKind& kind, QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(kind.objectName);
    setWindowTitle(kind.caption);
    resize(ClientWidth, ClientHeight);
    setMinimumSize(MinimumWidth, MinimumHeight);

    m_model = new HashToolModel(kind.columns, kind.titles, kind.colouredGroups, this);
    ListView = new QTableView(this);
    ListView->setObjectName("ListView");
    ListView->setModel(m_model);
    ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setShowGrid(false);
    ListView->setWordWrap(false);
    ListView->verticalHeader()->hide();
    ListView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // All rows share one fixed height, the font height plus 4 pixels, so no per-row measuring is
    // done.
    ListView->verticalHeader()->setDefaultSectionSize(ListView->fontMetrics().height() + 4);
    ListView->horizontalHeader()->setHighlightSections(false);
    ListView->horizontalHeader()->setSectionsClickable(false);
    ListView->horizontalHeader()->setStretchLastSection(true);
    ListView->setContextMenuPolicy(Qt::CustomContextMenu);
    // Routes the view's key presses through eventFilter, which swallows the keys that the window's
    // actions own.
    ListView->installEventFilter(this);
    connect(ListView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // While busy, BeginBusy has disabled every action; running UpdateActions here would enable
        // the selection actions again in the middle of a pass.
        if (!m_busy)
            UpdateActions();
    });
    connect(ListView, &QAbstractItemView::doubleClicked, this, &HashToolWindow::ListViewDblClick);

    aFiles = makeAction("aFiles", "Files");
    aDirectory = makeAction("aDirectory", "Directory");
    aSelectAll = makeAction("aSelectAll", "Select all", QKeySequence(Qt::CTRL | Qt::Key_A));
    connect(aFiles, &QAction::triggered, this, &HashToolWindow::aFilesExecute);
    connect(aDirectory, &QAction::triggered, this, &HashToolWindow::aDirectoryExecute);
    connect(aSelectAll, &QAction::triggered, this, &HashToolWindow::aSelectAllExecute);

    BitBtn2 = new QPushButton("Directory", this);
    BitBtn2->setObjectName("BitBtn2");
    BitBtn3 = new QPushButton("Files", this);
    BitBtn3->setObjectName("BitBtn3");
    // Each button stands in for its action: a click triggers the action, and any change to the
    // action copies its enabled state onto the button.
    for (const auto& pair : {std::pair{BitBtn2, aDirectory}, std::pair{BitBtn3, aFiles}}) {
        QPushButton* button = pair.first;
        QAction* action = pair.second;
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        connect(action, &QAction::changed, button,
                [button, action] { button->setEnabled(action->isEnabled()); });
    }

    lFilename = new QLabel(this);
    lFilename->setObjectName("lFilename");
    // Plain text, so file names that contain markup characters appear as they are.
    lFilename->setTextFormat(Qt::PlainText);
    lFilename->setFixedWidth(LabelWidth);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setTextVisible(false);
    ProgressBar->setFixedWidth(LabelWidth);
    ProgressBar->hide();

    bAbort = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), "Abort", this);
    bAbort->setObjectName("bAbort");
    bAbort->setToolTip("Abort the hashing");
    bAbort->setEnabled(false);
    bAbort->setAutoDefault(false);
    connect(bAbort, &QPushButton::clicked, this, &HashToolWindow::bAbortClick);
    bOK = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), "Close", this);
    bOK->setObjectName("bOK");
    bOK->setAutoDefault(false);
    connect(bOK, &QPushButton::clicked, this, &QWidget::close);

    Timer = new QTimer(this);
    Timer->setObjectName("Timer");
    Timer->setInterval(StartDelayMs);
    Timer->setSingleShot(true);
    connect(Timer, &QTimer::timeout, this, &HashToolWindow::TimerTimer);

    MainMenu = new QMenuBar(this);
    MainMenu->setObjectName("MainMenu");
    m_firstMenu = MainMenu->addMenu(kind.firstMenu);
    m_firstMenu->addActions({aDirectory, aFiles});
    m_listMenu = MainMenu->addMenu("List");
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName("PopupMenu");
    // The position comes in viewport coordinates and is mapped to the screen; the popup holds
    // nothing until finishMenus has filled it.
    connect(ListView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu->popup(ListView->viewport()->mapToGlobal(at)); });

    auto* progress = new QVBoxLayout;
    progress->addWidget(lFilename);
    progress->addWidget(ProgressBar);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(BitBtn2);
    bottom->addWidget(BitBtn3);
    bottom->addStretch(1);
    bottom->addLayout(progress);
    bottom->addStretch(1);
    bottom->addWidget(bAbort);
    bottom->addWidget(bOK);
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(MainMenu);
    layout->addWidget(ListView, 1);
    layout->addLayout(bottom);
}

HashToolWindow::~HashToolWindow() {
    if (m_cursorShown)
        QApplication::restoreOverrideCursor();
}

// Every action made here is kept in m_allActions, which BeginBusy and EndBusy disable and enable
// as a whole.
QAction* HashToolWindow::makeAction(const char* name, const char* caption, const QKeySequence& shortcut) {
    auto* action = new QAction(QString::fromLatin1(caption), this);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(shortcut);
    addAction(action); // short cuts work wherever the focus is in the window
    m_allActions.push_back(action);
    return action;
}

// The List menu and the context menu get the same entries: select all first, then listActions,
// then a separator and extra only when extra is not empty. selectionActions are the ones
// UpdateActions enables only while at least one row is selected.
void HashToolWindow::finishMenus(const QList<QAction*>& listActions, const QList<QAction*>& extra,
                                 const QList<QAction*>& selectionActions) {
    m_selectionActions = selectionActions;
    for (QMenu* menu : {m_listMenu, PopupMenu}) {
        menu->addAction(aSelectAll);
        menu->addActions(listActions);
        if (!extra.isEmpty()) {
            menu->addSeparator();
            menu->addActions(extra);
        }
    }
}

UiServices& HashToolWindow::ui() const {
    return activeUiServices();
}

FileDialogRequest HashToolWindow::openDialog() {
    FileDialogRequest request;
    request.title = "Calculate MD5 hash value";
    request.filter = "All files (*)";
    return request;
}

// The selection model reports rows in the order they were selected, so they are sorted ascending:
// selecting row 5 and then row 2 gives {2, 5}.
RowIndexes HashToolWindow::selectedRows() const {
    RowIndexes rows;
    for (const QModelIndex& index : ListView->selectionModel()->selectedRows())
        rows.push_back(static_cast<std::size_t>(index.row()));
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Runs of consecutive indexes become one range over all columns, so {1, 2, 3, 7} gives the ranges
// 1–3 and 7–7. Unsorted input still selects the right rows, only with more ranges. ClearAndSelect
// drops any earlier selection.
void HashToolWindow::selectRows(const RowIndexes& rows) {
    QItemSelection selection;
    const int last = m_model->columnCount() - 1;
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t end = i + 1;
        while (end < rows.size() && rows[end] == rows[end - 1] + 1)
            ++end;
        selection.select(m_model->index(static_cast<int>(rows[i]), 0),
                         m_model->index(static_cast<int>(rows[end - 1]), last));
        i = end;
    }
    ListView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void HashToolWindow::UpdateActions() {
    const std::size_t selected =
        m_model->rowCount() > 0 ? ListView->selectionModel()->selectedRows().size() : 0;
    for (QAction* action : m_selectionActions)
        action->setEnabled(selected > 0);
    // Select all is offered only when there are rows and not all of them are selected: with 3 rows
    // and 3 selected it is disabled.
    aSelectAll->setEnabled(m_model->rowCount() > 0 &&
                           selected < static_cast<std::size_t>(m_model->rowCount()));
}

void HashToolWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first show centres the window and starts the timer, so hiding and showing again
    // does not start a new pass.
    if (m_timerStarted)
        return;
    m_timerStarted = true;
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        // Moves the top-left corner so that the window's centre lands on the centre of the
        // screen's available area.
        move(area.center() - rect().center());
    }
    UpdateActions();
    Timer->start();
}

void HashToolWindow::TimerTimer() {
    Timer->stop();
    startAction();
}

void HashToolWindow::startAction() {
    // The automatic first pass asks for a folder.
    aDirectory->trigger();
}

void HashToolWindow::aFilesExecute() {
    // The busy guard matters because a pass serves events, so this handler can run while another
    // pass is in progress.
    if (m_busy)
        return;
    const std::vector<std::string> chosen = ui().openFileNames(openDialog());
    // Nothing chosen, or preparePass refusing, ends without touching the rows.
    if (chosen.empty() || !preparePass(nullptr))
        return;
    runPass(chosenFiles(chosen));
    // A close asked for during the pass is carried out only now, after the pass has ended.
    closeIfRequested();
}

void HashToolWindow::aDirectoryExecute() {
    if (m_busy)
        return;
    std::string folder;
    if (!BrowseForFolder(ui(), "Select a directory", folder))
        return;
    // A trailing slash is dropped unless the whole path is that slash: "/home/x/" becomes
    // "/home/x", while "/" stays.
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (!preparePass(&folder))
        return;
    // The listing runs busy, so that it can be stopped, but the rows stay until it has succeeded.
    BeginBusy(0, false);
    std::vector<PassFile> files;
    std::string errorText;
    if (!listFolderFiles(folder, files, errorText, *this)) {
        // On failure the rows stay as they were and finishRows is not called; a failure with an
        // empty error text shows no message.
        EndBusy(false);
        if (!errorText.empty())
            showError(ui(), errorText);
        closeIfRequested();
        return;
    }
    runPass(std::move(files));
    closeIfRequested();
}

void HashToolWindow::runPass(std::vector<PassFile> files) {
    // The file count sizes the progress bar and the space reserved for rows.
    BeginBusy(static_cast<int>(files.size()), true);
    hashFiles(
        files, *this, [this](PassFile& file, std::string hash) { work(file, std::move(hash)); },
        [this](const PassFile& file) { return skip(file); });
    EndBusy(true);
    afterPass();
}

void HashToolWindow::aSelectAllExecute() {
    if (m_busy)
        return;
    ListView->selectAll();
    UpdateActions();
}

void HashToolWindow::bAbortClick() {
    // Only raises the flag; the running pass sees it at its next fileDone or stopRequested call.
    Aborted = true;
    bAbort->setEnabled(false);
}

void HashToolWindow::ListViewDblClick() {
    if (m_busy)
        return;
    const RowIndexes selected = selectedRows();
    if (selected.empty())
        return;
    // Only the lowest selected row is shown, because selectedRows is sorted.
    const ToolRow& row = m_model->rows()[selected.front()];
    ui().inputText(row.Name(), "MD5", row.Hash);
}

void HashToolWindow::BeginBusy(int max, bool clear) {
    // A nested call comes from a folder pass whose listing has just ended with m_busy still set.
    const bool nested = m_busy;
    // Override cursors stack, so the wait cursor is pushed at most once and EndBusy or the
    // destructor pops it once.
    if (!m_cursorShown) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_cursorShown = true;
    }
    if (clear) {
        m_model->reset([max](ToolRows& rows) {
            rows.clear();
            rows.shrink_to_fit();
            // A negative count is clamped to 0 before it is used as a size.
            rows.reserve(static_cast<std::size_t>(std::max(max, 0)));
        });
        UpdateActions();
    }
    m_busy = true;
    for (QAction* action : m_allActions)
        action->setEnabled(false);
    m_firstMenu->menuAction()->setEnabled(false);
    m_listMenu->menuAction()->setEnabled(false);
    BitBtn2->setEnabled(false);
    BitBtn3->setEnabled(false);
    bOK->setEnabled(false);
    // The range is at least 0 to 1, because a 0 to 0 range turns QProgressBar into a busy
    // indicator.
    ProgressBar->setRange(0, std::max(max, 1));
    ProgressBar->setValue(0);
    ProgressBar->show();
    lFilename->clear();
    m_position = 0;
    m_currentFile.clear();
    // The view does not repaint between refreshes; EndBusy turns updates back on.
    ListView->setUpdatesEnabled(false);
    // Invalidating the timer makes the next refresh draw at once.
    m_sinceRefresh.invalidate();
    if (nested)
        return; // a pass that follows its folder listing keeps a stop asked for meanwhile
    Aborted = false;
    bAbort->setEnabled(true);
}

void HashToolWindow::EndBusy(bool rowsChanged) {
    // The rows are published before the cursor is restored and before any message, so the table is
    // complete when the "Aborted!" message appears.
    m_model->publish();
    if (m_cursorShown) {
        QApplication::restoreOverrideCursor();
        m_cursorShown = false;
    }
    ProgressBar->hide();
    lFilename->clear();
    // Aborted is read before it is reset below, so finishRows learns whether the pass was stopped.
    const bool aborted = Aborted;
    if (aborted)
        showInformation(ui(), "Aborted!");
    if (rowsChanged)
        finishRows(aborted);
    for (QAction* action : m_allActions)
        action->setEnabled(true);
    m_firstMenu->menuAction()->setEnabled(true);
    m_listMenu->menuAction()->setEnabled(true);
    BitBtn2->setEnabled(true);
    BitBtn3->setEnabled(true);
    bOK->setEnabled(true);
    Aborted = false;
    bAbort->setEnabled(false);
    m_busy = false;
    ListView->setUpdatesEnabled(true);
    if (rowsChanged)
        ListView->resizeColumnToContents(0);
    UpdateActions();
}

void HashToolWindow::refresh(bool force) {
    // Unless forced, this draws at most once every RefreshMs milliseconds; before the first draw
    // of a pass the timer is invalid, so that draw happens at once.
    if (!force && m_sinceRefresh.isValid() && m_sinceRefresh.elapsed() < RefreshMs)
        return;
    if (!m_currentFile.empty()) {
        const QString text = qtText(m_currentFile);
        // Eliding in the middle keeps both the start of the path and the file name visible.
        lFilename->setText(lFilename->fontMetrics().elidedText(text, Qt::ElideMiddle, lFilename->width()));
    }
    // Clamped because the position can pass the maximum, for instance while a listing counts files
    // against the range 0 to 1.
    ProgressBar->setValue(std::min(m_position, ProgressBar->maximum()));
    m_model->publish();
    // Serving events here is what lets Abort clicks, close requests and repaints run during a
    // pass.
    QCoreApplication::processEvents();
    m_sinceRefresh.start();
}

// Counts one finished file and remembers its path when one is given; the result is true once a
// stop has been requested.
bool HashToolWindow::fileDone(std::string_view path) {
    ++m_position;
    if (!path.empty())
        m_currentFile.assign(path);
    refresh(false);
    return Aborted;
}

bool HashToolWindow::stopRequested() {
    refresh(false);
    return Aborted;
}

bool HashToolWindow::eventFilter(QObject* watched, QEvent* event) {
    // The view's own select-all, copy and delete keys never act: the window's actions own them.
    if (watched == ListView && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::SelectAll) || key->matches(QKeySequence::Copy) ||
            key->matches(QKeySequence::Delete) || key->key() == Qt::Key_Delete)
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

void HashToolWindow::closeEvent(QCloseEvent* event) {
    // Closing while busy only asks the pass to stop; closeIfRequested closes the window after the
    // pass has ended.
    if (m_busy) {
        event->ignore();
        m_closeWhenIdle = true;
        bAbortClick();
        return;
    }
    Timer->stop();
    QDialog::closeEvent(event);
}

void HashToolWindow::reject() {
    // The Escape key reaches reject, which follows the same rule as closing while busy.
    if (m_busy) {
        m_closeWhenIdle = true;
        bAbortClick();
        return;
    }
    Timer->stop();
    QDialog::reject();
}

void HashToolWindow::removeSelectedRows() {
    if (m_busy)
        return;
    // Builds a flag per row, true for each selected row, which removeRows uses to filter the rows.
    std::vector<bool> remove(m_model->rows().size(), false);
    for (std::size_t index : selectedRows())
        remove[index] = true;
    m_model->reset([&remove](ToolRows& rows) { removeRows(rows, remove); });
    UpdateActions();
}

void HashToolWindow::closeIfRequested() {
    if (!m_closeWhenIdle)
        return;
    // The flag is cleared before done is called, so a later pass does not close the window a
    // second time.
    m_closeWhenIdle = false;
    done(QDialog::Rejected);
}

} // namespace halcyra
