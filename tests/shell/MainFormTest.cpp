/*
 * Exercises the main window end to end: its captions, menus and shortcuts, command-line runs
 * driven by AutoTimer, the offer made when no profiles exist, sorting that carries over to a new
 * window, enabling that follows the selection, reloads after other writers change the store, the
 * double-click choice and the fitting of columns. Each test seeds profiles as subkeys of the
 * settings root with makeProfile and builds a window through the fixture's makeWindow, which swaps
 * the run, dialog and double-click entry points for recorders. Scripted UI answers are queued
 * before the step that asks for them, and the recorded requests, runs and presets are compared
 * afterwards.
 */
#include "shell/MainForm.h"

#include "../platform/TestHome.h"
#include "../scheduling/SchedulingTestSupport.h"
#include "base/Paths.h"
#include "gui/GuiTestSupport.h"
#include "settings/Settings.h"
#include "shell/ProfileListModel.h"

#include <QAction>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

namespace halcyra {
namespace {

using Names = std::vector<std::string>;
using Run = std::pair<std::string, bool>; // profile, unattended
using Runs = std::vector<Run>;

// Kept as a std::string so that profile paths can be built with + and a backslash.
const std::string Root(SettingsRootKey);

// With a null type only Source is written, so the key has no ProfileType; the locked-store test
// relies on this for a profile that loading removes. When lastResult is given it fills the result
// column that the sort tests order by.
void makeProfile(const std::string& name, const char* type, const char* lastResult = nullptr) {
    TSettings profile(Root + "\\" + name);
    if (type != nullptr)
        profile.WriteString("ProfileType", type);
    else
        profile.WriteString("Source", "/tmp");
    if (lastResult != nullptr)
        profile.WriteString("LastResult", lastResult);
}

// Every test starts from an empty root key, with a scheduler on a temporary task folder and an in-memory
// crontab, and scripted UI services. Profile runs are recorded instead of performed.
class MainWindowTest : public test::SchedulerTest {
protected:
    // Clearing in both the constructor and the destructor means a test starts empty even after an
    // earlier run stopped before cleanup, and leaves nothing behind for the next test.
    MainWindowTest() { clearRoot(); }
    ~MainWindowTest() override { clearRoot(); }

    // The names vector is reused for both listings, and each list is walked only when its call
    // reports success: subkeys are deleted first, then the root's own values.
    static void clearRoot() {
        TSettings root(Root);
        Names names;
        if (root.GetSubKeyNames(names))
            for (const std::string& name : names)
                root.DeleteSubKey(name);
        if (root.GetValueNames("", names))
            for (const std::string& name : names)
                root.DeleteValue(name);
    }

    // Parameters are moved into the window. Each run is recorded as (key name, unattended) and
    // then handed to duringRun, if set, so a test can act in the middle of a run. The double-click
    // choice records the preset it opened on, then either answers dblClickAnswer or reports
    // cancellation when that is empty.
    std::unique_ptr<TfrmMain> makeWindow(std::vector<std::string> parameters = {}) {
        auto window = std::make_unique<TfrmMain>(std::move(parameters));
        window->RunProfileEntry = [this](TSettings& settings, bool unattended) {
            runs.emplace_back(settings.KeyName(), unattended);
            if (duringRun)
                duringRun(settings);
        };
        window->ProfileEntriesEntry = [] { return ProfileEntries{}; }; // every dialog answers as cancelled
        window->DblClickEntry = [this](std::uint8_t& action) {
            dblClickPresets.push_back(action);
            if (!dblClickAnswer)
                return false;
            // Writing through the reference is how the chosen action reaches the window.
            action = *dblClickAnswer;
            return true;
        };
        return window;
    }
    // Shows the window and lets its first showing run.
    static void showNow(TfrmMain& window) {
        window.show();
        // The second pass also handles events that the first pass posted, such as work scheduled
        // by the first showing.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    // Names come back in the model's row order, so comparing them also checks the sorting.
    static Names listed(const TfrmMain& window) {
        Names names;
        for (const ProfileRow& row : window.Profiles().rows())
            names.push_back(row.name);
        return names;
    }
    // Collects the text of every scripted request in order, questions and plain messages alike.
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const auto& request : m_ui.ui.requests())
            texts.push_back(request.text);
        return texts;
    }
    // The lambda holds a reference to counter, and the connection lasts only as long as context.
    static void countTriggers(QAction* action, QObject* context, int& counter) {
        QObject::connect(action, &QAction::triggered, context, [&counter] { ++counter; });
    }

