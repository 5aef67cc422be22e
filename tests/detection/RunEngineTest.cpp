/*
 * Tests drive whole runs of RunEngine and runProfileEntry against temporary folder trees, with a
 * scripted UI, a fake clock, a captured error stream and a recording eject hook. After each run
 * they check the counts, the stored results file, the exclusion file, the HTML log pages, the
 * settings values and the messages the run left behind. The fixture RunEngineTest creates profiles
 * in a per-test settings store, runs them through `run`, and takes over the global review hook so
 * each test can accept, cancel or edit the review. RecordingProgress and HashingCalls watch
 * progress callbacks and ask the run to stop at chosen polls. RunFileErrorsTest and
 * RunBookkeepingTest set up failing files and a failing settings store, and GhostFileSystem with
 * WatchedReads lets the last test compare hashing on several threads with hashing on one.
 */
#include "detection/RunEngine.h"

#include "../base/Watchdog.h"
#include "../hashing/ColdEveryThird.h"
#include "../hashing/RandomTree.h"
#include "../platform/TestHome.h"
#include "TestSupport.h"
#include "base/DisplayDateTime.h"
#include "base/IOStream.h"
#include "base/ProfileNameRule.h"
#include "detection/DifferencesReview.h"
#include "detection/FolderListing.h"
#include "detection/MaskList.h"
#include "hashing/Hashing.h"
#include "platform/UiServices.h"
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <tuple>
#include <utility>

namespace halcyra {
namespace {

using test::TestTree;
using Request = ScriptedUiServices::Request;

const std::string kMd5Abc = "900150983CD24FB0D6963F7D28E17F72"; // MD5("abc"), RFC 1321

// Returns the whole file as raw bytes. A file that cannot be opened yields an empty string, so
// tests that must tell a missing file from an empty one use fileExists instead.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Binary mode keeps "\n" exactly as given and truncates any earlier contents. The temporary stream
// closes at the end of the statement, so the file is complete before the next line runs.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Builds the settings key of a profile, e.g. "Daily" gives SettingsRootKey followed by "\Daily".
std::string profileKey(const std::string& name) {
    return std::string(SettingsRootKey) + "\\" + name;
}

// Records what the run shows; `onEvents` decides whether a poll asks the run to stop.
struct RecordingProgress : RunProgress {
    void runStarted(std::string_view name, std::string_view lastRun) override {
        shownName = name;
        shownLastRun = lastRun;
    }
    void setStatus(std::string_view text) override { statuses.emplace_back(text); }
    void setActive(bool active) override { activity.push_back(active); }
    void stepPhase() override { ++phases; }
    void setFileName(std::string_view name) override { names.emplace_back(name); }
    // Hands the callback the most recent status, or "" before any status was set, so a test can
    // pick the phase in which to stop. Without a callback a poll never asks to stop.
    bool processEvents() override { return onEvents && onEvents(statuses.empty() ? "" : statuses.back()); }

    std::function<bool(const std::string& status)> onEvents;
    std::string shownName, shownLastRun;
    std::vector<std::string> statuses, names;
    // One entry per setActive call in order; the tests expect {true, false}, i.e. switched on once
    // at the start and off once at the end.
    std::vector<bool> activity;
    // Incremented once per stepPhase call; a full run makes seven of them, one for each status it
    // shows.
    int phases = 0;
};

// Fixture whose state lasts for one test: the scripted UI, the fake clock, the eject log, the
// review hook and the outcome of the last run all start fresh in each test.
class RunEngineTest : public test::DataFolderTest {
protected:
    void SetUp() override {
        DataFolderTest::SetUp();
        // Points the settings store into the test home, so every test starts from an empty store;
        // RunBookkeepingTest finds the database under this folder.
        setenv("XDG_CONFIG_HOME", (m_home.root() + "config").c_str(), 1);
        m_env.ui = &ui;
        m_env.clock = &clock;
        m_env.errors = &errors;
        // Records each ejected path and reports success; tests that need another behaviour replace
        // the hook before running.
        m_env.eject = [this](const std::string& path) {
            ejected.push_back(path);
            return true;
        };
        // The global review hook is replaced for every test. It first snapshots each key's status
        // as the run passed it, clears `changed`, then defers to `review` if set, else returns
        // acceptReview. A false return cancels: the first test shows that nothing is stored then.
        showDifferencesEntry() = [this](CompareList& list, KeySet& exclusions, bool& changed) {
            ++reviews;
            reviewed.clear();
            for (const auto& [key, entry] : list)
                reviewed[key] = entry.Status;
            changed = false;
            return review ? review(list, exclusions, changed) : acceptReview;
        };
    }
    void TearDown() override {
        // Cleared before the base teardown because the hook captures `this`, which is gone once
        // the fixture is destroyed.
        showDifferencesEntry() = nullptr;
        unsetenv("XDG_CONFIG_HOME");
        DataFolderTest::TearDown();
    }

    // ProfileType "1" is the value the tests use for a profile that runs as an ordinary one ("2"
    // makes a group). Recursive defaults to "Y", and `values` are written after the defaults so
    // they can override them.
    void makeProfile(const std::string& name, const std::string& source,
                     const std::vector<std::pair<const char*, const char*>>& values = {}) {
        TSettings settings(profileKey(name));
        settings.WriteString("ProfileType", "1");
        settings.WriteString("Source", source);
        settings.WriteString("Recursive", "Y");
        for (const auto& [name, value] : values)
            settings.WriteString(name, value);
    }

    // A fresh TSettings and RunEngine per call, so each run rereads what earlier runs and tests
    // wrote. Aborted and Outcome are kept in fields, and the counts are returned.
    RunCounts run(const std::string& name, bool unattended, RunProgress* progress = nullptr) {
        TSettings settings(profileKey(name));
        RunEngine engine(settings, unattended, progress, m_env);
        engine.Run();
        lastAborted = engine.Aborted();
        lastOutcome = engine.Outcome();
        return engine.Counts();
    }

    // Opens the key anew on each call so the value read is the one the engine wrote, not a cached
    // one.
    std::string value(const std::string& name, const char* valueName) {
        return TSettings(profileKey(name)).ReadString(valueName);
    }
    // The results live in "<name>.txt" and the log pages in "<name>_Log_Page<n>.html", all in the
    // data folder.
    std::string results(const std::string& name) { return readFile(dataPath(name + ".txt")); }
    std::string logPage(const std::string& name, int page = 1) {
        return readFile(dataPath(name + "_Log_Page" + std::to_string(page) + ".html"));
    }
    // Only message boxes are kept, in the order they were shown; other requests such as opening a
    // document are skipped.
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const Request& request : ui.requests())
            if (request.kind == ScriptedUiServices::RequestKind::MessageBox)
                texts.push_back(request.text);
        return texts;
    }
    // Counts the OpenDocument requests, which the tests use to see whether a run displayed its
    // log.
    int documentsOpened() const {
        int count = 0;
        for (const Request& request : ui.requests())
            count += request.kind == ScriptedUiServices::RequestKind::OpenDocument;
        return count;
    }

