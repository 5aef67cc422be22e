/*
 * Checks the schedule window against a real scheduled task for profile "Daily", which the fixture
 * creates and looks up before each test. Tests build windows with that task or with a null task,
 * then check what the fields show, what Escape and the delete button ask, when the task editor
 * hook is called, and how placement is restored and saved. The scripted UI services record every
 * message the window asks for and answer it from queued buttons, so each answer must be queued
 * before the action that asks. The fixture's destructor clears the editor hook and the stored
 * placement, so no test sees another test's state.
 */
#include "scheduling/ScheduleForm.h"

#include "SchedulingTestSupport.h"
#include "gui/GuiTestSupport.h"
#include "scheduling/ScheduleLookups.h"
#include "settings/Settings.h"

#include <QGuiApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace halcyra {
namespace {

using test::child;

class ScheduleWindowTest : public test::SchedulerTest {
protected:
    ScheduleWindowTest() {
        EXPECT_TRUE(create("Halcyra Daily", "\"Daily\""));
        EXPECT_TRUE(FindProfileTask("Daily", task, shared, error));
    }
    // Clears the hook first, because a test's editor lambda captures that test's locals by
    // reference and must not outlive them. Then deletes the four placement values, so the next
    // window starts at the default size and position.
    ~ScheduleWindowTest() override {
        setTaskEditor(nullptr);
        TSettings root(SettingsRootKey);
        for (const char* suffix : {"_TOP", "_LEFT", "_WIDTH", "_HEIGHT"})
            root.DeleteValue(std::string("HY_frmSchedule") + suffix);
    }

