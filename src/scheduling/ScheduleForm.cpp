/*
 * Shows one profile's scheduled task in a fixed-size modal dialog, with read-only fields for its
 * status, next and recent runs, schedule text and sharing, and buttons to edit or delete the
 * schedule. EditSchedule reports and returns in a headless session; otherwise it passes the
 * profile to editProfileSchedule with a callback that builds the dialog and runs it modally. The
 * dialog keeps a session holding its own copy of the task, and the edit and delete buttons act
 * through that session, then refresh or close the window. The window's position is restored in
 * FormCreate and saved in done() through FixedSizePlacement, which moves the window but never
 * resizes it.
 */
#include "scheduling/ScheduleForm.h"

#include "platform/HeadlessUiServices.h"
#include "platform/MessageBoxes.h"
#include "platform/QtText.h"
#include "scheduling/MsTaskUtils.h"
#include "settings/FormWindow.h"
#include "settings/Settings.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <algorithm>

namespace halcyra {

namespace {

// The dialog's fixed size, set by setFixedSize; FixedSizePlacement relies on the size never
// changing, so it restores only the position.
constexpr int ClientWidth = 563;
constexpr int ClientHeight = 236;

// The placement of a window of fixed size: only its position is restored, and only when its title bar
// would be reachable on some screen.
class FixedSizePlacement final : public FormWindow {
public:
    // Holds a reference, so the window must outlive the placement; both uses below create it on
    // the stack with *this.
    FixedSizePlacement(QWidget& window, std::string name) : m_window(window), m_name(std::move(name)) {}

    std::string name() const override { return m_name; }
    ScreenRect bounds() const override {
        return {m_window.x(), m_window.y(), m_window.width(), m_window.height()};
    }
    // Takes only the stored corner; a stored width and height are ignored so they cannot resize
    // the fixed dialog.
    void setBounds(const ScreenRect& bounds) override { m_window.move(bounds.left, bounds.top); }
    void centreOnScreen() override {
        // A window not yet on a screen falls back to the primary screen; with no screen at all the
        // window stays where it is.
        const QScreen* screen = m_window.screen() ? m_window.screen() : QGuiApplication::primaryScreen();
        if (screen == nullptr)
            return;
        const QRect area = screen->availableGeometry();
        const ScreenPoint corner = centredInWorkArea({area.x(), area.y(), area.width(), area.height()},
                                                     m_window.width(), m_window.height());
        m_window.move(corner.x, corner.y);
    }
    bool touchesAnyScreen(const ScreenRect& bounds) const override {
        // The window keeps its own size; its top edge must lie on a screen with enough of its width
        // showing to grab it.
        const int width = m_window.width();
        // A strip one pixel high along the window's top edge, as wide as the window.
        const QRect titleStrip(bounds.left, bounds.top, width, 1);
        // For this 563-pixel window, at least 100 pixels of the strip must lie in one screen's
        // available area; a window 80 wide would need all 80. The strips on different screens are
        // not added together, so 60 pixels on each of two screens fails.
        const int needed = std::min(width, 100);
        for (const QScreen* screen : QGuiApplication::screens())
            if (titleStrip.intersected(screen->availableGeometry()).width() >= needed)
                return true;
        return false;
    }
    // A fixed window has nothing to scroll, so the request is ignored.
    void setAutoScroll(bool) override {}

private:
    QWidget& m_window;
    std::string m_name;
};

// Whether the whole text of `edit` shows in it.
bool textFits(const QLineEdit& edit) {
    // Builds the same style option the line edit paints with, so the style yields the same
    // contents rectangle.
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.rect = edit.rect();
    option.lineWidth =
        edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
    const QRect contents = edit.style()
                               ->subElementRect(QStyle::SE_LineEditContents, &option, &edit)
                               .marginsRemoved(edit.textMargins());
    constexpr int innerMargin = 2; // the line edit's own space on either side of its text
    // For example, with a contents width of 200 the text fits when its advance is at most 196.
    return edit.fontMetrics().horizontalAdvance(edit.text()) <= contents.width() - 2 * innerMargin;
}

// Gives a line edit its whole text as its tool tip while the edit is too narrow to show it.
class WholeTextToolTip final : public QObject {
public:
    using QObject::QObject;
    // Sets the tool tip as the ToolTip event arrives, before Qt shows it; returning false lets the
    // default handling show the new tip, or none when it is empty.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ToolTip)
            if (auto* edit = qobject_cast<QLineEdit*>(watched))
                edit->setToolTip(textFits(*edit) ? QString() : edit->text());
        return false;
    }
};

QLineEdit* readOnlyEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setReadOnly(true);
    // Click focus keeps Tab from stopping on these fields while their text can still be selected;
    // the filter is a child of the edit and is deleted with it.
    edit->setFocusPolicy(Qt::ClickFocus);
    edit->installEventFilter(new WholeTextToolTip(edit));
    return edit;
}