    ScriptedUiServices ui;
    test::FakeClock clock;
    RunEnvironment m_env;
    std::vector<std::string> ejected;
    int reviews = 0;
    std::map<std::string, int> reviewed; // key -> status, as the review saw them
    // Used only while `review` is empty; true accepts the review, false cancels it.
    bool acceptReview = true;
    std::function<bool(CompareList&, KeySet&, bool&)> review;
    bool lastAborted = false;
    // Starts as Failed so a test that reads it without running sees no success.
    RunEnd lastOutcome = RunEnd::Failed;
    std::ostringstream errors; // what unattended runs write to standard error
};

TEST_F(RunEngineTest, FirstRunReportsEveryFileCreatedAndOnlySaveStoresThem) {
    TestTree tree({{"a.txt", "abc"}, {"sub/b.txt", "xy"}});
    makeProfile("Daily", tree.root());
    // The first review is cancelled, so this run must store nothing yet still record that it found
    // changes.
    acceptReview = false;
    run("Daily", false);
    EXPECT_FALSE(fileExists(dataPath("Daily.txt")));
    EXPECT_EQ(value("Daily", "LastResult"), "Changes");

    acceptReview = true;
    RecordingProgress progress;
    const RunCounts counts = run("Daily", false, &progress);
    EXPECT_EQ(counts.Created, 2); // the cancelled review left the same changes to report
    EXPECT_EQ(counts.AllChanged, 2);
    EXPECT_EQ(reviews, 2);
    // Keys are paths relative to the profile's source folder with a leading slash; the numbers are
    // the raw status values the review received.
    EXPECT_EQ(reviewed, (std::map<std::string, int>{{"/a.txt", 8}, {"/sub/b.txt", 8}}));
    // A results line is the key, the size (3 bytes for "abc") and the hash, separated by "*".
    EXPECT_NE(results("Daily").find("/a.txt*3*" + kMd5Abc + "*"), std::string::npos);
    EXPECT_EQ(value("Daily", "LastRun"), formatDisplayDateTime(localDateTime(clock.m_now)));
    EXPECT_NE(logPage("Daily").find("Created\r\n"), std::string::npos);
    // Both runs opened their log, including the one whose review was cancelled.
    EXPECT_EQ(documentsOpened(), 2);
    EXPECT_TRUE(messages().empty());

    EXPECT_EQ(progress.shownName, "Daily");
    EXPECT_NE(progress.shownLastRun, "Never");
    EXPECT_EQ(progress.phases, 7);
    EXPECT_EQ(progress.activity, (std::vector<bool>{true, false}));
    EXPECT_EQ(
        progress.statuses,
        (std::vector<std::string>{"Preparing to execute...", "Loading original results...",
                                  "Scanning directory...", "Calculating hash values...", "Excluded files...",
                                  "Searching for changes...", "Building log file..."}));
    // The run's lock file is removed when the run ends.
    EXPECT_FALSE(fileExists(dataPath("Daily_run.lock")));
}

TEST_F(RunEngineTest, UnchangedSecondRunNeedsNoReviewAndLeavesResultsUntouched) {
    TestTree tree({{"a.txt", "abc"}});
    makeProfile("Daily", tree.root());
    run("Daily", false);
    std::string stored = results("Daily");
    const auto at = stored.find(kMd5Abc); // hash texts that differ only in case are equal
    ASSERT_NE(at, std::string::npos);
    // Lower-cases the 32 hash characters in place, so the only difference from a fresh scan is the
    // case of the stored hash.
    for (std::size_t i = at; i < at + 32; ++i)
        stored[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(stored[i])));
    writeFile(dataPath("Daily.txt"), stored);
    struct stat before {};
    ASSERT_EQ(stat(dataPath("Daily.txt").c_str(), &before), 0);

    EXPECT_EQ(run("Daily", false).AllChanged, 0);
    EXPECT_EQ(reviews, 1);
    struct stat after {};
    ASSERT_EQ(stat(dataPath("Daily.txt").c_str(), &after), 0);
    // The same inode and, below, the same bytes show that the results file was neither replaced
    // nor rewritten in upper case.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(results("Daily"), stored);
    EXPECT_EQ(value("Daily", "LastResult"), "No Changes");
    EXPECT_NE(logPage("Daily").find("No changes were found<BR>"), std::string::npos);
    EXPECT_EQ(documentsOpened(), 1); // only the first run's log: nothing changed this time

    // With this value set to "N" the log is opened even when nothing changed, which is why the
    // count rises to 2.
    TSettings(profileKey("Daily")).WriteString("DisplayLogChanges", "N");
    run("Daily", false);
    EXPECT_EQ(documentsOpened(), 2);
}

TEST_F(RunEngineTest, OnlyExcludedChangesAreStoredWithoutReview) {
    TestTree tree({{"a.txt", "abc"}, {"b.txt", "b"}});
    makeProfile("P", tree.root());
    run("P", false);
    // The exclusion file lists one key per line; /a.txt is excluded before its contents are
    // changed.
    writeFile(dataPath("P_excl.txt"), "/a.txt\n");
    writeFile(tree.path("a.txt"), "abd");

    const RunCounts counts = run("P", false);
    EXPECT_EQ(reviews, 1);
    EXPECT_EQ(counts.AllChanged, 1);
    EXPECT_EQ(counts.ExcludedChanged, 1);
    EXPECT_EQ(counts.ContentsChanged, 0);
    EXPECT_EQ(value("P", "LastResult"), "Excluded Changes Only");
    // Although only an excluded file changed, the new state replaces the old, so the old hash of
    // "abc" is gone.
    EXPECT_EQ(results("P").find(kMd5Abc), std::string::npos); // the new state was stored
    EXPECT_NE(logPage("P").find("Only excluded files were changed"), std::string::npos);
}