    test::ScopedScriptedUi scripted;
    // Must stay declared after scripted: members initialise in declaration order, and this
    // reference binds into scripted.
    ScriptedUiServices& ui = scripted.ui;
    TSchedTask task;
    bool shared = false;
    std::string error;
};

TEST_F(ScheduleWindowTest, ShowsTheTaskOrThatThereIsNone) {
    TfrmSchedule window("Daily", &task, false, false, false);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Schedule for Daily"));
    // No placement is stored at this point, so this is the window's own fixed size.
    EXPECT_EQ(window.size(), QSize(563, 236));
    EXPECT_EQ(child<QLineEdit>(&window, "eStatus")->text().toStdString(), task.StatusText);
    EXPECT_EQ(child<QLineEdit>(&window, "eSchedule")->text().toStdString(), task.TriggerText);
    EXPECT_EQ(child<QLineEdit>(&window, "eRecentRunDate")->text(), QStringLiteral("Unknown"));
    EXPECT_EQ(child<QLineEdit>(&window, "eShared")->text(), QStringLiteral("No"));
    EXPECT_TRUE(child<QPushButton>(&window, "bOK")->isDefault());

    // A failure text longer than its box can be read whole in the tool tip; a text that fits gets none.
    task.LastRunText = "The last run failed: /tmp/" + std::string(150, 'd') + "/build/bin/Halcyra: not found";
    TfrmSchedule failed("Daily", &task, false, false, false);
    failed.show();
    // The tool tip is only worked out when a ToolTip help event arrives, so one is sent to each
    // box. The window is shown first so the boxes have real widths to measure the text against.
    for (QLineEdit* edit : {failed.eRecentRun, failed.eShared}) {
        QHelpEvent help(QEvent::ToolTip, edit->rect().center(), edit->mapToGlobal(edit->rect().center()));
        QCoreApplication::sendEvent(edit, &help);
    }
    EXPECT_EQ(failed.eRecentRun->toolTip().toStdString(), task.LastRunText);
    EXPECT_TRUE(failed.eShared->toolTip().isEmpty());
    failed.close();

    // With no task, Escape asks nothing and leaves the window open, unlike the Daily case in the
    // next test.
    TfrmSchedule none("Weekly", nullptr, false, false, false);
    none.show();
    EXPECT_EQ(none.eStatus->text(), QStringLiteral("Not yet created"));
    EXPECT_FALSE(none.bDelete->isEnabled() || none.bEditTask->isEnabled());
    QTest::keyClick(&none, Qt::Key_Escape);
    EXPECT_TRUE(ui.requests().empty());
    EXPECT_TRUE(none.isVisible());
}

TEST_F(ScheduleWindowTest, EscapeAsksTheDeleteQuestionAndNoLeavesEverything) {
    TfrmSchedule window("Daily", &task, false, false, false);
    window.show();
    // The answer is queued before the key press because the question is asked during the key
    // handling.
    ui.queueButton(ButtonNo);
    QTest::keyClick(&window, Qt::Key_Escape);
    ASSERT_EQ(ui.requests().size(), 1u);
    EXPECT_EQ(ui.requests()[0].text, "Are you sure you want to delete the schedule for Daily?");
    EXPECT_EQ(ui.requests()[0].defaultButton, ButtonNo);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(IsProfileScheduled("Daily", shared));

    ui.queueButton(ButtonYes);
    window.bDelete->click();
    EXPECT_EQ(ui.requests().back().text, "Schedule deleted!");
    EXPECT_FALSE(window.isVisible());
}

TEST_F(ScheduleWindowTest, ANewTaskOpensItsPropertyPagesBeforeTheWindowShows) {
    int calls = 0;
    bool windowVisible = true;
    // The stub records whether the window was already visible when the editor opened. It saves
    // parameters naming two profiles and reports success only when SaveTask returns 0.
    setTaskEditor([&](QWidget* parent, ScheduledTask& opened) {
        ++calls;
        windowVisible = parent != nullptr && parent->isVisible();
        opened.job.parameters = "\"Daily\" \"Weekly\"";
        return SaveTask(opened) == 0;
    });
    TfrmSchedule window("Daily", &task, false, true, false);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(windowVisible);
    EXPECT_TRUE(ui.requests().empty()); // no password warning
    // The saved parameters now name two profiles, and the window shows the task as shared.
    EXPECT_EQ(window.eShared->text(), QStringLiteral("Yes"));

    window.show();
    // Once the window is up, the edit button reaches the same hook, this time with a visible
    // parent.
    window.bEditTask->click();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(windowVisible);
}

TEST_F(ScheduleWindowTest, PlacementIsRestoredOnScreenOnlyAndTheSizeStaysFixed) {
    TSettings root(SettingsRootKey);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The stored position is offset inside the available area, so it is applied; the stored 900 by
    // 700 size is not.
    root.WriteInteger("HY_frmSchedule_TOP", area.top() + 20);
    root.WriteInteger("HY_frmSchedule_LEFT", area.left() + 30);
    root.WriteInteger("HY_frmSchedule_WIDTH", 900);
    root.WriteInteger("HY_frmSchedule_HEIGHT", 700);
    {
        TfrmSchedule window("Daily", &task, false, false, false);
        EXPECT_EQ(window.pos(), QPoint(area.left() + 30, area.top() + 20));
        EXPECT_EQ(window.size(), QSize(563, 236));
        window.move(area.left() + 40, area.top() + 10);
        window.show();
        // Clicking OK saves the moved position. The values are read back after the block ends.
        window.bOK->click();
    }
    EXPECT_EQ(root.ReadInteger("HY_frmSchedule_LEFT"), area.left() + 40);
    EXPECT_EQ(root.ReadInteger("HY_frmSchedule_TOP"), area.top() + 10);
    // The width written back is the fixed 563, not the stored 900.
    EXPECT_EQ(root.ReadInteger("HY_frmSchedule_WIDTH"), 563);

    // A stored size that reached a screen does not bring a window of this size onto it.
    root.WriteInteger("HY_frmSchedule_LEFT", area.right() - 5);
    // With a 1920-wide area starting at 0, left becomes 1914. A 563-wide window there would reach
    // 2477, so the window must be moved back inside the area.
    root.WriteInteger("HY_frmSchedule_WIDTH", 900);
    TfrmSchedule offScreen("Daily", &task, false, false, false);
    EXPECT_TRUE(area.contains(QRect(offScreen.pos(), offScreen.size()))) << offScreen.x();
}

TEST_F(ScheduleWindowTest, EditScheduleShowsTheWindowModally) {
    bool seen = false;
    // Runs when a modal widget appears. Clicking OK ends the modal loop, which lets the call below
    // return.
    test::onModal([&](QWidget* modal) {
        auto* window = qobject_cast<TfrmSchedule*>(modal);
        ASSERT_NE(window, nullptr);
        seen = true;
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Schedule for daily"));
        window->bOK->click();
    });
    // editScheduleEntry() returns a callable. The title keeps the lowercase spelling it was given.
    TfrmSchedule::editScheduleEntry()("daily", "");
    EXPECT_TRUE(seen);
    EXPECT_TRUE(ui.requests().empty());
}

} // namespace
} // namespace halcyra