    // Records every question and message the window raises and answers them from the queued
    // buttons and texts.
    test::ScopedScriptedUi m_ui;
    Runs runs;
    // Called from inside each recorded run; empty by default.
    std::function<void(TSettings&)> duringRun;
    std::vector<std::uint8_t> dblClickPresets;
    // Empty means the double-click choice answers as cancelled.
    std::optional<std::uint8_t> dblClickAnswer;
};

TEST_F(MainWindowTest, ComponentsCaptionsAndShortCuts) {
    auto window = makeWindow();
    TfrmMain& w = *window;
    EXPECT_EQ(w.windowTitle(), "Halcyra v2.1.3");
    EXPECT_EQ(w.TrayHint(), "Halcyra v2.1.3");
    EXPECT_EQ(w.size(), QSize(640, 312));
    EXPECT_EQ(w.minimumSize(), QSize(640, 153));
    // Constructing the window alone already stores FirstRun as "N".
    EXPECT_EQ(TSettings(Root).ReadString("FirstRun"), "N");

    EXPECT_EQ(w.Profiles().headerData(4, Qt::Horizontal).toString(), "Scheduled?");
    EXPECT_EQ(w.BitBtn7->text(), "&Close");
    // BitBtn2 is the default button, so Return in the dialog presses it.
    EXPECT_TRUE(w.BitBtn2->isDefault());

    EXPECT_EQ(w.aRunProfile->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    EXPECT_EQ(w.aDonate->text(), "Donate!");
    EXPECT_EQ(w.aForums->statusTip(), "Visit the online forums");
    QStringList bar;
    for (QAction* item : w.menuBar()->actions())
        bar << item->text();
    EXPECT_EQ(bar, (QStringList{"Profiles", "Action", "Help", "Exit!"}));
    auto itemsOf = [](const QWidget* menu) {
        QStringList texts;
        for (QAction* item : menu->actions())
            texts << (item->isSeparator() ? QString("-") : item->text());
        return texts;
    };
    EXPECT_EQ(
        itemsOf(test::child<QMenu>(&w, "mProfiles")),
        (QStringList{"New", "Modify", "Delete", "Rename", "Copy", "-", "Export Profile", "Import Profile"}));
    EXPECT_EQ(itemsOf(test::child<QMenu>(&w, "mAction")),
              (QStringList{"&Run", "View Log", "-", "Hash Files", "Hash Directory", "Find Duplicate Files",
                           "File Search", "-", "Schedule", "-", "Double-click Action"}));
    EXPECT_EQ(itemsOf(test::child<QMenu>(&w, "mHelp")),
              (QStringList{"Help", "Donate", "Online Forums", "Update Check", "About"}));
    EXPECT_EQ(itemsOf(w.PopupMenu), (QStringList{"Show", "-", "&Run", "-", "Modify", "Schedule", "Delete",
                                                 "Rename", "Copy", "-", "View Log"}));
    int donations = 0;
    countTriggers(w.aDonate, &w, donations);
    // Item 1 of the Help menu is aDonate itself, so triggering it from the menu counts on that
    // action.
    test::child<QMenu>(&w, "mHelp")->actions()[1]->trigger();
    EXPECT_EQ(donations, 1);

    EXPECT_TRUE(w.AutoTimer->isSingleShot());
    EXPECT_EQ(w.AutoTimer->interval(), 500);
    // The timer is armed only when command-line parameters are given.
    EXPECT_FALSE(w.AutoTimer->isActive()); // no parameters
    EXPECT_EQ(w.AutoMode(), 0);
}

// "A" runs unattended, and "-i" turns every later name to interactive. "-style" and "-reverse" are
// not the switch, so they too are passed on as profile names. AutoTimerTimer is called directly
// instead of waiting out the 500 ms interval. After the last run the window closes itself and
// emits closed once.
TEST_F(MainWindowTest, CommandLineRunsUnattendedThenInteractiveAndCloses) {
    makeProfile("A", "1");
    makeProfile("B", "1");
    auto window = makeWindow({"A", "-i", "B", "-style", "-reverse"});
    QSignalSpy closed(window.get(), &TfrmMain::closed);
    EXPECT_EQ(window->AutoMode(), 1);
    EXPECT_TRUE(window->AutoTimer->isActive());
    showNow(*window);
    EXPECT_TRUE(listed(*window).empty()); // the list is not loaded while parameters run
    // No empty-store offer is made while parameters are being run.
    EXPECT_TRUE(messages().empty());
    window->AutoTimerTimer();
    EXPECT_EQ(runs, (Runs{{"A", true}, {"B", false}, {"-style", false}, {"-reverse", false}}));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->AutoTimer->isActive());
    EXPECT_TRUE(listed(*window).empty());
}

// "-I" is accepted as the switch, so the match ignores case. The name below another key is
// reported as missing and not run, while "Daily" is passed to the run entry although no such
// profile was seeded.
TEST_F(MainWindowTest, CapitalSwitchAndNamesBelowAProfile) {
    auto window = makeWindow({"Daily\\Sub", "-I", "Daily"});
    showNow(*window);
    window->AutoTimerTimer();
    EXPECT_EQ(runs, (Runs{{"Daily", false}}));
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"The profile Daily\\Sub does not exist, or is corrupted."}));

    // A lone switch runs nothing and still closes the window.
    runs.clear();
    auto onlySwitch = makeWindow({"-i"});
    QSignalSpy closed(onlySwitch.get(), &TfrmMain::closed);
    showNow(*onlySwitch);
    onlySwitch->AutoTimerTimer();
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(closed.count(), 1);
}