TEST_F(RunEngineTest, ContentsAndDateChangeCountInBothAndTheRowNamesBoth) {
    TestTree tree({{"a.txt", "abc"}, {"b.txt", "abc"}});
    makeProfile("P", tree.root());
    run("P", false);
    writeFile(tree.path("a.txt"), "xyz");
    // a.txt gets new contents and a new time; b.txt gets new contents but its time is reset to the
    // default, so only its contents differ. Both stay 3 bytes long, hence no size change.
    tree.setMtime("a.txt", test::DefaultMtime + 60);
    writeFile(tree.path("b.txt"), "xyz");
    tree.setMtime("b.txt", test::DefaultMtime);

    const RunCounts counts = run("P", false);
    EXPECT_EQ(counts.ContentsChanged, 2);
    EXPECT_EQ(counts.DateTimeChanged, 1);
    EXPECT_EQ(counts.SizeChanged, 0);
    EXPECT_EQ(reviewed["/a.txt"], 4);
    EXPECT_EQ(reviewed["/b.txt"], 2);
    const std::string page = logPage("P");
    // The row for a file lists every reason, comma-separated, followed by a trailing space.
    EXPECT_NE(page.find("<td width=\"70%\">/a.txt</td>\r\n<td width=\"30%\">\r\nContents,Date/time \r\n"),
              std::string::npos);
    EXPECT_NE(page.find("<td width=\"70%\">/b.txt</td>\r\n<td width=\"30%\">\r\nContents \r\n"),
              std::string::npos);
}

TEST_F(RunEngineTest, UnreadableFileIsReportedInRedAndKeepsItsKnownHash) {
    TestTree tree({{"a.txt", "abc"}});
    // stat reports a regular file of size 0, so the scan lists it, but reading its contents fails.
    tree.symlink("/proc/self/mem", "mem"); // opens as a regular file, but reading fails
    makeProfile("P", tree.root());
    const RunCounts first = run("P", false);
    // On the first run the file is new, so it is counted only among the created files and not as
    // unhashable.
    EXPECT_EQ(first.Created, 2); // a new unreadable file counts only as created
    EXPECT_EQ(first.CannotHash, 0);
    std::string stored = results("P");
    const std::string placeholder(CannotOpenFilePlaceholder);
    ASSERT_NE(stored.find("/mem*0*" + placeholder), std::string::npos);
    const std::string knownHash = "0123456789ABCDEF0123456789ABCDEF";
    // The placeholder is replaced by a known hash, as if an earlier run had read the file, so the
    // next run has a hash to keep.
    stored.replace(stored.find(placeholder), placeholder.size(), knownHash);
    writeFile(dataPath("P.txt"), stored);

    const RunCounts counts = run("P", true);
    EXPECT_EQ(counts.CannotHash, 1);
    EXPECT_EQ(counts.ContentsChanged, 0);
    EXPECT_EQ(value("P", "LastResult"), "Errors");
    EXPECT_EQ(lastOutcome, RunEnd::Finished); // unreadable files are a result, not a failure of the run
    // The unreadable file's row is shown in red with "Cannot read".
    EXPECT_NE(logPage("P").find("<font color=\"#FF0000\"><b>\r\nCannot read \r\n"), std::string::npos);
    // The known hash is kept instead of being replaced by the placeholder.
    EXPECT_NE(results("P").find("/mem*0*" + knownHash), std::string::npos);
}

TEST_F(RunEngineTest, NoHashSkipsHashingAndNeverComparesContents) {
    TestTree tree({{"a.txt", "abc"}});
    makeProfile("P", tree.root(), {{"NoHash", "Y"}});
    RecordingProgress progress;
    run("P", false, &progress);
    // Still seven phases although the hashing status is never shown, so skipping hashing does not
    // reduce the phase count.
    EXPECT_EQ(progress.phases, 7);
    EXPECT_EQ(std::count(progress.statuses.begin(), progress.statuses.end(), "Calculating hash values..."),
              0);
    // With NoHash the hash field is stored as "-".
    EXPECT_NE(results("P").find("/a.txt*3*-*"), std::string::npos);
    writeFile(tree.path("a.txt"), "xyz");
    // Contents change with the same size and the time reset, so without hashes nothing shows the
    // change.
    tree.setMtime("a.txt", test::DefaultMtime);
    EXPECT_EQ(run("P", false).AllChanged, 0);

    // Hashing switched back on fills in the missing hashes without reporting a change, so that the next
    // change of contents alone is found.
    TSettings(profileKey("P")).WriteString("NoHash", "N");
    EXPECT_EQ(run("P", true).AllChanged, 0);
    EXPECT_EQ(value("P", "LastResult"), "No Changes");
    EXPECT_NE(results("P").find("/a.txt*3*D16FB36F0911F878998C136191AF705E*"),
              std::string::npos); // MD5("xyz")
    writeFile(tree.path("a.txt"), "abc");
    tree.setMtime("a.txt", test::DefaultMtime);
    // Now that the hash is stored, a change of contents alone (same size, same time) is found.
    EXPECT_EQ(run("P", true).ContentsChanged, 1);
}

TEST_F(RunEngineTest, ReviewedExclusionsAreSavedAndShapeTheLogPages) {
    TestTree tree;
    // 2001 empty files, named f0 to f2000.
    for (int i = 0; i < 2001; ++i)
        tree.add({"f" + std::to_string(i), ""});
    makeProfile("P", tree.root());
    // The review adds /f0 to the exclusions, marks its entry excluded and reports that the
    // exclusions changed, so the engine writes them.
    review = [](CompareList& list, KeySet& exclusions, bool& changed) {
        exclusions.insert("/f0");
        list.find("/f0")->second.Excluded = true;
        changed = true;
        return true;
    };
    const RunCounts counts = run("P", false);
    EXPECT_EQ(counts.Created, 2001); // counts are those made before the review
    EXPECT_EQ(readFile(dataPath("P_excl.txt")), "/f0\n");
    const std::string page = logPage("P");
    EXPECT_NE(page.find("Page 1 of 1</span>"), std::string::npos);
    // The excluded file has no row in the log, and the remaining rows fit on one page.
    EXPECT_EQ(page.find("/f0</td>"), std::string::npos);
    EXPECT_FALSE(fileExists(dataPath("P_Log_Page2.html")));
}

TEST_F(RunEngineTest, ConfirmedAbortDuringHashingEndsTheRunAborted) {
    TestTree tree({{"a.txt", "a"}, {"b.txt", "b"}});
    makeProfile("P", tree.root());
    TSettings settings(profileKey("P"));
    RecordingProgress progress;
    RunEngine engine(settings, false, &progress, m_env);
    // Answers for the two abort confirmations: the first request is declined, the second accepted.
    ui.queueButton(ButtonNo);
    ui.queueButton(ButtonYes);
    // Each hashing poll asks to abort; the first request is refused through the scripted "No", and
    // the next poll asks again and is confirmed.
    progress.onEvents = [&](const std::string& status) {
        if (status == "Calculating hash values...")
            engine.RequestAbort();
        return false;
    };
    engine.Run();
    // A request after the run has already stopped only shows the "already attempting" message.
    engine.RequestAbort();

    EXPECT_TRUE(engine.Aborted());
    EXPECT_EQ(engine.Outcome(), RunEnd::Aborted);
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"Are you sure you want to abort?", "Are you sure you want to abort?",
                                        "Already attempting to abort. Please be patient."}));
    EXPECT_EQ(progress.statuses.back(), "Aborting...");
    EXPECT_EQ(progress.activity, (std::vector<bool>{true, false}));
    EXPECT_EQ(value("P", "LastResult"), "Aborted");
    // An aborted run stores no results and writes no log, and no review is shown.
    EXPECT_FALSE(fileExists(dataPath("P.txt")));
    EXPECT_FALSE(fileExists(dataPath("P_Log_Page1.html")));
    EXPECT_EQ(reviews, 0);
}