QLabel* namedLabel(QWidget* parent, const char* name, const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QLatin1String(name));
    return label;
}

} // namespace

TfrmSchedule::EditScheduleEntry& TfrmSchedule::editScheduleEntry() {
    // Built once; returned by reference so a caller can replace what opening the schedule window
    // runs.
    static EditScheduleEntry entry = [](std::string_view profileName, std::string_view extraParams) {
        EditSchedule(profileName, extraParams);
    };
    return entry;
}

void TfrmSchedule::EditSchedule(std::string_view ProfileName, std::string_view ExtraParams) {
    if (isHeadlessSession()) {
        reportSkippedWindow("schedule window", "the schedule was left as it is.");
        return;
    }
    // The callback builds the dialog on the stack; exec() blocks until it closes, and only then is
    // the dialog destroyed.
    editProfileSchedule(activeUiServices(), ProfileName, ExtraParams,
                        [](const std::string& profile, const TSchedTask* task, bool shared, bool justCreated,
                           bool needPassword) {
                            TfrmSchedule window(profile, task, shared, justCreated, needPassword);
                            window.exec();
                        });
}

TfrmSchedule::TfrmSchedule(const std::string& ProfileName, const TSchedTask* Task, bool Shared,
                           bool JustCreated, bool NeedPassword)
    : QDialog(nullptr,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ui(activeUiServices()),
      m_session(ProfileName, Task ? std::optional<TSchedTask>(*Task) : std::nullopt, Shared) {
    setObjectName(QStringLiteral("frmSchedule"));
    setWindowTitle(QStringLiteral("Schedule for ") + qtText(ProfileName));
    setFixedSize(ClientWidth, ClientHeight);

    Label1 = namedLabel(this, "Label1", "Status");
    eStatus = readOnlyEdit(this, "eStatus");
    Label2 = namedLabel(this, "Label2", "Next Run");
    eNextRunDate = readOnlyEdit(this, "eNextRunDate");
    eNextRun = readOnlyEdit(this, "eNextRun");
    Label3 = namedLabel(this, "Label3", "Recent Run");
    eRecentRunDate = readOnlyEdit(this, "eRecentRunDate");
    eRecentRun = readOnlyEdit(this, "eRecentRun");
    lSchedule = namedLabel(this, "lSchedule", "Schedule");
    eSchedule = readOnlyEdit(this, "eSchedule");
    Label4 = namedLabel(this, "Label4", "Shared?");
    eShared = readOnlyEdit(this, "eShared");

    bOK = new QPushButton(QStringLiteral("OK"), this);
    bOK->setObjectName(QStringLiteral("bOK"));
    bOK->setDefault(true);
    bDelete = new QPushButton(QStringLiteral("Delete Schedule"), this);
    bDelete->setObjectName(QStringLiteral("bDelete"));
    // Without auto-default these buttons do not take over Enter, which stays with OK.
    bDelete->setAutoDefault(false);
    bEditTask = new QPushButton(QStringLiteral("Edit Schedule"), this);
    bEditTask->setObjectName(QStringLiteral("bEditTask"));
    bEditTask->setAutoDefault(false);

    auto* grid = new QGridLayout;
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(eStatus, 0, 1, 1, 2);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(eNextRunDate, 1, 1);
    grid->addWidget(eNextRun, 1, 2);
    grid->addWidget(Label3, 2, 0);
    grid->addWidget(eRecentRunDate, 2, 1);
    grid->addWidget(eRecentRun, 2, 2);
    grid->addWidget(lSchedule, 3, 0);
    grid->addWidget(eSchedule, 3, 1, 1, 2);
    grid->addWidget(Label4, 4, 0);
    grid->addWidget(eShared, 4, 1);
    grid->setColumnStretch(1, 1);
    // The time columns get twice the spare width of the date columns.
    grid->setColumnStretch(2, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(bOK);
    buttons->addWidget(bDelete);
    buttons->addWidget(bEditTask);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch();
    layout->addLayout(buttons);

    connect(bOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(bDelete, &QPushButton::clicked, this, &TfrmSchedule::bDeleteClick);
    connect(bEditTask, &QPushButton::clicked, this, &TfrmSchedule::bEditTaskClick);

    // For a task just created, the task editor opens from the constructor, before this dialog is
    // shown; when a password is needed, the warning comes first.
    if (JustCreated) {
        if (NeedPassword)
            m_ui.messageBox(MessageKind::Warning, "Warning",
                            "Please click the \"Set password...\" button on the next screen to enter your "
                            "login password.\r\n\r\nIf you do not enter your password then the scheduled "
                            "task will fail to run!",
                            ButtonOk, ButtonOk);
        bEditTaskClick();
    }
    // Runs after any edit above, so the fields show the task as it now stands.
    FormCreate();
    bOK->setFocus();
}

void TfrmSchedule::FormCreate() {
    // The position is restored before the fields are filled; delete and edit are enabled only when
    // a task exists.
    FixedSizePlacement placement(*this, "frmSchedule");
    TSettings::LoadFormPlacement(SettingsRootKey, placement);
    const bool hasTask = m_session.task().has_value();
    bDelete->setEnabled(hasTask);
    bEditTask->setEnabled(hasTask);
    if (hasTask)
        ShowTaskInfo();
    else
        eStatus->setText(QStringLiteral("Not yet created"));
}

void TfrmSchedule::ShowTaskInfo() {
    if (!m_session.task())
        return;
    const ScheduleInfoTexts texts = scheduleInfoTexts(*m_session.task(), m_session.shared());
    eStatus->setText(qtText(texts.status));
    eNextRunDate->setText(qtText(texts.nextRunDate));
    eNextRun->setText(qtText(texts.nextRun));
    eRecentRunDate->setText(qtText(texts.recentRunDate));
    eRecentRun->setText(qtText(texts.recentRun));
    eSchedule->setText(qtText(texts.schedule));
    eShared->setText(qtText(texts.shared));
    // Puts the start of long texts in view; eShared is left out.
    for (QLineEdit* edit : {eStatus, eNextRunDate, eNextRun, eRecentRunDate, eRecentRun, eSchedule})
        edit->setCursorPosition(0);
}

void TfrmSchedule::bDeleteClick() {
    // The dialog closes only when the session reports the schedule deleted.
    if (m_session.deleteSchedule(m_ui))
        done(QDialog::Accepted);
}

void TfrmSchedule::bEditTaskClick() {
    // While the dialog is hidden (during the constructor), the task editor gets no parent rather
    // than an unshown one.
    QWidget* parent = isVisible() ? this : nullptr;
    const bool refresh = m_session.editSchedule(
        m_ui, [parent](const std::string& taskName) { return EditTask(parent, taskName); });
    if (refresh)
        ShowTaskInfo();
}

void TfrmSchedule::reject() {
    bDeleteClick();
}

void TfrmSchedule::closeEvent(QCloseEvent* event) {
    // Calls done() directly rather than reject(), so closing the window does not run bDeleteClick.
    event->accept();
    done(QDialog::Rejected);
}

void TfrmSchedule::done(int result) {
    // Every close goes through here, so the position is saved once each time the dialog closes.
    FixedSizePlacement placement(*this, "frmSchedule");
    TSettings::SaveFormPlacement(SettingsRootKey, placement);
    QDialog::done(result);
}

} // namespace halcyra