// With an empty store the first showing asks a Yes/No question, and Yes triggers aNewProfile
// exactly once.
TEST_F(MainWindowTest, NoProfilesOffersOneOnceAfterTheFirstShowing) {
    auto window = makeWindow();
    int created = 0;
    countTriggers(window->aNewProfile, window.get(), created);
    m_ui.ui.queueButton(ButtonYes);
    showNow(*window);
    ASSERT_EQ(m_ui.ui.requests().size(), 1u);
    const auto& question = m_ui.ui.requests()[0];
    EXPECT_EQ(question.text, "You do not have any profiles. Would you like to create one now?");
    EXPECT_EQ(question.buttons, ButtonYes | ButtonNo);
    EXPECT_EQ(created, 1);
    // Showing the window again (back from the tray) repeats nothing.
    window->hide();
    showNow(*window);
    EXPECT_EQ(m_ui.ui.requests().size(), 1u);
    EXPECT_EQ(created, 1);

    // A second window with an empty store asks again, which makes two requests in all. Answering
    // No creates nothing.
    auto declined = makeWindow();
    int declinedCreated = 0;
    countTriggers(declined->aNewProfile, declined.get(), declinedCreated);
    m_ui.ui.queueButton(ButtonNo);
    showNow(*declined);
    EXPECT_EQ(m_ui.ui.requests().size(), 2u);
    EXPECT_EQ(declinedCreated, 0);
    EXPECT_TRUE(listed(*declined).empty());
}

// "Broken" has no ProfileType. The 20 ms busy timeout makes opening under the exclusive lock fail
// quickly, not hang.
TEST_F(MainWindowTest, LockedStoreRemovesNothingAndOffersNothing) {
    makeProfile("Kept", "1");
    makeProfile("Broken", nullptr);
    {
        RegistryStore::Options quick;
        quick.busyTimeoutMs = 20;
        testing::ScopedStoreOptions options(quick);
        testing::HeldLock lock(settingsFolder() + "registry.db", testing::HeldLock::Exclusive);
        auto window = makeWindow();
        showNow(*window);
        // While the store cannot be read, the window lists nothing and removes no profile.
        EXPECT_TRUE(listed(*window).empty());
        // The store's reason, and no offer of a first profile.
        ASSERT_EQ(messages().size(), 1u);
        EXPECT_NE(messages()[0].find("registry.db\" could not be opened: database is locked"),
                  std::string::npos)
            << messages()[0];
    }
    auto window = makeWindow();
    showNow(*window);
    EXPECT_EQ(listed(*window), Names{"Kept"}); // removed only now that the store can be read
    EXPECT_FALSE(TSettings(Root).SubKeyExists("Broken"));
}