TEST_F(RunEngineTest, AbortInsideALargeFileIsAnsweredThereWhenTheProgressPolls) {
    TestTree tree({{"a.txt", "abc"}});
    const int fd = open(tree.path("large").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // A 64 MiB sparse file whose hashing is long enough to be polled inside it.
    ASSERT_EQ(ftruncate(fd, 64 << 20), 0);
    close(fd);
    makeProfile("P", tree.root(), {{"DisplayLog", "N"}});
    struct PollingProgress : RecordingProgress {
        bool inside = false;
        // Decides whether the engine polls while hashing inside a file; the loop tries both
        // answers.
        bool pollsInsideFiles() const override { return inside; }
    };
    for (const bool inside : {false, true}) {
        PollingProgress progress;
        progress.inside = inside;
        int largePolls = 0; // polls while the large file is at hand: before it, then inside it
        progress.onEvents = [&](const std::string& status) {
            // Stops only at the second poll made while /large is the current file, which exists
            // only when polls inside files are made.
            return status == "Calculating hash values..." && progress.names.back() == "/large" &&
                   ++largePolls == 2;
        };
        TSettings settings(profileKey("P"));
        m_env.hashPlan = [](const std::string&) { return 1u; }; // the polls inside a file are the run's
        RunEngine engine(settings, true, &progress, m_env);
        engine.Run();
        if (!inside) {
            EXPECT_EQ(largePolls, 1); // one poll per file and none inside
            EXPECT_EQ(engine.Outcome(), RunEnd::Finished);
            continue;
        }
        EXPECT_EQ(largePolls, 2);
        EXPECT_EQ(engine.Outcome(), RunEnd::Aborted);
        // The hash stays empty when hashing stops inside the file, not the placeholder used for an
        // unreadable file.
        EXPECT_EQ(engine.FileList()->at("/large").New->Hash, ""); // stopped: no value, not "unreadable"
        EXPECT_EQ(value("P", "LastResult"), "Aborted");
    }
}

TEST_F(RunEngineTest, AbortWhileLogRowsAreWrittenEndsInFailureWithTheNote) {
    TestTree tree({{"a.txt", "a"}, {"b.txt", "b"}});
    makeProfile("P", tree.root(), {{"Eject", "Y"}});
    RecordingProgress progress;
    int polls = 0;
    progress.onEvents = [&](const std::string& status) {
        // The second poll while the log is built stops the run after the first row has been
        // written.
        return status == "Building log file..." && ++polls == 2;
    };
    run("P", true, &progress);
    EXPECT_TRUE(lastAborted);
    // An abort while the log is written counts as a failure, not an abort, and the log ends with a
    // note.
    EXPECT_EQ(value("P", "LastResult"), "Failure");
    const std::string page = logPage("P");
    EXPECT_NE(page.find("/a.txt</td>"), std::string::npos);
    EXPECT_EQ(page.find("/b.txt</td>"), std::string::npos);
    EXPECT_NE(page.find("User Aborted!"), std::string::npos);
    EXPECT_FALSE(fileExists(dataPath("P.txt")));
    // Eject still happens once, with the source folder, even though the run stopped.
    EXPECT_EQ(ejected, std::vector<std::string>{tree.root()});
}

TEST_F(RunEngineTest, AbortDuringTheScanEndsTheRunAborted) {
    TestTree tree({{"a/x", "1"}, {"b/y", "2"}});
    makeProfile("P", tree.root());
    RecordingProgress progress;
    // Stops at the first poll of the scan.
    progress.onEvents = [](const std::string& status) { return status == "Scanning directory..."; };
    run("P", true, &progress);
    EXPECT_TRUE(lastAborted);
    EXPECT_EQ(value("P", "LastResult"), "Aborted");
    // The first name shown is empty, then the source folder, and the scan ends before any
    // subfolder.
    EXPECT_EQ(progress.names, std::vector<std::string>({"", tree.root()})); // stopped after the first folder
    // An unattended run stops without asking for confirmation.
    EXPECT_TRUE(messages().empty());
}

TEST_F(RunEngineTest, GroupRunsMembersInNameOrderAndStopsAfterAnAbortedMember) {
    for (const char* name : {"Alpha", "bravo", "charlie", "delta", "echo"})
        makeProfile(name, "/tmp");
    TSettings group(profileKey("G"));
    group.WriteString("ProfileType", "2");
    group.WriteString("Name0", "charlie");
    group.WriteString("Name1", "echo");
    group.WriteString("name2", "delta"); // not a member: the prefix is case-sensitive
    group.WriteString("Name3", "Alpha");
    group.WriteString("Name7", "bravo");
    group.WriteString("LastResult", "Changes");
    clock.m_now = 1700000100;

    // Members are found under Name<n> values with any numbers, gaps allowed, and are run sorted by
    // name rather than in the order of their numbers.
    std::vector<std::string> ran;
    runProfileEntry(
        group, true,
        [&](TSettings& member, bool unattended) {
            EXPECT_TRUE(unattended);
            ran.push_back(member.KeyName());
            // charlie returns Aborted, so echo, which sorts after it, is never run.
            return member.KeyName() == "charlie" ? RunEnd::Aborted : RunEnd::Finished;
        },
        &ui, &clock);
    EXPECT_EQ(ran, (std::vector<std::string>{"Alpha", "bravo", "charlie"}));
    EXPECT_EQ(group.ReadStringDef("LastResult", "unset"), "unset"); // an empty text reads as missing
    // The group records its run time from the fake clock.
    EXPECT_EQ(group.ReadString("LastRun"), formatDisplayDateTime(localDateTime(1700000100)));
}

TEST_F(RunEngineTest, MissingProfilesAndMembersAreReportedInEveryMode) {
    makeProfile("real", "/tmp");
    TSettings group(profileKey("G"));
    group.WriteString("ProfileType", "2");
    group.WriteString("Name0", "ghost");
    group.WriteString("Name1", "real");
    // A name with ":" is reported as missing like a profile that does not exist.
    group.WriteString("Name2", "bad:name");
    std::vector<std::string> ran;
    const OrdinaryRunner runner = [&](TSettings& member, bool) {
        ran.push_back(member.KeyName());
        return RunEnd::Finished;
    };
    TSettings inner(profileKey("Inner"));
    inner.WriteString("ProfileType", "2");
    inner.WriteString("Name0", "real");
    // The member "inner" finds the group made as "Inner"; a group inside a group is reported and
    // not run.
    group.WriteString("Name3", "inner");
    // The group reports failure because some members could not be run, yet it runs the member that
    // exists.
    EXPECT_FALSE(runProfileEntry(group, true, runner, &ui, &clock));
    EXPECT_EQ(ran, std::vector<std::string>{"real"}); // the inner group is not run as a profile
    EXPECT_EQ(inner.ReadString("LastRun"), "");
    // Looking up a missing member does not create its key.
    EXPECT_FALSE(TSettings(std::string(SettingsRootKey)).SubKeyExists("ghost"));

    TSettings missing(profileKey("nothing"));
    EXPECT_FALSE(runProfileEntry(missing, true, runner, &ui, &clock));
    TSettings odd(profileKey("odd"));
    odd.WriteString("ProfileType", "3");
    // An unknown ProfileType counts as a missing or corrupted profile, in interactive mode as
    // well.
    EXPECT_FALSE(runProfileEntry(odd, false, runner, &ui, &clock));
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "The profile bad:name does not exist, or is corrupted.",
                              "The profile ghost does not exist, or is corrupted.",
                              "The profile Inner is a group and cannot be run as a member of the group G.",
                              "The profile nothing does not exist, or is corrupted.",
                              "The profile odd does not exist, or is corrupted."}));
    EXPECT_EQ(ran.size(), 1u);
    TSettings fine(profileKey("fine"));
    fine.WriteString("ProfileType", "1");
    // A profile with only ProfileType "1" still reaches the runner and succeeds.
    EXPECT_TRUE(runProfileEntry(fine, true, runner, &ui, &clock));
    EXPECT_FALSE(TSettings(std::string(SettingsRootKey)).SubKeyExists("nothing"));
}

