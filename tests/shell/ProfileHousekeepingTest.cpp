/*
 * Tests the profile rename, copy, export and import commands, and the recovery of interrupted
 * housekeeping that runs at the next start. Each test writes profiles into the settings store and
 * files into the data folder, queues answers on a scripted UI, and runs one command through a
 * ProfileHousekeeping that the fixture builds. It then checks store values, file contents and the
 * messages shown. The fault tests inject store read and write failures through scoped store
 * options, and stop commands at journal steps through the global step hook inside forked children.
 * They compare text snapshots of the store and the folder taken before and after. Any test that
 * sets the step hook must set it back to nullptr.
 */
#include "HousekeepingTestSupport.h"

#include "base/IOStream.h"
#include "base/Paths.h"
#include "detection/FileSettings.h"
#include "detection/HousekeepingJournal.h"
#include "detection/Log.h"
#include "detection/ProfileRunLock.h"
#include "platform/RegistryStore.h"
#include "scheduling/ScheduleLookups.h"
#include "shell/ProfileHousekeeping.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace halcyra;

namespace {

using Texts = std::vector<std::string>;

// Reads the whole file as bytes. A missing or unreadable file gives an empty string, so contents
// can be compared without checking first that the file exists.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// std::filesystem::exists follows links, so a link whose target is gone counts as absent.
bool there(const std::string& path) {
    return std::filesystem::exists(path);
}

// The log page file name for a profile and page number, or an empty string when the log has no
// name for it.
std::string page(const std::string& profile, int number) {
    return TLog::LogFileName(profile, number).value_or("");
}

// Adds builders and readers to the shared housekeeping fixture, which owns root, ui, calls and the
// temporary home.
class ProfileHousekeepingTest : public test::HousekeepingTest {
protected:
    // Builds a fresh command on each call over the fixture's root and ui. The callback it receives
    // records "schedule <profile>|<extra>" in calls, so tests can see which profile's schedule the
    // command opened.
    ProfileHousekeeping housekeeping() {
        return ProfileHousekeeping(root, ui, [this](std::string_view profile, std::string_view extra) {
            calls.push_back("schedule " + std::string(profile) + "|" + std::string(extra));
        });
    }
    std::string value(const std::string& profile, const std::string& name) {
        return TSettings(key(profile)).ReadStringDef(name, "<none>");
    }
    // Makes a profile of type 2, whose values the rename treats as member names, and writes each
    // pair as value name and member.
    void addGroup(const std::string& name, const std::vector<std::pair<std::string, std::string>>& members) {
        addProfile(name, 2);
        TSettings group(key(name));
        for (const auto& [valueName, member] : members)
            group.WriteString(valueName, member);
    }
    // Lies in the home root and not the data folder, because export refuses to save into the data
    // folder (see the export test).
    std::string archive(const std::string& name) const { return home.root() + "/" + name + ".hcs"; }
    void exportProfile(const std::string& name, const std::string& file) {
        std::string error;
        ASSERT_TRUE(TFileSettings::ExportProfile(name, file, error)) << error;
    }
};

// Docs has its own key, files, three log pages and a schedule. It is renamed over the files that
// an earlier Papers left behind.
TEST_F(ProfileHousekeepingTest, RenameMovesKeyGroupMembersFilesAndLogsAndOpensTheSchedule) {
    addProfile("Docs", 1);
    TSettings(key("Docs")).WriteString("Folder", "/srv/docs");
    // G1 shows how matching works. "docs" matches in any letter case and is replaced. "Other"
    // stays. The value named "name2" keeps "Docs", so only values named exactly like Name0 count
    // as members.
    addGroup("G1", {{"Name0", "docs"}, {"Name1", "Other"}, {"name2", "Docs"}});
    addGroup("G2", {{"Name0", "DOCS"}});
    addProfile("T", 3); // no group: its values are no members
    TSettings(key("T")).WriteString("Name0", "Docs");
    test::writeText(TFileSettings::ResultsFileName("Docs"), "results");
    test::writeText(TFileSettings::ExclusionFileName("Docs"), "excl");
    // Left by a profile "Papers" deleted earlier with its files kept.
    test::writeText(TFileSettings::ResultsFileName("Papers"), "stale");
    test::writeText(TFileSettings::ExclusionDirFileName("Papers"), "stale");
    for (int n = 1; n <= 4; ++n)
        test::writeText(page("Papers", n), "stale");
    for (int n = 1; n <= 3; ++n)
        test::writeText(page("Docs", n), "page " + std::to_string(n));
    schedule("Docs task", "Docs");

    // Spaces around the typed name are trimmed, so the new profile is "Papers".
    ui.queueText("  Papers ");
    EXPECT_TRUE(housekeeping().aRenameExecute({"Docs"}));
    EXPECT_FALSE(exists("Docs"));
    EXPECT_EQ(value("Papers", "Folder"), "/srv/docs");
    EXPECT_EQ(value("G1", "Name0"), "Papers");
    EXPECT_EQ(value("G1", "Name1"), "Other");
    EXPECT_EQ(value("G1", "name2"), "Docs");
    EXPECT_EQ(value("G2", "Name0"), "Papers");
    EXPECT_EQ(value("T", "Name0"), "Docs");
    EXPECT_EQ(readText(TFileSettings::ResultsFileName("Papers")), "results");
    EXPECT_EQ(readText(TFileSettings::ExclusionFileName("Papers")), "excl");
    EXPECT_FALSE(there(TFileSettings::ExclusionDirFileName("Papers")));
    EXPECT_FALSE(there(TFileSettings::ResultsFileName("Docs")));
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(readText(page("Papers", n)), "page " + std::to_string(n));
        EXPECT_FALSE(there(page("Docs", n)));
    }
    EXPECT_FALSE(there(page("Papers", 4)));
    // The only message is the schedule note, and it gives both the old and the new name.
    EXPECT_EQ(messages(),
              (Texts{"This profile has a schedule. The schedule is currently configured to run using the "
                     "old profile name (Docs). Please now edit the schedule to use the new profile name "
                     "(Papers) or delete the schedule."}));
    // The schedule callback receives the old name and an empty extra.
    EXPECT_EQ(calls, Texts{"schedule Docs|"});