// Initial order is by name ignoring case: alpha, Beta, gamma, where ASCII order would put Beta
// first. Clicking 5 px inside section 3 sorts ascending by result: Beta (no result), gamma
// ("Changes"), alpha ("No Changes").
TEST_F(MainWindowTest, ClickedColumnSortsBothWaysAndSurvivesARestart) {
    makeProfile("alpha", "1", "No Changes");
    makeProfile("Beta", "2");
    makeProfile("gamma", "1", "Changes");
    {
        auto window = makeWindow();
        showNow(*window);
        EXPECT_EQ(listed(*window), (Names{"alpha", "Beta", "gamma"}));
        QHeaderView* header = window->lvProfiles->horizontalHeader();
        const int x = header->sectionViewportPosition(3) + 5;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
        EXPECT_EQ(window->Sort(), (ProfileSort{3, true}));
        EXPECT_EQ(listed(*window), (Names{"Beta", "gamma", "alpha"}));
        EXPECT_EQ(header->sortIndicatorSection(), 3);
        // Clicking the same column again flips to descending order and moves the header's sort
        // indicator with it.
        window->lvProfilesColumnClick(3);
        EXPECT_EQ(window->Sort(), (ProfileSort{3, false}));
        EXPECT_EQ(listed(*window), (Names{"alpha", "gamma", "Beta"}));
        EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
        window->close();
    }
    auto restarted = makeWindow();
    // The sort is read from the store at construction, before the window is shown.
    EXPECT_EQ(restarted->Sort(), (ProfileSort{3, false}));
    showNow(*restarted);
    EXPECT_EQ(listed(*restarted), (Names{"alpha", "gamma", "Beta"}));
}

TEST_F(MainWindowTest, EnablingFollowsTheSelection) {
    makeProfile("A", "1");
    makeProfile("B", "1");
    makeProfile("C", "2");
    auto window = makeWindow();
    TfrmMain& w = *window;
    // Single-selection actions need exactly one row, the multiple set needs at least one row, and
    // the always set ignores the selection.
    const std::vector<QAction*> single{w.aModifyProfile, w.aSchedule, w.aRename, w.aCopy};
    const std::vector<QAction*> multiple{w.aDeleteProfile, w.aRunProfile, w.aViewLog, w.aExportProfile};
    const std::vector<QAction*> always{w.aNewProfile, w.aImportProfile, w.aMD5File,        w.aMD5Directory,
                                       w.aDuplicates, w.aSearch,        w.aConfigDblClick, w.aHelp,
                                       w.aDonate,     w.aForums,        w.aUpdateCheck,    w.aAbout};
    auto enabled = [](const std::vector<QAction*>& actions) {
        std::vector<bool> states;
        for (QAction* action : actions)
            states.push_back(action->isEnabled());
        return states;
    };
    showNow(w);
    EXPECT_EQ(enabled(single), std::vector<bool>(4, false));
    EXPECT_EQ(enabled(multiple), std::vector<bool>(4, false));
    EXPECT_EQ(enabled(always), std::vector<bool>(always.size(), true));
    EXPECT_FALSE(w.BitBtn2->isEnabled());
    EXPECT_EQ(w.TrayHint(), "Halcyra v2.1.3");

    // "b" selects "B", so selecting by name ignores case.
    w.SelectProfiles({"b"});
    EXPECT_EQ(w.SelectedProfiles(), Names{"B"});
    EXPECT_EQ(enabled(single), std::vector<bool>(4, true));
    EXPECT_EQ(enabled(multiple), std::vector<bool>(4, true));
    EXPECT_TRUE(w.BitBtn2->isEnabled());
    EXPECT_EQ(w.TrayHint(), "Halcyra v2.1.3 : Current profile is B");

    w.SelectProfiles({"C", "A"});
    // The selection comes back in list order, whatever order the names were given in.
    EXPECT_EQ(w.SelectedProfiles(), (Names{"A", "C"}));
    EXPECT_EQ(enabled(single), std::vector<bool>(4, false));
    EXPECT_EQ(enabled(multiple), std::vector<bool>(4, true));
    // With two rows, BitBtn8 follows the single-selection actions and BitBtn3 follows the multiple
    // ones.
    EXPECT_FALSE(w.BitBtn8->isEnabled());
    EXPECT_TRUE(w.BitBtn3->isEnabled());
    EXPECT_EQ(w.TrayHint(), "Halcyra v2.1.3 : Multiple profiles selected");
    EXPECT_EQ(enabled(always), std::vector<bool>(always.size(), true));
}