TEST_F(RunEngineTest, ScanErrorsAreShownEvenUnattendedAndEndAborted) {
    // A missing folder, an empty source and a mask list with an invalid pattern, each run
    // unattended.
    const std::pair<std::string, std::vector<std::pair<const char*, const char*>>> cases[] = {
        {"/nonexistent-halcyra-folder", {}},
        {"", {}},
        {"/tmp", {{"FileMasks", "*.txt,[ab"}}},
    };
    for (const auto& [source, values] : cases) {
        makeProfile("P", source, values);
        run("P", true);
        EXPECT_EQ(value("P", "LastResult"), "Aborted");
    }
    // Across the three runs the fake clock records exactly one sleep, of 5 seconds.
    EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(5000)});
    const auto texts = messages();
    ASSERT_EQ(texts.size(), 3u);
    // The text starts with the folder with a trailing slash, followed by the system's error text.
    EXPECT_EQ(texts[0].rfind("Error scanning \"/nonexistent-halcyra-folder/\" : ", 0), 0u);
    EXPECT_EQ(texts[1], "Internal errror: There is no directory/file to scan");
    EXPECT_EQ(texts[2], invalidMaskText("[ab")); // the scanner's own text
    // None of these runs reaches the log.
    EXPECT_FALSE(fileExists(dataPath("P_Log_Page1.html")));
}

// The exclusion list cannot be read or written, and the results cannot be replaced once the log is
// written (the eject step, which comes between the two, puts a folder in their place).
class RunFileErrorsTest : public RunEngineTest {
protected:
    void SetUp() override {
        RunEngineTest::SetUp();
        // The directory made at the exclusion file's path makes that file fail both to open and to
        // be created; the eject hook makes a directory at P.txt so the results cannot be saved
        // after the log.
        makeProfile("P", tree.root(), {{"DisplayLog", "N"}, {"Eject", "Y"}});
        std::filesystem::create_directories(dataPath("P_excl.txt"));
        m_env.eject = [this](const std::string&) {
            std::filesystem::create_directories(dataPath("P.txt/inside"));
            return true;
        };
        // The review always reports changed exclusions, so an interactive run also tries to write
        // the exclusion file.
        review = [](CompareList&, KeySet&, bool& changed) {
            changed = true;
            return true;
        };
    }
    // Built when the fixture is constructed, before SetUp, so tree.root() is valid there.
    TestTree tree{{"a.txt", "abc"}};
};

TEST_F(RunFileErrorsTest, UnattendedRunNeverPromptsAndWritesEachErrorAsOneLine) {
    run("P", true);
    EXPECT_TRUE(ui.requests().empty());
    // An unattended run has no review, so it never tries to write the exclusion file and only two
    // errors remain.
    EXPECT_EQ(reviews, 0);
    EXPECT_EQ(value("P", "LastResult"), "Failure");
    EXPECT_EQ(lastOutcome, RunEnd::Failed);
    const std::string lines = errors.str();
    // One line per error: reading the exclusions and saving the results.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    EXPECT_EQ(lines.rfind("Error: Cannot open the exclusion file. Exception raised: ", 0), 0u) << lines;
    EXPECT_NE(lines.find("\nError: The results could not be saved: "), std::string::npos) << lines;
}

TEST_F(RunFileErrorsTest, InteractiveRunShowsEachError) {
    run("P", false);
    const auto texts = messages();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].rfind("Cannot open the exclusion file. Exception raised: ", 0), 0u);
    // The review reported changed exclusions, so the write fails too and adds a third message.
    EXPECT_EQ(texts[1].rfind("Cannot create the exclusion file. Exception raised: ", 0), 0u);
    EXPECT_EQ(texts[2].rfind("The results could not be saved: ", 0), 0u);
    EXPECT_EQ(value("P", "LastResult"), "Failure");
    EXPECT_EQ(errors.str(), "");
}

TEST_F(RunEngineTest, LogThatCannotBeWrittenEndsAbortedAndStoresNothing) {
    TestTree tree({{"a.txt", "abc"}});
    makeProfile("P", tree.root(), {{"Eject", "Y"}});
    // A directory at the first log page's path makes the log unwritable.
    std::filesystem::create_directories(dataPath("P_Log_Page1.html/inside"));
    run("P", true);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].rfind("The log page \"", 0), 0u);
    EXPECT_EQ(value("P", "LastResult"), "Aborted");
    EXPECT_FALSE(fileExists(dataPath("P.txt")));
    // The log fails before the eject step, so nothing is ejected and nothing is stored.
    EXPECT_TRUE(ejected.empty());
}