    // A task shared with other profiles gets its own note.
    addProfile("Mail", 1);
    // One task that runs both profiles makes Mail's schedule shared, which brings up the other
    // note.
    schedule("Both", "Papers Mail");
    ui.queueText("Post");
    calls.clear();
    EXPECT_TRUE(housekeeping().aRenameExecute({"Mail"}));
    EXPECT_EQ(messages().back(),
              "The profiles scheduled task is shared with other profiles. Please now edit the "
              "schedule to use the new profile name (Post) or delete the schedule.");
    // The callback again receives the old name.
    EXPECT_EQ(calls, Texts{"schedule Mail|"});
}

TEST_F(ProfileHousekeepingTest, RenameThatCannotMoveTheKeyChangesNothing) {
    addProfile("Docs", 1);
    addGroup("G", {{"Name0", "Docs"}});
    test::writeText(TFileSettings::ResultsFileName("Docs"), "results");

    ui.queueText("DOCS"); // letter case alone names the same profile
    // Cancel answers the request that follows the clash message, so the command ends and returns
    // false.
    ui.queueButton(ButtonCancel);
    EXPECT_FALSE(housekeeping().aRenameExecute({"Docs"}));
    EXPECT_EQ(messages(), Texts{"A profile with that name already exists. Please use another name."});

    // The source's lock, and the new name's: a run of a profile of that name may still write its files.
    for (const std::string held : {"Docs", "New"}) {
        // Holds the run lock the way a running profile would, for as long as this loop iteration
        // lasts.
        ProfileRunLock run;
        std::string error;
        ASSERT_EQ(run.acquire(held, error), ProfileRunLock::Outcome::Acquired);
        const std::string busy = "The profile " + held + " is already being run.";
        ui.queueText("New");
        // Rename and copy both refuse a held name, whether it is the source or the target, with
        // the same busy message.
        EXPECT_FALSE(housekeeping().aRenameExecute({"Docs"}));
        EXPECT_EQ(messages().back(), busy);
        ui.queueText("New");
        EXPECT_FALSE(housekeeping().aCopyExecute({"Docs"}));
        EXPECT_EQ(messages().back(), busy);
        // Only a held source lock matters to deletion. After Yes, the command reports the busy
        // profile and still returns true.
        if (held == "Docs") {
            ui.queueButton(ButtonYes);
            EXPECT_TRUE(commands().DeleteProfiles({"Docs"}));
            EXPECT_EQ(messages().back(), busy);
        }
    }
    {
        // With writes faulted from failFromWrite(3), rename and copy return true but report
        // failure. The checks after this block show that Docs is unchanged and that neither New
        // nor Copy was made.
        RegistryStore::Options faulty = RegistryStore::defaultOptions();
        faulty.writeFault = halcyra::testing::failFromWrite(3);
        // The fault lasts only while options is in scope, so the store behaves normally again
        // after the block.
        halcyra::testing::ScopedStoreOptions options(faulty);
        ui.queueText("New");
        EXPECT_TRUE(housekeeping().aRenameExecute({"Docs"}));
        EXPECT_EQ(messages().back(), "Sorry, the profile could not be renamed!");
        ui.queueText("Copy");
        EXPECT_TRUE(housekeeping().aCopyExecute({"Docs"}));
        EXPECT_EQ(messages().back(), "Sorry, the profile could not be copied!");
    }
    EXPECT_TRUE(exists("Docs"));
    EXPECT_FALSE(exists("New"));
    EXPECT_FALSE(exists("Copy"));
    // A profile of the new name that another program makes meanwhile is never overwritten.
    HousekeepingJournal::stepHook() = [this] {
        for (const char* late : {"Late", "Later"})
            if (!exists(late))
                addProfile(late, 2);
    };
    ui.queueText("Late");
    EXPECT_TRUE(housekeeping().aRenameExecute({"Docs"}));
    EXPECT_EQ(messages().back(), "Sorry, the profile could not be renamed!");
    // Later is removed so that the copy's own name check passes. The hook then makes Later again
    // in the middle of the copy.
    root.DeleteSubKey("Later");
    ui.queueText("Later");
    EXPECT_TRUE(housekeeping().aCopyExecute({"Docs"}));
    EXPECT_EQ(messages().back(), "Sorry, the profile could not be copied!");
    // The hook is global, so it is cleared before any later command runs.
    HousekeepingJournal::stepHook() = nullptr;
    // Later still has the type 2 the hook gave it, so the copy did not write over it.
    EXPECT_EQ(value("Later", "ProfileType"), "2");
    EXPECT_EQ(value("G", "Name0"), "Docs");
    EXPECT_TRUE(there(TFileSettings::ResultsFileName("Docs")));
    EXPECT_FALSE(there(TFileSettings::ResultsFileName("New")));

    // The source's files that cannot be renamed are reported one by one and stay.
    test::writeText(TFileSettings::ExclusionFileName("Docs"), "e");
    // A non-empty folder at Moved's exclusion file name stops that one file from moving. The
    // results file still moves, and the exclusion file stays under Docs.
    std::filesystem::create_directories(TFileSettings::ExclusionFileName("Moved") + "/busy");
    ui.queueText("Moved");
    EXPECT_TRUE(housekeeping().aRenameExecute({"Docs"}));
    EXPECT_EQ(messages().back(), "Sorry, the old file exceptions file list could not be renamed!");
    EXPECT_EQ(readText(TFileSettings::ResultsFileName("Moved")), "results");
    EXPECT_EQ(readText(TFileSettings::ExclusionFileName("Docs")), "e");
}