TEST_F(MainWindowTest, ShortCutsDoNothingWithoutASelection) {
    makeProfile("A", "1");
    makeProfile("B", "1");
    auto window = makeWindow();
    TfrmMain& w = *window;
    int deletes = 0, modifies = 0;
    countTriggers(w.aDeleteProfile, &w, deletes);
    countTriggers(w.aModifyProfile, &w, modifies);
    showNow(w);
    w.activateWindow();
    // Shortcuts reach the list only once the window is really active, hence the wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w, 5000));
    w.lvProfiles->setFocus();

    // Ctrl+R, Delete and Return each reach a disabled action here, so none of them fires.
    QTest::keyClick(w.lvProfiles, Qt::Key_R, Qt::ControlModifier);
    QTest::keyClick(w.lvProfiles, Qt::Key_Delete);
    QTest::keyClick(w.lvProfiles, Qt::Key_Return);
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(deletes, 0);
    EXPECT_EQ(modifies, 0);

    w.SelectProfiles({"B", "A"});
    QTest::keyClick(w.lvProfiles, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(runs, (Runs{{"A", false}, {"B", false}})); // from the top of the list down, interactive
    m_ui.ui.queueButton(ButtonNo);                       // keep A
    m_ui.ui.queueButton(ButtonNo);                       // keep B
    // One Delete trigger asks once per selected profile from the top down, so the last question is
    // about B. Both answers are No, so both profiles are kept.
    QTest::keyClick(w.lvProfiles, Qt::Key_Delete, Qt::ShiftModifier);
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(m_ui.ui.requests().back().text, "Are you sure you want to delete the profile B?");
    w.SelectProfiles({"B", "A"});
    QTest::keyClick(w.lvProfiles, Qt::Key_Return); // two rows: Modify is disabled
    EXPECT_EQ(modifies, 0);
    w.SelectProfiles({"A"});
    // Keypad Enter with a single row triggers Modify.
    QTest::keyClick(w.lvProfiles, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(modifies, 1);
}

TEST_F(MainWindowTest, RunKeepsTheSelectionByNameAndShowsTheNewResult) {
    makeProfile("alpha", "1", "Changes");
    makeProfile("beta", "1", "No Changes");
    makeProfile("gamma", "1", "Aborted");
    auto window = makeWindow();
    TfrmMain& w = *window;
    showNow(w);
    // Ascending by result gives gamma ("Aborted"), alpha ("Changes"), beta ("No Changes").
    w.lvProfilesColumnClick(3); // by result: gamma, alpha, beta
    w.SelectProfiles({"alpha", "beta"});
    duringRun = [](TSettings& settings) {
        settings.WriteString("LastResult", settings.KeyName() == "alpha" ? "Zzz" : "Aaa");
    };
    makeProfile("Aardvark", "1", "Aborted"); // arrives meanwhile, before every other row
    w.aRunProfile->trigger();
    // After the run the list is reloaded and sorted again: beta ("Aaa"), Aardvark and gamma (both
    // "Aborted", so ordered by name), alpha ("Zzz"). The selection is restored by name in the new
    // order, and the focus goes back to the list.
    EXPECT_EQ(runs, (Runs{{"alpha", false}, {"beta", false}}));
    EXPECT_EQ(listed(w), (Names{"beta", "Aardvark", "gamma", "alpha"}));
    EXPECT_EQ(w.SelectedProfiles(), (Names{"beta", "alpha"}));
    EXPECT_TRUE(w.lvProfiles->hasFocus());
}

TEST_F(MainWindowTest, ShowingOrActivatingShowsWhatOthersStoredKeepingSelectionAndScroll) {
    // Thirty profiles, P10 to P39, so the list scrolls and a scroll position can be kept.
    for (int i = 10; i < 40; ++i)
        makeProfile("P" + std::to_string(i), "1", "No Changes");
    auto window = makeWindow();
    TfrmMain& w = *window;
    QWidget other;
    auto activate = [](QWidget& target) {
        target.show();
        target.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&target, 5000)) << target.objectName().toStdString();
        QCoreApplication::processEvents();
    };
    auto switchBack = [&] {
        activate(other);
        activate(w);
    };
    auto row = [&w](const char* name) { return w.Profiles().rows()[w.Profiles().rowOf(name)]; };
    showNow(w);
    activate(w);
    w.SelectProfiles({"P12", "P30"});
    w.lvProfiles->verticalScrollBar()->setValue(5);
    // Each reload shows up as one modelReset, which lets the test count them.
    QSignalSpy reloads(&w.Profiles(), &QAbstractItemModel::modelReset);

    // Going from another window back to this one reloads only when the store has changed since the
    // last load.
    switchBack(); // nothing stored meanwhile
    EXPECT_EQ(reloads.count(), 0);

    TSettings scheduledRun(Root + "\\P30"); // another connection, as another program's
    scheduledRun.WriteString("LastRun", "03/04/2025 05:06:08");
    scheduledRun.WriteString("LastResult", "Changes");
    switchBack();
    EXPECT_EQ(reloads.count(), 1);
    EXPECT_EQ(row("P30").lastRun, "03/04/2025 05:06:08");
    EXPECT_EQ(row("P30").lastResult, "Changes");
    // The reload keeps both the selected names and the scroll value of 5.
    EXPECT_EQ(w.SelectedProfiles(), (Names{"P12", "P30"}));
    EXPECT_EQ(w.lvProfiles->verticalScrollBar()->value(), 5);

    w.hide(); // in the notification area
    scheduledRun.WriteString("LastResult", "Aborted");
    // Showing the window again from the notification area reloads in the same way.
    w.aShow->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(row("P30").lastResult, "Aborted");
    EXPECT_EQ(reloads.count(), 2);

    // Nothing is reloaded while the window's own run is in progress; once after it.
    std::vector<int> reloadsDuringRun;
    // P12 and P30 are selected, so this runs twice. Each time the result is written and the window
    // is switched away and back during the run, yet the count stays at 2. Exactly one reload
    // follows the whole run.
    duringRun = [&](TSettings& settings) {
        settings.WriteString("LastResult", "Changes");
        switchBack();
        reloadsDuringRun.push_back(static_cast<int>(reloads.count()));
    };
    w.aRunProfile->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(reloadsDuringRun, (std::vector<int>{2, 2}));
    EXPECT_EQ(reloads.count(), 3);
    EXPECT_EQ(row("P12").lastResult, "Changes");
}