TEST_F(RunEngineTest, EjectFollowsTheLogAndPrecedesTheStore) {
    TestTree tree({{"a.txt", "abc"}});
    makeProfile("P", tree.root(), {{"Eject", "Y"}});
    // At eject time the log exists and the results do not; the hook reports that the eject failed.
    m_env.eject = [&](const std::string& path) {
        ejected.push_back(path);
        EXPECT_TRUE(fileExists(dataPath("P_Log_Page1.html")));
        EXPECT_FALSE(fileExists(dataPath("P.txt")));
        return false;
    };
    run("P", true);
    EXPECT_EQ(ejected, std::vector<std::string>{tree.root()});
    // A failed eject does not keep the results from being stored.
    EXPECT_NE(results("P").find("/a.txt*3*" + kMd5Abc), std::string::npos);
}

TEST_F(RunEngineTest, EmptiedFolderNeverWipesStoredResultsWithoutReview) {
    TestTree tree({{"a.txt", "abc"}, {"b.txt", "b"}});
    makeProfile("P", tree.root());
    run("P", true);
    const std::string stored = results("P");
    std::filesystem::remove(tree.path("a.txt"));
    std::filesystem::remove(tree.path("b.txt"));

    // An unattended run reports the two deletions but leaves the stored results as they were.
    EXPECT_EQ(run("P", true).Deleted, 2);
    EXPECT_EQ(results("P"), stored);
    EXPECT_EQ(value("P", "LastResult"), "Changes");
    EXPECT_NE(logPage("P").find("Deleted\r\n"), std::string::npos);

    run("P", false); // a person accepts it
    // After an accepted review the results become the stored form of an empty listing.
    EXPECT_EQ(results("P"), "!/:\n");
}

TEST_F(RunEngineTest, SecondRunOfTheSameProfileIsRefusedWhileOneIsInProgress) {
    TestTree tree({{"a.txt", "abc"}});
    makeProfile("P", tree.root());
    RecordingProgress outer, inner;
    bool triedInner = false;
    // At the first hashing poll, a marker is written and the same profile is run again while the
    // outer run still holds its lock.
    outer.onEvents = [&](const std::string& status) {
        if (status == "Calculating hash values..." && !triedInner) {
            triedInner = true;
            TSettings(profileKey("P")).WriteString("LastResult", "marker");
            run("P", true, &inner);
            // The refused run wrote no result, so the marker survives.
            EXPECT_EQ(value("P", "LastResult"), "marker");
        }
        return false;
    };
    run("P", true, &outer);
    EXPECT_TRUE(triedInner);
    // The refused run never switched its progress on.
    EXPECT_TRUE(inner.activity.empty());
    EXPECT_EQ(messages(), std::vector<std::string>{"The profile P is already being run."});
    // The outer run then overwrites the marker with its own result.
    EXPECT_EQ(value("P", "LastResult"), "Changes");
    run("P", true); // the lock is gone with the run
    EXPECT_EQ(value("P", "LastResult"), "No Changes");
}

} // namespace
} // namespace halcyra

namespace halcyra {
namespace {

// The settings store fails while a run writes its bookkeeping.
class RunBookkeepingTest : public RunEngineTest {
protected:
    // A first run stores the baseline, then a.txt gets new contents of the same size, so the next
    // run has one change of contents. The short busy timeout makes waits on a locked database end
    // quickly.
    void SetUp() override {
        RunEngineTest::SetUp();
        makeProfile("P", tree.root(), {{"DisplayLog", "N"}});
        run("P", true);
        writeFile(tree.path("a.txt"), "abd");
        m_quick.busyTimeoutMs = 20;
    }
    // The settings database, which lives under the config folder set in RunEngineTest::SetUp.
    std::string db() const { return m_home.root() + "config/Halcyra/registry.db"; }