// Docs has run state, a group membership, a schedule and files. Twin already has stale files of
// its own.
TEST_F(ProfileHousekeepingTest, CopyEqualsItsSourceOverStaleFiles) {
    addProfile("Docs", 1);
    TSettings docs(key("Docs"));
    docs.WriteString("LastRun", "2024-05-01 08:30");
    docs.WriteString("LastResult", "Changes");
    docs.WriteString("Folder", "/srv/docs");
    addGroup("G", {{"Name0", "Docs"}});
    schedule("Docs task", "Docs");
    test::writeText(TFileSettings::ResultsFileName("Docs"), "results");
    test::writeText(TFileSettings::ExclusionDirFileName("Docs"), "dirs");
    test::writeText(page("Docs", 1), "log");
    // Twin's stale results are overwritten. Its exclusion file and log page are removed, because
    // Docs has no exclusion file to copy and log pages are not copied.
    test::writeText(TFileSettings::ResultsFileName("Twin"), "stale results");
    test::writeText(TFileSettings::ExclusionFileName("Twin"), "stale");
    test::writeText(page("Twin", 1), "stale");

    ui.queueText("Twin");
    EXPECT_TRUE(housekeeping().aCopyExecute({"Docs"}));
    // gtest evaluates the streamed front() only when the check fails, and then there is a message
    // to show.
    EXPECT_TRUE(messages().empty()) << messages().front();
    EXPECT_EQ(value("Twin", "Folder"), "/srv/docs");
    EXPECT_EQ(value("Twin", "LastRun"), "<none>");
    EXPECT_EQ(value("Twin", "LastResult"), "<none>");
    EXPECT_EQ(value("Docs", "LastResult"), "Changes");
    EXPECT_EQ(readText(TFileSettings::ResultsFileName("Twin")), "results");
    EXPECT_EQ(readText(TFileSettings::ExclusionDirFileName("Twin")), "dirs");
    EXPECT_FALSE(there(TFileSettings::ExclusionFileName("Twin")));
    EXPECT_FALSE(there(page("Twin", 1)));
    EXPECT_TRUE(there(page("Docs", 1)));
    bool shared = false;
    // The copy gets no schedule. The shared flag is only an out parameter of this call.
    EXPECT_FALSE(IsProfileScheduled("Twin", shared));
    // Groups keep naming only the source, and no member entry is added for the copy.
    EXPECT_EQ(value("G", "Name0"), "Docs");
    EXPECT_EQ(TSettings(key("G")).ReadStringDef("Name1", "<none>"), "<none>");
}