TEST_F(MainWindowTest, ClosingWhileRunningWaitsForTheRunsToEnd) {
    makeProfile("A", "1");
    makeProfile("B", "1");
    auto window = makeWindow();
    TfrmMain& w = *window;
    QSignalSpy closed(&w, &TfrmMain::closed);
    showNow(w);
    w.SelectProfiles({"A", "B"});
    bool visibleAfterClose = false;
    // close() called during the first run hides nothing yet. The second run still happens, and
    // only then is closed emitted once and the window hidden.
    duringRun = [&](TSettings& settings) {
        if (settings.KeyName() == "A") {
            w.close();
            visibleAfterClose = w.isVisible();
        }
    };
    w.aRunProfile->trigger();
    EXPECT_TRUE(visibleAfterClose);
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(w.isVisible());
}

TEST_F(MainWindowTest, DoubleClickAsksFirstAndCancelChangesNothing) {
    makeProfile("A", "1");
    auto window = makeWindow();
    TfrmMain& w = *window;
    showNow(w);
    w.SelectProfiles({"A"});
    TSettings root(Root);

    // Not chosen yet: the choice opens on "Do nothing"; cancelling leaves the value missing.
    const QRect cell = w.lvProfiles->visualRect(w.Profiles().index(0, 0));
    // A single click selects the row first, so the double-click has a profile to act on.
    QTest::mouseClick(w.lvProfiles->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(w.lvProfiles->viewport(), Qt::LeftButton, {}, cell.center());
    // With no stored choice the dialog opens on 0. Cancelling writes nothing, and nothing runs.
    EXPECT_EQ(dblClickPresets, std::vector<std::uint8_t>{0});
    EXPECT_EQ(root.ReadString("DoubleClick"), "");
    EXPECT_TRUE(runs.empty());

    // Chosen "Run the profile": stored, and the double-click runs.
    dblClickAnswer = 1;
    w.lvProfilesDblClick();
    EXPECT_EQ(root.ReadString("DoubleClick"), "1");
    EXPECT_EQ(runs, (Runs{{"A", false}}));
    w.lvProfilesDblClick(); // asks no more
    EXPECT_EQ(dblClickPresets.size(), 2u);
    EXPECT_EQ(runs.size(), 2u);

    // The choice opens on the stored value; a value outside 0 to 4 opens it on "Do nothing".
    root.WriteString("DoubleClick", "3");
    dblClickAnswer.reset();
    w.aConfigDblClick->trigger();
    root.WriteString("DoubleClick", "9");
    w.aConfigDblClick->trigger();
    EXPECT_EQ(dblClickPresets, (std::vector<std::uint8_t>{0, 0, 3, 0}));
    EXPECT_EQ(root.ReadString("DoubleClick"), "9");
    w.lvProfilesDblClick(); // 9 does nothing
    EXPECT_EQ(runs.size(), 2u);

    // An action that is disabled is not executed.
    root.WriteString("DoubleClick", "1");
    w.SelectProfiles({});
    w.lvProfilesDblClick();
    EXPECT_EQ(runs.size(), 2u);
}

TEST_F(MainWindowTest, ProfileCommandsActOnTheSelectionAndReloadTheList) {
    makeProfile("A", "1");
    makeProfile("B", "1");
    auto window = makeWindow();
    TfrmMain& w = *window;
    showNow(w);
    w.SelectProfiles({"A"});
    // Yes deletes A: its key is gone from the store and the list is reloaded without it.
    m_ui.ui.queueButton(ButtonYes); // delete A
    w.aDeleteProfile->trigger();
    EXPECT_EQ(m_ui.ui.requests().back().text, "Are you sure you want to delete the profile A?");
    EXPECT_FALSE(TSettings(Root).SubKeyExists("A"));
    EXPECT_EQ(listed(w), (std::vector<std::string>{"B"}));

    // New with the type choice cancelled changes nothing.
    w.aNewProfile->trigger();
    EXPECT_EQ(listed(w), (std::vector<std::string>{"B"}));
}

// Sums the widths of all ProfileColumnCount sections, for comparison with the viewport width.
int columnsWidth(const QTableView& view) {
    int sum = 0;
    for (int column = 0; column < ProfileColumnCount; ++column)
        sum += view.horizontalHeader()->sectionSize(column);
    return sum;
}

TEST_F(MainWindowTest, ColumnsFitTheListAndTheNameColumnTakesTheGrowth) {
    // A 90-character name and a long result text stress the column widths, and 30 more rows force
    // a vertical scroll bar.
    const std::string longName(90, 'W');
    makeProfile(longName, "1", "Excluded Changes Only");
    for (int i = 0; i < 30; ++i)
        makeProfile("P" + std::to_string(i), "2");
    auto window = makeWindow();
    TfrmMain& w = *window;
    showNow(w);
    QTableView* list = w.lvProfiles;
    const QFontMetrics metrics = list->fontMetrics();
    // At both the default and the minimum height, the columns fit the viewport and no horizontal
    // scroll bar appears.
    for (const int height : {312, 153}) {
        w.resize(640, height);
        QCoreApplication::processEvents();
        EXPECT_LE(columnsWidth(*list), list->viewport()->width()) << height;
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible()) << height;
    }
    for (const char* text : {"Yes (shared)", "Scheduled?", "Excluded Changes Only"}) {
        // "Excluded Changes Only" belongs to column 3. "Yes (shared)" and the header "Scheduled?"
        // belong to column 4, and each must fit within its column.
        const int column = std::string(text) == "Excluded Changes Only" ? 3 : 4;
        EXPECT_GT(list->horizontalHeader()->sectionSize(column), metrics.horizontalAdvance(text)) << text;
    }
    std::vector<int> before;
    for (int column = 0; column < ProfileColumnCount; ++column)
        before.push_back(list->horizontalHeader()->sectionSize(column));
    // Widening by 260 (900 - 640) grows only the name column, by exactly 260, and leaves every
    // other column as it was.
    w.resize(900, 312);
    QCoreApplication::processEvents();
    EXPECT_EQ(list->horizontalHeader()->sectionSize(0), before[0] + 260);
    for (int column = 1; column < ProfileColumnCount; ++column)
        EXPECT_EQ(list->horizontalHeader()->sectionSize(column), before[static_cast<std::size_t>(column)]);

    // Only a name cut short by its column shows itself as the tool tip.
    auto* delegate = qobject_cast<ElidedTextToolTipDelegate*>(list->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    const int longRow = w.Profiles().rowOf(longName);
    EXPECT_TRUE(delegate->isElided(*list, w.Profiles().index(longRow, 0)));
    EXPECT_FALSE(delegate->isElided(*list, w.Profiles().index(w.Profiles().rowOf("P1"), 0)));
    // The row is scrolled into view so that its visual rectangle lies inside the viewport before
    // the tool-tip event is sent there.
    list->scrollTo(w.Profiles().index(longRow, 0));
    const QRect cell = list->visualRect(w.Profiles().index(longRow, 0));
    QHelpEvent help(QEvent::ToolTip, cell.center(), list->viewport()->mapToGlobal(cell.center()));
    QCoreApplication::sendEvent(list->viewport(), &help);
    EXPECT_EQ(QToolTip::text().toStdString(), longName);
}

TEST_F(MainWindowTest, NewProfileComesSelectedInViewAndTheListKeepsTheFocusAfterCommands) {
    for (int i = 0; i < 30; ++i)
        makeProfile("P" + std::to_string(i), "1");
    auto window = makeWindow();
    TfrmMain& w = *window;
    int schedules = 0;
    // The entry is replaced after construction, and the test relies on the new creation and
    // schedule dialogs taking effect for the later button clicks.
    w.ProfileEntriesEntry = [&schedules] {
        ProfileEntries entries;
        // The comma expression sets the type to 1 and returns true, which accepts the choice.
        entries.chooseProfileType = [](std::uint8_t& type) { return type = 1, true; };
        entries.editOrdinaryProfile = [](bool, std::uint8_t, TSettings& settings) {
            // The editor's result is whatever WriteInteger returns.
            return settings.WriteInteger("ProfileType", 1);
        };
        entries.editSchedule = [&schedules](std::string_view, std::string_view) { ++schedules; };
        return entries;
    };
    showNow(w);
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // "Zed" answers the name prompt and No declines the first run. Zed sorts after P0 to P29, so
    // it must be scrolled into view to pass the check below.
    m_ui.ui.queueText(std::string("Zed"));
    m_ui.ui.queueButton(ButtonNo); // no first run
    QTest::mouseClick(w.BitBtn1, Qt::LeftButton);
    EXPECT_EQ(w.SelectedProfiles(), (Names{"Zed"}));
    EXPECT_TRUE(w.aModifyProfile->isEnabled());
    const QRect zed = w.lvProfiles->visualRect(w.Profiles().index(w.Profiles().rowOf("Zed"), 0));
    EXPECT_TRUE(w.lvProfiles->viewport()->rect().contains(zed)) << zed.y();

    // After the schedule dialog opened for the selected row, the focus returns to the list.
    QTest::mouseClick(w.BitBtn8, Qt::LeftButton); // a window opened from the list
    EXPECT_EQ(schedules, 1);
    EXPECT_EQ(QApplication::focusWidget(), w.lvProfiles);

    m_ui.ui.queueButton(ButtonYes); // delete Zed
    // Deleting Zed leaves 30 rows and an empty selection, so BitBtn3 turns disabled while the list
    // keeps the focus.
    QTest::mouseClick(w.BitBtn3, Qt::LeftButton);
    EXPECT_EQ(listed(w).size(), 30u);
    EXPECT_FALSE(w.BitBtn3->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), w.lvProfiles);
    // Every queued answer was asked for in the expected order.
    EXPECT_FALSE(m_ui.ui.scriptMismatch());
}

} // namespace
} // namespace halcyra