    TestTree tree{{"a.txt", "abc"}};
    // These options take effect only inside a ScopedStoreOptions scope.
    RegistryStore::Options m_quick;
};

TEST_F(RunBookkeepingTest, RunThatCannotRecordItsStartStoresNothingAndSaysWhy) {
    const std::string stored = results("P");
    const std::string reason =
        "The settings database \"" + db() + "\" could not be written: database is locked";
    {
        testing::ScopedStoreOptions options(m_quick);
        // With the database held for writing, the run cannot record its start and stops before
        // scanning.
        testing::HeldLock lock(db(), testing::HeldLock::Writer); // another process in a long write
        run("P", true);
        EXPECT_EQ(errors.str(), "Error: The run of the profile P could not be recorded: " + reason + "\n");
        EXPECT_EQ(lastOutcome, RunEnd::Failed);
        // The interactive run shows the same reason in a message box instead of the error stream.
        run("P", false);
        EXPECT_EQ(messages(),
                  std::vector<std::string>{"The run of the profile P could not be recorded: " + reason});
    }
    EXPECT_EQ(results("P"), stored);
    EXPECT_EQ(value("P", "LastResult"), "Changes"); // the previous run's
    EXPECT_EQ(run("P", true).ContentsChanged, 1);   // so the change is still reported
}

TEST_F(RunBookkeepingTest, FinalResultThatCannotBeWrittenFailsTheRun) {
    m_quick.writeFault = testing::failFromWrite(3); // LastRun and "Aborted" are written, the result is not
    {
        testing::ScopedStoreOptions options(m_quick);
        run("P", true);
    }
    EXPECT_EQ(lastOutcome, RunEnd::Failed);
    // The outcome is Failed and one line names the write error.
    EXPECT_EQ(errors.str(),
              "Error: The run of the profile P could not be recorded: The settings database \"" + db() +
                  "\" could not be written: disk I/O error\n");
    EXPECT_EQ(value("P", "LastResult"), "Aborted");
    // The log had already been written when the final write failed.
    EXPECT_NE(logPage("P").find("Contents"), std::string::npos); // the log keeps the record of the change
}

TEST_F(RunBookkeepingTest, ProfileDeletedDuringItsRunIsNotMadeAgainAndKeepsNoFiles) {
    const std::string stored = results("P"), page = logPage("P");
    RecordingProgress progress;
    progress.onEvents = [](const std::string& status) {
        // Another process deletes the profile while hashing is under way.
        if (status == "Calculating hash values...")
            TSettings(SettingsRootKey).DeleteSubKey("P"); // another process deletes the profile
        return false;
    };
    run("P", true, &progress);
    EXPECT_EQ(lastOutcome, RunEnd::Failed);
    EXPECT_EQ(errors.str(), "Error: The profile P was deleted while it was being run: nothing was stored.\n");
    EXPECT_FALSE(TSettings(SettingsRootKey).SubKeyExists("P"));
    // Neither the results nor the log of the earlier run is touched.
    EXPECT_EQ(results("P"), stored);
    EXPECT_EQ(logPage("P"), page);

    // Deleted while its log is written, or by another process while its group ran the member before it:
    // whatever the run records afterwards does not make the key again.
    makeProfile("P", tree.root(), {{"DisplayLog", "N"}});
    progress.onEvents = [](const std::string& status) {
        // This time the profile is deleted while the log is being written.
        if (status == "Building log file...")
            TSettings(SettingsRootKey).DeleteSubKey("P");
        return false;
    };
    run("P", true, &progress);
    EXPECT_EQ(lastOutcome, RunEnd::Failed);
    EXPECT_FALSE(TSettings(SettingsRootKey).SubKeyExists("P"));
    makeProfile("P", tree.root(), {{"DisplayLog", "N"}});
    makeProfile("O", tree.root(), {{"DisplayLog", "N"}});
    TSettings group(profileKey("G"));
    group.WriteString("ProfileType", "2");
    group.WriteString("Name0", "O");
    group.WriteString("Name1", "P");
    // The runner deletes P just before running it, as another process would between group members.
    const OrdinaryRunner runner = [this](TSettings& member, bool unattended) {
        if (member.KeyName() == "P")
            TSettings(SettingsRootKey).DeleteSubKey("P");
        RunEngine engine(member, unattended, nullptr, m_env);
        engine.Run();
        return engine.Outcome();
    };
    // The group fails because one member failed; O still runs and keeps its key.
    EXPECT_FALSE(runProfileEntry(group, true, runner, &ui, &clock, &errors));
    EXPECT_FALSE(TSettings(SettingsRootKey).SubKeyExists("P"));
    EXPECT_TRUE(TSettings(SettingsRootKey).SubKeyExists("O"));
}

TEST_F(RunBookkeepingTest, UnreadableStoreIsReportedWithItsReasonNotAsAMissingProfile) {
    testing::ScopedStoreOptions options(m_quick);
    std::vector<std::string> ran;
    const OrdinaryRunner runner = [&](TSettings& member, bool) {
        ran.push_back(member.KeyName());
        return RunEnd::Finished;
    };
    {
        // With the database held exclusively, runProfileEntry cannot read the profile, reports the
        // reason and runs nothing.
        testing::HeldLock lock(db(), testing::HeldLock::Exclusive);
        TSettings settings(profileKey("P"));
        EXPECT_FALSE(runProfileEntry(settings, true, runner, &ui, &clock));
    }
    EXPECT_TRUE(ran.empty());

    // The store is busy while the run reads the profile's folder: the run does not scan "no folder".
    const std::string lastRun = value("P", "LastRun");
    // Shared so the fault stays on while the settings object and engine are built, and is turned
    // off before Run.
    auto busy = std::make_shared<bool>(true);
    m_quick.readFault = [busy] { return *busy; };
    testing::ScopedStoreOptions faulty(m_quick);
    TSettings settings(profileKey("P"));
    RunEngine engine(settings, true, nullptr, m_env);
    *busy = false;
    engine.Run();
    // The run fails with the read error instead of going on.
    EXPECT_EQ(engine.Outcome(), RunEnd::Failed);
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"The profile P could not be read: The settings database \"" + db() +
                                            "\" could not be opened: database is locked",
                                        "The profile P could not be read: The settings database \"" + db() +
                                            "\" could not be read: database is locked"}));
    // The failed run records nothing, not even its time.
    EXPECT_EQ(value("P", "LastRun"), lastRun);
}

TEST_F(RunEngineTest, StoredNameThatBreaksTheNameRuleIsRefusedAndTouchesNoFile) {
    TestTree tree({{"a.txt", "abc"}});
    makeProfile("A", tree.root());
    // A file named as profile A's exclusion file, which must not be touched.
    writeFile(dataPath("A_excl.txt"), "/a.txt\n");
    // Both names break the profile name rule, so each run is refused before it writes anything.
    for (const char* name : {"A_excl", "A_EXCL_DIR"}) {
        makeProfile(name, tree.root());
        run(name, true);
        EXPECT_EQ(lastOutcome, RunEnd::Failed);
        EXPECT_EQ(value(name, "LastRun"), "");
    }
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "The profile A_excl cannot be run: " + profileNameProblem("A_excl"),
                              "The profile A_EXCL_DIR cannot be run: " + profileNameProblem("A_EXCL_DIR")}));
    // A's exclusion file is unchanged, and no file is made for either refused name.
    EXPECT_EQ(readFile(dataPath("A_excl.txt")), "/a.txt\n");
    EXPECT_FALSE(fileExists(dataPath("A_EXCL_DIR.txt")));
    EXPECT_FALSE(fileExists(dataPath("A_excl_Log_Page1.html")));
}

// Records the calls of the scanning and hashing phases in order, and asks to stop at the `abortAt`-th poll
// of hashing, or with a negative value at the `-abortAt`-th poll of the scan (0: never); `onScanPoll` is
// called at each poll of the scan.
struct HashingCalls : RunProgress {
    // Each status sets both flags, so only calls made while scanning or hashing are recorded.
    void setStatus(std::string_view text) override {
        scanning = text == "Scanning directory...";
        hashing = text == "Calculating hash values...";
    }
    void setFileName(std::string_view name) override { record("name " + std::string(name)); }
    void setFilePosition(int position) override { record("position " + std::to_string(position)); }
    bool processEvents() override {
        record("poll");
        if (scanning && onScanPoll)
            onScanPoll();
        // Hashing polls count up from 1 and scan polls down from -1, so abortAt 0 matches neither;
        // e.g. abortAt -3 stops at the third scan poll.
        return (hashing && ++polls == abortAt) || (scanning && --scanPolls == abortAt);
    }
    void record(std::string call) {
        if (scanning || hashing)
            calls.push_back(std::move(call));
    }
    bool scanning = false;
    bool hashing = false;
    int polls = 0;
    int scanPolls = 0;
    int abortAt = 0;
    std::function<void()> onScanPoll;
    std::vector<std::string> calls;
};