TEST_F(ProfileHousekeepingTest, CopyThatCannotReadOrWriteAFileWholeKeepsWhatIsThere) {
    addProfile("Docs", 1);
    // This file is larger than the 50000-byte limit the child sets below, so there it cannot be
    // written whole.
    test::writeText(TFileSettings::ExclusionFileName("Docs"), std::string(100000, 'e'));
    test::writeText(TFileSettings::ResultsFileName("Twin"), "stale");
    test::writeText(TFileSettings::ExclusionFileName("Twin"), "stale");
    // Opens, but no byte of it can be read.
    std::filesystem::create_symlink("/proc/self/mem", TFileSettings::ResultsFileName("Docs"));
    ASSERT_EQ(::mkfifo(TFileSettings::ExclusionDirFileName("Docs").c_str(), 0600), 0); // no file to copy
    // Lists data folder entries with ".copy" in their name, the form the copy temporaries take.
    // Every failure must leave none behind.
    const auto leftovers = [] {
        Texts names;
        for (const auto& entry : std::filesystem::directory_iterator(dataFolder()))
            if (entry.path().filename().string().find(".copy") != std::string::npos)
                names.push_back(entry.path().filename().string());
        return names;
    };

    ui.queueText("Twin");
    EXPECT_TRUE(housekeeping().aCopyExecute({"Docs"}));
    // Failures are reported per file, results first. The exclusion file between them copies fine.
    EXPECT_EQ(messages(), (Texts{"Sorry, the old results file list could not be copied!",
                                 "Sorry, the old directory exceptions file list could not be copied!"}));
    EXPECT_FALSE(there(TFileSettings::ExclusionDirFileName("Twin")));
    // The failed results copy leaves the stale target untouched, while the readable exclusion file
    // replaces Twin's copy whole.
    EXPECT_EQ(readText(TFileSettings::ResultsFileName("Twin")), "stale");
    EXPECT_EQ(readText(TFileSettings::ExclusionFileName("Twin")), std::string(100000, 'e'));
    EXPECT_EQ(leftovers(), Texts{});

    // A full disk: no file may grow beyond 50000 bytes in this child.
    root.DeleteSubKey("Twin");
    test::writeText(TFileSettings::ExclusionFileName("Twin"), "stale");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit { 50000, 50000 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The child uses its own root and UI and reports back only through its exit status: 0 when
        // the exclusion file failure was shown.
        TSettings ownRoot(SettingsRootKey);
        ScriptedUiServices answers;
        answers.queueText("Twin");
        ProfileHousekeeping(ownRoot, answers, {}).aCopyExecute({"Docs"});
        bool reported = false;
        for (const auto& request : answers.requests())
            reported =
                reported || request.text == "Sorry, the old file exceptions file list could not be copied!";
        ::_exit(reported ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Twin's stale exclusion file is intact and no temporary remains, so the partial write was
    // discarded.
    EXPECT_EQ(readText(TFileSettings::ExclusionFileName("Twin")), "stale");
    EXPECT_EQ(leftovers(), Texts{});
}

// A folder that is not empty stands where the copy's results file must go: the command says the file was not
// copied and leaves its journal, which the next start completes once the folder is gone.
TEST_F(ProfileHousekeepingTest, CopyWhoseFileCannotTakeItsPlaceIsCompletedAtTheNextStart) {
    addProfile("Docs", 1);
    test::writeText(TFileSettings::ResultsFileName("Docs"), "results");
    const std::string target = TFileSettings::ResultsFileName("Twin");
    // A folder with content inside cannot be replaced by the copied results file.
    std::filesystem::create_directories(target + "/inside");

    ui.queueText("Twin");
    EXPECT_TRUE(housekeeping().aCopyExecute({"Docs"}));
    EXPECT_EQ(messages(), Texts{"Sorry, the old results file list could not be copied!"});
    // The profile key was made, so the command went ahead without that file and left its journal
    // to finish the rest.
    EXPECT_TRUE(exists("Twin"));
    ScriptedUiServices nextStart;
    recoverInterruptedHousekeeping(nextStart); // the folder is still there
    // Recovery shows one message for the journal it cannot complete yet, and the folder stays.
    EXPECT_EQ(nextStart.requests().size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(target));

    std::filesystem::remove_all(target);
    // Once the folder is gone, the second recovery completes the copy and adds no message.
    recoverInterruptedHousekeeping(nextStart);
    EXPECT_EQ(nextStart.requests().size(), 1u);
    EXPECT_EQ(readText(target), "results");
    EXPECT_EQ(readText(TFileSettings::ResultsFileName("Docs")), "results");
    for (const auto& entry : std::filesystem::directory_iterator(dataFolder()))
        EXPECT_EQ(entry.path().filename().string().find(".copy"), std::string::npos) << entry.path();
}

TEST_F(ProfileHousekeepingTest, ExportAsksPerProfileAndShowsFailures) {
    addProfile("A", 1);
    addProfile("B", 1);
    // nullopt cancels A's save dialog. A is skipped without a message, and the command goes on to
    // B.
    ui.queueText(std::nullopt);
    // B's chosen path lies in the data folder, which export refuses with the error shown below.
    ui.queueText(dataFolder() + "B.hcs");
    housekeeping().aExportProfileExecute({"A", "B"});
    // The requests are two save dialogs and one message box.
    ASSERT_EQ(ui.requests().size(), 3u);
    EXPECT_EQ(ui.requests()[0].title, "Export profile: A");
    // The suggested file name is the profile name with ".hcs" added.
    EXPECT_EQ(ui.requests()[0].initial, "A.hcs");
    EXPECT_EQ(ui.requests()[0].text, "Halcyra settings (*.hcs);;All files (*)");
    EXPECT_EQ(ui.requests()[1].title, "Export profile: B");
    EXPECT_EQ(messages(),
              Texts{"Unable to export the profile \"B\". Error is: A profile file cannot be saved in the "
                    "folder of the program's own files."});
}

TEST_F(ProfileHousekeepingTest, ImportStopsAtCancelAndMarksWhatItImported) {
    // All three are exported, then One and Three are removed, so only Docs clashes on import.
    for (const char* name : {"One", "Docs", "Three"}) {
        addProfile(name, 1);
        TSettings(key(name)).WriteString("Folder", std::string("/srv/") + name);
        exportProfile(name, archive(name));
    }
    root.DeleteSubKey("One");
    root.DeleteSubKey("Three");
    TSettings(key("Docs")).WriteString("Folder", "/mine");
    test::writeText(page("One", 1), "old log");
    test::writeText(home.root() + "/bad.hcs", "not an archive");

    // Several selected files arrive as one text, one path per line.
    ui.queueText(home.root() + "/bad.hcs\n" + archive("One") + "\n" + archive("Docs") + "\n" +
                 archive("Three"));
    // Ok dismisses bad.hcs' error. Cancel answers the question about replacing Docs and stops the
    // whole import, so Three is never imported.
    ui.queueButton(ButtonOk);
    ui.queueButton(ButtonCancel);
    EXPECT_TRUE(housekeeping().aImportProfileExecute());
    EXPECT_EQ(ui.requests().front().title, "Import profiles");
    EXPECT_EQ(messages(),
              (Texts{"Error in profile file: Not a zip archive",
                     "You already have a profile called \"Docs\". Are you sure you want to replace your "
                     "existing profile?"}));
    EXPECT_EQ(value("One", "Folder"), "/srv/One");
    // Each imported profile is marked with LastResult "Imported".
    EXPECT_EQ(value("One", "LastResult"), "Imported");
    EXPECT_FALSE(there(page("One", 1)));
    EXPECT_EQ(value("Docs", "Folder"), "/mine");
    EXPECT_FALSE(exists("Three"));

    // Yes replaces the profile; No skips the file.
    TSettings(key("Docs")).WriteString("LastRun", "2024-05-01 08:30");
    ui.queueText(archive("Docs") + "\n" + archive("One"));
    // Yes replaces Docs. No answers the question for One, which the first import made, and skips
    // that file.
    ui.queueButton(ButtonYes);
    ui.queueButton(ButtonNo);
    EXPECT_TRUE(housekeeping().aImportProfileExecute());
    EXPECT_EQ(value("Docs", "Folder"), "/srv/Docs");
    EXPECT_EQ(value("Docs", "LastRun"), "<none>");
    EXPECT_EQ(value("Docs", "LastResult"), "Imported");

    // A cancelled file dialog ends the command with false.
    ui.queueText(std::nullopt);
    EXPECT_FALSE(housekeeping().aImportProfileExecute());
}

TEST_F(ProfileHousekeepingTest, ImportAsksBeforeReplacingInAnyLetterCaseAndStopsWhenTheListCannotBeRead) {
    addProfile("Docs", 1);
    TSettings(key("Docs")).WriteString("Folder", "/srv/Docs");
    exportProfile("Docs", archive("Docs"));
    root.DeleteSubKey("Docs");
    // The existing profile differs from the archive's only in letter case, and the import still
    // asks before replacing it.
    addProfile("docs", 1);
    TSettings(key("docs")).WriteString("Folder", "/mine");
    test::writeText(TFileSettings::ResultsFileName("docs"), "mine");

    ui.queueText(archive("Docs"));
    ui.queueButton(ButtonNo);
    EXPECT_TRUE(housekeeping().aImportProfileExecute());
    EXPECT_EQ(messages(),
              Texts{"You already have a profile called \"Docs\". Are you sure you want to replace "
                    "your existing profile?"});
    Texts names;
    root.GetSubKeyNames(names);
    // No answers the question, so only the lower-case key remains and its settings and files are
    // untouched.
    EXPECT_EQ(names, Texts{"docs"});
    EXPECT_EQ(value("docs", "Folder"), "/mine");
    EXPECT_EQ(readText(TFileSettings::ResultsFileName("docs")), "mine");

    // Without the list nothing may be replaced unasked: the command ends with the store's reason.
    RegistryStore::Options faulty = RegistryStore::defaultOptions();
    // Every store read fails while these options are in scope.
    faulty.readFault = [] { return true; };
    std::string reason;
    {
        halcyra::testing::ScopedStoreOptions options(faulty);
        // A separate store under the same fault captures the lastError text that the command is
        // expected to show.
        std::unique_ptr<RegistryStore> store = RegistryStore::open();
        ASSERT_TRUE(store);
        EXPECT_EQ(store->subKeyNames(root.Key()).status, RegStatus::Error);
        reason = store->lastError();
    }
    {
        halcyra::testing::ScopedStoreOptions options(faulty);
        // The command gets a root built while reads fail, so it cannot read the list of existing
        // profiles.
        TSettings unreadable(SettingsRootKey);
        ui.queueText(archive("Docs") + "\n" + archive("Docs"));
        ProfileHousekeeping(unreadable, ui, {}).aImportProfileExecute();
    }
    // The second listed file adds no message, so the command stops at the first one.
    EXPECT_EQ(messages().back(), "Unable to import profile \"Docs\": " + reason);
    EXPECT_EQ(messages().size(), 2u);
    EXPECT_EQ(value("docs", "Folder"), "/mine");
}

TEST_F(ProfileHousekeepingTest, StartRemovesOnlyTheLeftoversNoLiveCommandHolds) {
    const std::string data = dataFolder();
    // Held's run lock is held by this process, so recovery must keep its file.
    ProfileRunLock held;
    std::string heldError;
    ASSERT_EQ(held.acquire("Held", heldError), ProfileRunLock::Outcome::Acquired);
    // An import folder with content and a copy temporary, neither held, are leftovers that
    // recovery removes.
    std::filesystem::create_directories(data + ".import-abc123/inner");
    test::writeText(data + ".import-abc123/inner/Docs.txt", "big");
    test::writeText(data + "Docs.txt.copyAbC123", "part");
    std::string heldFolder = data + ".export-XXXXXX";
    std::string heldCopy = data + "Docs.txt.copyXXXXXX";
    // The support helpers hold these through open descriptors, as a live command would, so
    // recovery keeps them.
    const int folderLock = createLockedFolder(heldFolder);
    const int copyLock = createLockedFile(heldCopy);
    ASSERT_GE(folderLock, 0);
    ASSERT_GE(copyLock, 0);
    // Never through a link, nor anything not named as a leftover.
    std::filesystem::create_directories(home.root() + "/elsewhere");
    test::writeText(home.root() + "/elsewhere/keep", "keep");
    // A link named like an import leftover but pointing outside must stay, and the files it
    // reaches must stay too.
    std::filesystem::create_directory_symlink(home.root() + "/elsewhere", data + ".import-lnk123");
    // ".copy" without a suffix and ".import-toolong1" do not have the shape of the removed
    // leftovers, whose suffixes are six characters, so they are kept.
    test::writeText(data + "Docs.txt.copy", "keep");
    test::writeText(data + ".import-toolong1", "keep");
    // A journal's temporary and a run lock of a killed command; a run lock that is held stays.
    test::writeText(data + ".journal-0123456789abcdef.tmpAbC123", "profile\tDocs\n");
    test::writeText(data + "Gone_run.lock", "");
    std::filesystem::create_symlink(home.root() + "/elsewhere/keep", data + "Link_run.lock");

    recoverInterruptedHousekeeping(ui);
    EXPECT_EQ(messages(), Texts{});
    EXPECT_FALSE(there(data + ".journal-0123456789abcdef.tmpAbC123"));
    EXPECT_FALSE(there(data + "Gone_run.lock"));
    EXPECT_TRUE(std::filesystem::is_symlink(data + "Link_run.lock"));
    EXPECT_TRUE(there(data + "Held_run.lock"));
    EXPECT_FALSE(there(data + ".import-abc123"));
    EXPECT_FALSE(there(data + "Docs.txt.copyAbC123"));
    EXPECT_TRUE(there(heldFolder));
    EXPECT_TRUE(there(heldCopy));
    EXPECT_TRUE(std::filesystem::is_symlink(data + ".import-lnk123"));
    EXPECT_EQ(readText(home.root() + "/elsewhere/keep"), "keep");
    EXPECT_TRUE(there(data + "Docs.txt.copy"));
    EXPECT_TRUE(there(data + ".import-toolong1"));
    ::close(folderLock);
    ::close(copyLock);
    // Once their holders are gone, the next use of the profile takes them.
    ProfileRunLock next;
    std::string error;
    // The descriptors are closed, so their locks are free, and acquiring a run lock for Docs
    // removes the leftovers that are no longer held.
    ASSERT_EQ(next.acquire("Docs", error), ProfileRunLock::Outcome::Acquired);
    EXPECT_FALSE(there(heldFolder));
    EXPECT_FALSE(there(heldCopy));
}

// A journal is acted on only where it names files of the data folder (relative names, or full names within
// it as journals were once written) and reaches none through a link; any other is reported and kept.
TEST_F(ProfileHousekeepingTest, RecoveryKeepsAndReportsAJournalThatNamesAnythingOutsideTheDataFolder) {
    const std::string data = dataFolder();
    const std::string elsewhere = home.root() + "/elsewhere";
    std::filesystem::create_directories(elsewhere + "/.import-abc123");
    test::writeText(elsewhere + "/keep", "keep");
    std::filesystem::create_directory_symlink(elsewhere, data + ".import-lnk123");
    std::filesystem::create_directories(data + ".import-new123");
    test::writeText(data + ".import-new123/Docs.txt", "new");
    test::writeText(data + "Docs_excl.txt", "keep");
    // lines is the journal body between the profile and end lines. marked says whether the
    // journal's id is stored as committed. acted says whether recovery carries the journal out and
    // deletes it.
    struct Row {
        std::string lines;
        bool marked;
        bool acted;
    };
    // Rows in order: an absolute outside folder, a relative path that climbs out, a data folder
    // file not shaped like a leftover, a removal through "..", a rename through a linked folder,
    // and a rename from outside. The last row uses full data folder names and is the only valid
    // one.
    const std::vector<Row> rows = {
        {"stage\t" + elsewhere, false, false},
        {"stage\t../elsewhere", false, false},
        {"stage\tDocs_excl.txt", false, false}, // no leftover of a command
        {"remove\t../elsewhere/keep", true, false},
        {"rename\t.import-lnk123/keep\tDocs.txt", true, false},
        {"rename\t" + elsewhere + "/.import-abc123/keep\tDocs.txt", true, false},
        {"rename\t" + data + ".import-new123/Docs.txt\t" + data + "Docs.txt\nstage\t" + data +
             ".import-new123",
         true, true},
    };
    std::unique_ptr<RegistryStore> store = RegistryStore::open();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Ids are fifteen zeros followed by the row index, sixteen characters while there are
        // fewer than ten rows.
        const std::string id = "000000000000000" + std::to_string(i);
        test::writeText(data + ".journal-" + id, "profile\tDocs\n" + rows[i].lines + "\nend\n");
        if (rows[i].marked) {
            // A committed mark lets recovery finish the journal's steps. The last row's rename and
            // staging removal are carried out this way.
            ASSERT_EQ(store->createAndSetValue("\\Software\\OrrendaleSoftware\\HalcyraCommittedCommands", id,
                                               REG_SZ, "1"),
                      RegStatus::Ok);
        }
    }
    // The store is released before recovery opens its own.
    store.reset();
    recoverInterruptedHousekeeping(ui);
    // Every journal except the valid one yields exactly one message, and each of those journals
    // stays in place.
    EXPECT_EQ(messages().size(), rows.size() - 1);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(there(data + ".journal-000000000000000" + std::to_string(i)), !rows[i].acted) << i;
    EXPECT_EQ(readText(elsewhere + "/keep"), "keep");
    EXPECT_EQ(readText(data + "Docs_excl.txt"), "keep");
    EXPECT_EQ(readText(data + "Docs.txt"), "new");
    EXPECT_FALSE(there(data + ".import-new123"));
    for (const std::string& text : messages())
        EXPECT_NE(text.find("names a file outside the data folder"), std::string::npos) << text;
}

// Import, rename and copy, each stopped at every file and store step (a forked child that ends there), and
// each run with the store failing from each of its writes and reads on: after the next start's recovery
// the profiles are wholly as before or wholly as after, nothing private is left and the locks are free.
TEST_F(ProfileHousekeepingTest, CommandsSurviveAKillOrAStoreFailureAtEveryStep) {
    using Command = std::function<void(ProfileHousekeeping&, ScriptedUiServices&)>;
    // setUp builds the starting state. run drives the command with its answers. profiles are the
    // names whose locks must be free afterwards, and the first of them is the one recover locks.
    struct Case {
        std::string name;
        std::function<void()> setUp;
        Command run;
        std::vector<std::string> profiles;
    };
    // Tags each file's contents so that a snapshot shows whose file it is.
    const auto withFiles = [](const std::string& name, const std::string& tag) {
        test::writeText(TFileSettings::ResultsFileName(name), "results " + tag);
        test::writeText(TFileSettings::ExclusionFileName(name), "excl " + tag);
        test::writeText(page(name, 1), "log " + tag);
        test::writeText(page(name, 2), "log " + tag);
    };
    // The archive's profile has run where it was made: its last run must not come along.
    addProfile("Docs", 1);
    TSettings(key("Docs")).WriteString("Folder", "/new");
    TSettings(key("Docs")).WriteString("LastRun", "2024-05-01 08:30");
    test::writeText(TFileSettings::ResultsFileName("Docs"), "results new");
    // reset clears only keys and the data folder, so this archive in the home root outlives every
    // reset.
    exportProfile("Docs", archive("Docs"));
    const std::vector<Case> cases = {
        {"import",
         [&] {
             // "docs" clashes in letter case with the archive's "Docs", so the import asks, and
             // Yes replaces it.
             addProfile("docs", 1);
             TSettings(key("docs")).WriteString("Folder", "/old");
             TSettings(key("docs")).WriteString("Stale", "1");
             withFiles("docs", "old");
             test::writeText(TFileSettings::ExclusionDirFileName("docs"), "dirs old");
         },
         [&](ProfileHousekeeping& command, ScriptedUiServices& answers) {
             answers.queueText(archive("Docs"));
             answers.queueButton(ButtonYes);
             command.aImportProfileExecute();
         },
         {"Docs", "docs"}},
        {"rename",
         [&] {
             addProfile("P", 1);
             addGroup("G", {{"Name0", "P"}});
             withFiles("P", "p");
         },
         [&](ProfileHousekeeping& command, ScriptedUiServices& answers) {
             answers.queueText("Q");
             command.aRenameExecute({"P"});
         },
         {"P", "Q"}},
        {"copy",
         [&] {
             addProfile("P", 1);
             TSettings(key("P")).WriteString("LastResult", "Changes");
             withFiles("P", "p");
         },
         [&](ProfileHousekeeping& command, ScriptedUiServices& answers) {
             answers.queueText("C");
             command.aCopyExecute({"P"});
         },
         {"P", "C"}},
    };
    // The store below the root key and every entry of the data folder but the lock files.
    const auto state = [&] {
        std::string out;
        std::unique_ptr<RegistryStore> store = RegistryStore::open();
        // The profiles and the marks of committed commands.
        for (const RegKeySnapshot& snapshot : store->readTree("\\Software\\OrrendaleSoftware").keys) {
            // An empty committed-marks key is skipped, so a store that differs only by having that
            // key still equals the state before.
            if (snapshot.path == "\\HalcyraCommittedCommands" && snapshot.values.empty())
                continue;
            out += "[" + snapshot.path + "]";
            for (const RegValue& item : snapshot.values)
                out += " " + item.name + "=" + item.data;
            out += "\n";
        }
        std::vector<std::string> files;
        // Walks nested staging folders too. Run lock files are left out of the comparison.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dataFolder()))
            if (entry.path().filename().string().find("_run.lock") == std::string::npos)
                files.push_back(entry.path().filename().string() + ":" +
                                (entry.is_regular_file() ? readText(entry.path().string()) : "<folder>"));
        // Directory order is unspecified, so entries are sorted before they are compared.
        std::sort(files.begin(), files.end());
        for (const std::string& file : files)
            out += file + "\n";
        return out;
    };
    // Deletes every profile key and data folder entry, then builds the case's starting state.
    const auto reset = [&](const Case& c) {
        std::vector<std::string> names;
        root.GetSubKeyNames(names);
        for (const std::string& name : names)
            root.DeleteSubKey(name);
        for (const auto& entry : std::filesystem::directory_iterator(dataFolder()))
            std::filesystem::remove_all(entry.path());
        c.setUp();
    };
    // Uses a fresh root and UI each time, so a forked or faulted run shares no settings object
    // with the fixture. It returns the answers so their requests can be inspected.
    const auto runIn = [&](const Case& c) {
        TSettings ownRoot(SettingsRootKey);
        ScriptedUiServices answers;
        ProfileHousekeeping command(ownRoot, answers, {});
        c.run(command, answers);
        return answers;
    };
    // The next start's recovery, or (every other time) the next run of the command's first profile.
    // Two times in three a recovery whose store cannot be read (or written) comes first: it reports each
    // journal it cannot resolve and undoes nothing that was committed.
    const auto recover = [&](const Case& c, int attempt) {
        std::vector<std::string> failures;
        if (attempt % 3 != 2) {
            std::size_t journals = 0;
            for (const auto& entry : std::filesystem::directory_iterator(dataFolder()))
                journals += entry.path().filename().string().rfind(".journal-", 0) == 0;
            RegistryStore::Options faulty = RegistryStore::defaultOptions();
            (attempt % 3 == 0 ? faulty.readFault : faulty.writeFault) = [] { return true; };
            halcyra::testing::ScopedStoreOptions options(faulty);
            HousekeepingJournal::recoverAll(failures);
            // With reads failing, every journal must come back as a failure. The list is cleared
            // so the next check sees only the second pass.
            EXPECT_TRUE(attempt % 3 != 0 || failures.size() == journals) << c.name << " " << attempt;
            failures.clear();
        }
        if (attempt % 2 == 0) {
            HousekeepingJournal::recoverAll(failures);
        } else {
            std::string name = c.profiles.front(); // in other letter case
            for (char& letter : name)
                letter = std::islower(letter) ? std::toupper(letter) : std::tolower(letter);
            ProfileRunLock next;
            std::string error;
            if (next.acquire(name, error) != ProfileRunLock::Outcome::Acquired)
                failures.push_back(error);
        }
        // The second pass must resolve everything, whether through recoverAll or through the lock
        // acquired in the other letter case.
        EXPECT_EQ(failures, std::vector<std::string>{}) << c.name << " " << attempt;
        for (const std::string& profile : c.profiles) {
            ProfileRunLock free;
            std::string error;
            EXPECT_EQ(free.acquire(profile, error, false), ProfileRunLock::Outcome::Acquired) << error;
        }
    };
    for (const Case& c : cases) {
        reset(c);
        // The full run must change the state and must leave no LastRun anywhere, not even the one
        // carried in the archive.
        const std::string before = state();
        runIn(c);
        const std::string after = state();
        EXPECT_NE(after, before) << c.name;
        EXPECT_EQ(after.find("LastRun"), std::string::npos) << after;

        // stopAt counts hook calls. The loop ends at the first stopAt that the child gets past,
        // that is, when the command has finished.
        int stopAt = 1;
        for (;; ++stopAt) {
            reset(c);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // The hook is copied into std::function, and the shared counter lets each copy
                // increment the same count.
                auto steps = std::make_shared<int>(0);
                HousekeepingJournal::stepHook() = [steps, stopAt] {
                    if (++*steps == stopAt)
                        ::_exit(9);
                };
                runIn(c);
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            // The child must exit normally, with 9 at the stop or 0 at the end, so a crash fails
            // the test.
            ASSERT_TRUE(WIFEXITED(status));
            recover(c, stopAt);
            const std::string recovered = state();
            // After recovery the state is wholly before or wholly after, never in between.
            EXPECT_TRUE(recovered == before || recovered == after)
                << c.name << " stopped at step " << stopAt << ":\n"
                << recovered;
            if (WEXITSTATUS(status) == 0)
                break;
        }
        // The command must have passed more than eight hooked steps, so the loop reached real stop
        // points.
        EXPECT_GT(stopAt, 8) << c.name;

        // Writes failing from one on or once, reads failing from one on or once.
        for (const int mode : {0, 1, 2, 3}) {
            const bool reads = mode >= 2;
            for (int failAt = 1;; ++failAt) {
                reset(c);
                ScriptedUiServices answers;
                auto count = std::make_shared<int>(0);
                {
                    RegistryStore::Options faulty = RegistryStore::defaultOptions();
                    (reads ? faulty.readFault : faulty.writeFault) = [count, failAt, mode] {
                        // Odd modes fail only the failAt-th call, and even modes fail every call
                        // from failAt on. For example, with failAt 3 in mode 1, calls 1 and 2
                        // pass, 3 fails, and 4 onward pass.
                        return mode % 2 == 1 ? ++*count == failAt : ++*count >= failAt;
                    };
                    halcyra::testing::ScopedStoreOptions options(faulty);
                    answers = runIn(c);
                }
                // Any message box other than the replace question counts as the command reporting
                // the fault.
                const bool reported = std::any_of(
                    answers.requests().begin(), answers.requests().end(), [](const auto& request) {
                        return request.kind == ScriptedUiServices::RequestKind::MessageBox &&
                               request.text.rfind("You already have", 0) != 0;
                    });
                // Attempt 0 runs a read-faulted recovery first and then a plain recoverAll.
                recover(c, 0);
                const std::string recovered = state();
                // A count below failAt means no call reached the fault, so larger failAt values
                // would not fail either and the loop stops.
                if (*count < failAt)
                    break; // the store never failed
                EXPECT_TRUE(recovered == before || recovered == after)
                    << c.name << " mode " << mode << " " << failAt << ":\n"
                    << recovered;
                // A single failed read may be one the command could do without.
                EXPECT_TRUE(reported || (mode == 3 && recovered == after))
                    << c.name << " mode " << mode << " " << failAt;
            }
        }
    }
}

} // namespace