// Counts the reads of file contents and lets the run's thread wait for the first; on a rotational disk every
// third read without waiting finds its file not in the page cache.
class WatchedReads : public halcyra::testing::ColdEveryThird {
public:
    // Counts only successful reads and wakes waiters once the lock is released.
    ssize_t read(int fd, std::uint8_t* buffer, std::size_t size, bool noWait) override {
        const ssize_t got = ColdEveryThird::read(fd, buffer, size, noWait);
        if (got >= 0) {
            {
                const std::lock_guard lock(m_mutex);
                ++m_reads;
            }
            m_read.notify_all();
        }
        return got;
    }
    int reads() {
        const std::lock_guard lock(m_mutex);
        return m_reads;
    }
    // Waits at most 10 seconds for a first read; returns false if none came.
    bool someRead() {
        std::unique_lock lock(m_mutex);
        return m_read.wait_for(lock, std::chrono::seconds(10), [this] { return m_reads > 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_read;
    int m_reads = 0;
};

// The real file system, except that its listings call a folder "ghost" a regular file and end with a regular
// file "phantom" that is not there: whoever looks at them finds a folder, or nothing.
class GhostFileSystem final : public FileSystem {
public:
    // Wraps the real listing, so failure to open a folder comes back unchanged with its error.
    std::unique_ptr<FolderListing> openFolder(const std::string& path, bool followLink, int& error) override {
        std::unique_ptr<FolderListing> listing = FileSystem::real().openFolder(path, followLink, error);
        return listing ? std::make_unique<Listing>(std::move(listing)) : nullptr;
    }

private:
    class Listing final : public FolderListing {
    public:
        explicit Listing(std::unique_ptr<FolderListing> real) : m_real(std::move(real)) {}
        bool next(FolderEntry& entry) override {
            if (m_real->next(entry)) {
                if (entry.name == "ghost")
                    entry = {entry.name, FolderEntryKind::File, true};
                return true;
            }
            // The phantom entry is added once, after the real listing ends without an error.
            if (m_phantom || m_real->error() != 0)
                return false;
            m_phantom = true;
            entry = {"phantom", FolderEntryKind::File, true};
            return true;
        }
        // Gives no facts for the phantom, and the real facts otherwise.
        bool fileFacts(FileFacts& facts) override { return !m_phantom && m_real->fileFacts(facts); }
        int error() const override { return m_real->error(); }
        void endPass() override { m_real->endPass(); }
        // Subfolders are wrapped too, so every level lists ghost entries and ends with a phantom.
        std::unique_ptr<FolderListing> openSubFolder(std::string_view name, int& error) override {
            std::unique_ptr<FolderListing> listing = m_real->openSubFolder(name, error);
            return listing ? std::make_unique<Listing>(std::move(listing)) : nullptr;
        }

    private:
        std::unique_ptr<FolderListing> m_real;
        bool m_phantom = false;
    };
};

TEST_F(RunEngineTest, HashingOnSeveralThreadsStoresLogsAndAbortsAsOneThreadDoes) {
    TestTree tree;
    // Builds a random tree and returns the names of its entries.
    const std::vector<std::string> names = halcyra::testing::buildRandomTree(tree.root(), 5, 300);
    ASSERT_EQ(mkdir(tree.path("a/ghost").c_str(), 0755), 0);
    // A real folder with a file inside, which the listings present as a regular file.
    writeFile(tree.path("a/ghost/inside"), "x");
    GhostFileSystem ghosts; // files that are gone, or folders, when they are looked at
    m_env.fileSystem = &ghosts;
    makeProfile("P", tree.root(), {{"DisplayLog", "N"}});
    // The baseline is made on one thread.
    m_env.hashPlan = [](const std::string&) { return 1u; };
    run("P", true);
    const std::string baseline = results("P");
    // New contents, a vanished file, a file that became a FIFO.
    for (std::size_t i = 0; i < names.size(); i += 7) {
        struct stat st {};
        if (lstat(tree.path(names[i]).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            writeFile(tree.path(names[i]), "changed " + std::to_string(i));
    }
    std::filesystem::remove(tree.path(names[3]));
    std::filesystem::remove(tree.path(names[5]));
    // names[5] becomes a FIFO, which is listed but is not a regular file.
    ASSERT_EQ(mkfifo(tree.path(names[5]).c_str(), 0644), 0);

    // Per plan: calls, stored bytes, hashes. One thread hashes after the scan; several hash while it goes on.
    std::map<std::string, std::vector<std::string>> seen;
    halcyra::testing::Watchdog watchdog(std::chrono::seconds(30));
    for (const auto& [label, threads, rotational] :
         {std::tuple("1", 1u, false), std::tuple("2", 2u, false), std::tuple("8", 8u, false),
          std::tuple("8 rotational", 8u, true)}) {
        // A run to the end, a stop at the 120th hashing poll and a stop at the third scan poll.
        for (const int abortAt : {0, 120, -3}) {
            WatchedReads reads;
            m_env.hashPlan = [plan = HashPlan(threads, rotational, &reads)](const std::string&) {
                return plan;
            };
            // Each run starts from the same stored baseline, so all runs compare against the same
            // state.
            writeFile(dataPath("P.txt"), baseline);
            HashingCalls progress;
            progress.abortAt = abortAt;
            bool waited = false;
            // On one thread no contents are read during the scan; on several, the first scan poll
            // waits until at least one file has been read.
            progress.onScanPoll = [&, threads = threads] {
                if (threads == 1) {
                    EXPECT_EQ(reads.reads(), 0);
                } else if (!std::exchange(waited, true)) {
                    EXPECT_TRUE(reads.someRead()) << "no file read while the scan went on";
                }
            };
            TSettings settings(profileKey("P"));
            RunEngine engine(settings, true, &progress, m_env);
            // The watchdog fails the test if a run does not end within the time given.
            watchdog.bound("the run on " + std::string(label) + " threads did not end",
                           [&engine] { engine.Run(); });
            EXPECT_EQ(engine.Outcome(), abortAt == 0 ? RunEnd::Finished : RunEnd::Aborted);
            // Only the run stopped at the third scan poll ends with the counter at -3.
            EXPECT_EQ(progress.scanPolls < -3, abortAt >= 0); // the tree has more than three folders
            std::vector<std::string>& out = seen[label];
            out.insert(out.end(), progress.calls.begin(), progress.calls.end());
            // Aborted runs add an empty text in place of the log.
            out.insert(out.end(), {results("P"), abortAt == 0 ? logPage("P") : ""});
            for (const auto& [key, entry] : *engine.FileList())
                out.push_back(key + " " +
                              (entry.New ? entry.New->Hash + std::to_string(entry.New->Size) : "-"));
        }
    }
    // The one-thread runs polled more than 300 times, and at least one recorded text mentions
    // "Cannot read".
    EXPECT_GT(std::count(seen["1"].begin(), seen["1"].end(), "poll"), 300);
    EXPECT_TRUE(std::any_of(seen["1"].begin(), seen["1"].end(), [](const std::string& text) {
        return text.find("Cannot read") != std::string::npos;
    }));
    for (const char* plan : {"2", "8", "8 rotational"})
        EXPECT_EQ(seen[plan], seen["1"]) << plan;
    // The phantom file and the ghost folder never reach the stored results.
    EXPECT_EQ(baseline.find("phantom"), std::string::npos);
    EXPECT_EQ(baseline.find("ghost"), std::string::npos);
}

} // namespace
} // namespace halcyra
