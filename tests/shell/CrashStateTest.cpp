// Import, rename, copy and a run that stores new results, each recorded by strace and replayed as a power cut
// at every step would leave the files (CrashModel.h). On each state the program's recovery runs as at the
// next start or the next use of the profile; then the profiles must be wholly as before or wholly as after
// (keys and data files together), the settings database must pass its integrity check and nothing private
// may be left.
#include "CrashModel.h"

#include "../platform/TestHome.h"
#include "base/AsciiCase.h"
#include "base/IOStream.h"
#include "base/Paths.h"
#include "detection/FileSettings.h"
#include "detection/HousekeepingJournal.h"
#include "detection/Log.h"
#include "detection/ProfileRunLock.h"
#include "platform/RegistryStore.h"
#include "settings/Settings.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>

using namespace halcyra;
namespace fs = std::filesystem;
namespace crash = halcyra::test::crash;

namespace {

// Journals and their temporaries, staging folders and copy temporaries.
bool isPrivate(const std::string& name) {
    const std::size_t copy = name.rfind(".copy");
    return name.starts_with(".journal-") || name.starts_with(".import-") || name.starts_with(".export-") ||
           (copy != std::string::npos && hasRandomSuffix(name, name.substr(0, copy + 5)));
}

// The temporary of an atomic write, which the next write of its file removes.
bool isAtomicTemporary(const std::string& name) {
    const std::size_t tmp = name.rfind(".tmp");
    return tmp != std::string::npos && hasRandomSuffix(name, name.substr(0, tmp + 4));
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a user has of the profiles: every key and value under the vendor key (the profiles and the marks of
// committed commands, unless there are none), and every entry of the data folder but the run locks, the
// private entries and the temporaries of atomic writes.
using Snapshot = std::map<std::string, std::string>;

Snapshot snapshot() {
    Snapshot out;
    std::string error;
    std::unique_ptr<RegistryStore> store = RegistryStore::open(&error);
    if (!store)
        return {{"<store>", error}};
    for (const RegKeySnapshot& key : store->readTree("\\Software\\OrrendaleSoftware").keys) {
        if (key.path == "\\HalcyraCommittedCommands" && key.values.empty())
            continue;
        out["[" + key.path + "]"] = "";
        for (const RegValue& value : key.values)
            out["[" + key.path + "] " + value.name] = value.data;
    }
    const std::string data = dataFolder();
    for (auto entry = fs::recursive_directory_iterator(data); entry != fs::recursive_directory_iterator();
         ++entry) {
        const std::string name = entry->path().string().substr(data.size());
        if (entry.depth() == 0 && (isPrivate(name) || name.ends_with("_run.lock") || isAtomicTemporary(name)))
            entry.disable_recursion_pending();
        else
            out[name] = entry->is_directory() ? "<folder>" : readText(entry->path());
    }
    return out;
}

// The private entries of the data folder, and the run locks of profiles that do not exist in `state`.
std::string privateLeftovers(const Snapshot& state) {
    std::string found;
    for (const auto& entry : fs::directory_iterator(dataFolder())) {
        const std::string name = entry.path().filename().string();
        const std::string profileKey = "[\\Halcyra\\" + name.substr(0, name.size() - 9) + "]";
        const auto isProfile = [&](const auto& item) {
            return equalsIgnoringAsciiCase(item.first, profileKey);
        };
        if (isPrivate(name) ||
            (name.ends_with("_run.lock") && std::none_of(state.begin(), state.end(), isProfile)))
            found += " " + name;
    }
    return found;
}

std::string shown(const std::string* text) {
    if (text == nullptr)
        return "<none>";
    static const char* const Hex = "0123456789abcdef";
    std::string out;
    for (const char c : text->substr(0, 40))
        out +=
            c >= ' ' && c < 127 ? std::string(1, c) : std::string("\\x") + Hex[(c >> 4) & 15] + Hex[c & 15];
    return "\"" + out + (text->size() > 40 ? "\"..." : "\"");
}

// The items where `got` differs from `expected`, a few of them.
std::string differences(const Snapshot& got, const Snapshot& expected) {
    std::set<std::string> names;
    for (const auto* side : {&got, &expected})
        for (const auto& item : *side)
            names.insert(item.first);
    std::string out;
    int count = 0;
    for (const std::string& name : names) {
        const auto mine = got.find(name), theirs = expected.find(name);
        const std::string* a = mine == got.end() ? nullptr : &mine->second;
        const std::string* b = theirs == expected.end() ? nullptr : &theirs->second;
        if ((a == nullptr) != (b == nullptr) || (a != nullptr && *a != *b))
            if (++count <= 5)
                out += "\n      " + name + " = " + shown(a) + ", not " + shown(b);
    }
    return count > 5 ? out + "\n      (" + std::to_string(count - 5) + " more)" : out;
}

std::string integrity(const std::string& file) {
    sqlite3* db = nullptr;
    std::string result = "cannot be opened";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        result = sqlite3_errmsg(db);
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        else
            result = sqlite3_errmsg(db);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

// Runs `command` (with no display) and returns its exit status; under strace when `traceFile` is given.
int runProgram(std::vector<std::string> command, const std::string& traceFile = {}) {
    if (!traceFile.empty())
        command.insert(command.begin(), {"timeout", "120", "strace", "-f", "-y", "-xx", "-s", "16777216",
                                         "-e", std::string("trace=") + crash::TracedCalls, "-o", traceFile});
    const pid_t child = ::fork();
    if (child == 0) {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            ::unsetenv(name);
        if (!traceFile.empty()) { // the leak checker of a sanitizer build cannot work under a tracer
            const char* options = std::getenv("ASAN_OPTIONS");
            ::setenv("ASAN_OPTIONS", (std::string(options ? options : "") + ":detect_leaks=0").c_str(), 1);
        }
        std::vector<char*> argv;
        for (std::string& word : command)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string page(const std::string& profile, int number) {
    return TLog::LogFileName(profile, number).value_or("");
}

class CrashStateTest : public ::testing::Test {
protected:
    // The failing states shown per command; CRASH_STATES_SHOW_ALL=1 in the environment shows all of them.
    const int shownFailures = std::getenv("CRASH_STATES_SHOW_ALL") ? 1000 : 3;
    static std::string key(const std::string& profile) {
        return std::string(SettingsRootKey) + "\\" + profile;
    }
    static void set(const std::string& profile, const std::string& name, const std::string& value) {
        TSettings(key(profile)).WriteString(name, value);
    }
    static void withFiles(const std::string& profile, const std::string& tag) {
        writeFile(TFileSettings::ResultsFileName(profile), "results " + tag);
        writeFile(TFileSettings::ExclusionFileName(profile), "excl " + tag);
        writeFile(TFileSettings::ExclusionDirFileName(profile), "dirs " + tag);
        writeFile(page(profile, 1), "log " + tag);
        writeFile(page(profile, 2), "log 2 " + tag);
    }

    // Tells what is wrong with `state` (empty when nothing): by default, anything but wholly `before` or
    // wholly `after`.
    std::function<std::string(const Snapshot& before, const Snapshot& after, const Snapshot& state)> judge =
        [](const Snapshot& before, const Snapshot& after, const Snapshot& state) -> std::string {
        if (state == before || state == after)
            return {};
        return "the profiles are half old, half new:\n    against before:" + differences(state, before) +
               "\n    against after:" + differences(state, after);
    };

    // Traces `command`, then checks every crash state of its trace after `recover` ran on it in a child.
    void checkEveryCrashState(const std::string& name, const std::vector<std::string>& command,
                              const std::function<bool(int state)>& recover) {
        const std::string root = home.root();
        const Snapshot before = snapshot(); // every store connection of this process is closed again
        const crash::Tree initial = crash::readTree(root);
        const std::string traceFile = root + "-" + name + ".strace";
        ASSERT_EQ(runProgram(command, traceFile), 0) << name << ": the traced command failed";
        crash::Tree final = crash::readTree(root);
        const Snapshot after = snapshot();
        ASSERT_NE(after, before) << name << " changed nothing";
        const crash::Replay replay = crash::replayTrace(traceFile, root, initial);
        fs::remove(traceFile);
        ASSERT_EQ(replay.error, "") << name;
        std::erase_if(final, [](const auto& item) { return item.first.ends_with("-shm"); });
        ASSERT_TRUE(replay.final == final)
            << name << ": the replayed trace does not end where the command did";

        int failed = 0;
        std::map<std::string, int> kinds;
        for (std::size_t index = 0; index < replay.states.size(); ++index) {
            const crash::CrashState& crashState = replay.states[index];
            crash::writeTree(root, crashState.tree);
            const pid_t child = ::fork();
            if (child == 0)
                ::_exit(recover(static_cast<int>(index)) ? 0 : 1);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            std::string problems;
            const auto problem = [&](const std::string& kind, const std::string& text) {
                ++kinds[kind];
                problems += "\n    " + text;
            };
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                problem("recovery failed", "recovery reported a failure (above)");
            const std::string check = integrity(home.settingsDb());
            if (check != "ok")
                problem("store damaged", "integrity_check of the store: " + check);
            const Snapshot state = snapshot();
            const std::string leftovers = privateLeftovers(state);
            if (!leftovers.empty())
                problem("private leftovers", "private leftovers:" + leftovers);
            const std::string wrong = judge(before, after, state);
            if (!wrong.empty())
                problem("half old, half new", wrong);
            if (!problems.empty() && ++failed <= shownFailures)
                ADD_FAILURE() << name << ", step " << crashState.step << " (trace line " << crashState.line
                              << ": " << crashState.call << "), " << crashState.variant << ":" << problems;
        }
        std::cout << name << ": " << failed << " of " << replay.states.size()
                  << " distinct crash states fail";
        for (const auto& [kind, count] : kinds)
            std::cout << "; " << kind << ": " << count;
        std::cout << std::endl;
        EXPECT_EQ(failed, 0) << name << ": " << failed << " of " << replay.states.size()
                             << " distinct crash states fail (the first 3 are shown above)";
    }

    // The next start's recovery (even states), or the next use of `profile` (odd ones).
    static std::function<bool(int)> nextStartOrUse(const std::string& profile, bool both = false) {
        return [profile, both](int state) {
            std::vector<std::string> failures;
            if (both || state % 2 == 0)
                HousekeepingJournal::recoverAll(failures);
            if (both || state % 2 == 1) {
                ProfileRunLock next;
                std::string error;
                if (next.acquire(profile, error) != ProfileRunLock::Outcome::Acquired)
                    failures.push_back(error);
            }
            for (const std::string& failure : failures)
                std::cerr << "recovery: " << failure << "\n";
            return failures.empty();
        };
    }

    static std::string driver() { return HALCYRA_BIN_DIR "/crash_command_driver"; }

    halcyra::testing::TestHome home;
};

TEST_F(CrashStateTest, ImportThatReplacesAProfileLeavesItWholeAtEveryPowerCut) {
    // The archive's profile has run where it was made: its last run does not come along.
    const std::string archive = home.root() + "/Docs.hcs";
    set("Docs", "ProfileType", "1");
    set("Docs", "Folder", "/new");
    set("Docs", "LastRun", "2024-05-01 08:30");
    writeFile(TFileSettings::ResultsFileName("Docs"), "results new");
    std::string error;
    ASSERT_TRUE(TFileSettings::ExportProfile("Docs", archive, error)) << error;
    TSettings(SettingsRootKey).DeleteSubKey("Docs");
    fs::remove(TFileSettings::ResultsFileName("Docs"));
    set("docs", "ProfileType", "1");
    set("docs", "Folder", "/old");
    set("docs", "Stale", "1");
    withFiles("docs", "old");
    checkEveryCrashState("import", {driver(), "import", archive}, nextStartOrUse("DOCS"));
}

TEST_F(CrashStateTest, RenameLeavesTheProfileWholeAtEveryPowerCut) {
    set("P", "ProfileType", "1");
    set("G", "ProfileType", "2");
    set("G", "Name0", "P");
    withFiles("P", "p");
    checkEveryCrashState("rename", {driver(), "rename", "P", "Q"}, nextStartOrUse("p"));
}

TEST_F(CrashStateTest, CopyLeavesBothProfilesWholeAtEveryPowerCut) {
    set("P", "ProfileType", "1");
    set("P", "LastResult", "Changes");
    withFiles("P", "p");
    writeFile(TFileSettings::ResultsFileName("C"), "stale results"); // left by a profile deleted earlier
    checkEveryCrashState("copy", {driver(), "copy", "P", "C"}, nextStartOrUse("p"));
}

// The run records its start (LastRun, LastResult "Aborted"), writes its log over the old pages, stores the
// new results and then its final result. After a cut, each of these may be old or new on its own, but the
// results never move on without the run's record and its whole log: the changes they take in would
// otherwise be reported nowhere. Everything else stays as it was.
TEST_F(CrashStateTest, RunThatStoresNewResultsKeepsThemWithItsRecordAndLogAtEveryPowerCut) {
    const std::string tree = home.root() + "/tree";
    fs::create_directories(tree);
    writeFile(tree + "/a.txt", "abc");
    writeFile(tree + "/b.txt", "b");
    set("P", "ProfileType", "1");
    set("P", "Source", tree);
    set("P", "Recursive", "Y");
    writeFile(TFileSettings::ExclusionFileName("P"), "/excluded.txt\n");
    const std::string program = HALCYRA_BIN_DIR "/Halcyra";
    ASSERT_EQ(runProgram({program, "P"}), 0);
    writeFile(page("P", 2), "old page 2");
    writeFile(page("P", 3), "old page 3");
    set("P", "LastRun", "2001-02-03 04:05:06");
    set("P", "LastResult", "No Changes");
    writeFile(tree + "/a.txt", "abd");
    writeFile(tree + "/c.txt", "c");

    const std::string profile = "[\\Halcyra\\P] ";
    const std::string results = fs::path(TFileSettings::ResultsFileName("P")).filename().string();
    const std::string pagePrefix = "P_Log_Page";
    judge = [=](const Snapshot& before, const Snapshot& after, const Snapshot& state) -> std::string {
        const auto part = [&](const Snapshot& whole, const std::string& name) {
            const auto found = whole.find(name);
            return found == whole.end() ? std::string("<none>") : found->second;
        };
        const auto pages = [&](const Snapshot& whole) {
            Snapshot out;
            for (const auto& [name, text] : whole)
                if (name.starts_with(pagePrefix))
                    out[name] = text;
            return out;
        };
        const auto rest = [&](Snapshot whole) {
            for (const std::string& name : {profile + "LastRun", profile + "LastResult", results})
                whole.erase(name);
            for (const auto& item : pages(whole))
                whole.erase(item.first);
            return whole;
        };
        std::string wrong;
        if (rest(state) != rest(before) && rest(state) != rest(after))
            wrong += "\n    the profiles are half old, half new:\n    against before:" +
                     differences(rest(state), rest(before)) +
                     "\n    against after:" + differences(rest(state), rest(after));
        const std::string lastRun = part(state, profile + "LastRun"),
                          lastResult = part(state, profile + "LastResult");
        if (lastRun != part(before, profile + "LastRun") && lastRun != part(after, profile + "LastRun"))
            wrong += "\n    LastRun is " + lastRun;
        if (lastResult != part(before, profile + "LastResult") && lastResult != "Aborted" &&
            lastResult != part(after, profile + "LastResult"))
            wrong += "\n    LastResult is " + lastResult;
        for (const auto& [name, text] : pages(state))
            if (text != part(before, name) && text != part(after, name))
                wrong += "\n    " + name + " is neither an old nor a new page: " + shown(&text);
        const std::string stored = part(state, results);
        if (stored != part(before, results) && stored != part(after, results))
            wrong += "\n    the results file is neither old nor new: " + shown(&stored);
        if (stored == part(after, results)) {
            if (lastRun != part(after, profile + "LastRun"))
                wrong += "\n    the new results are stored, but LastRun is still " + lastRun;
            if (pages(state) != pages(after))
                wrong += "\n    the new results are stored beside another log:" +
                         differences(pages(state), pages(after));
        }
        return wrong.empty() ? wrong : wrong.substr(5); // without the first line break
    };
    checkEveryCrashState("run", {program, "P"}, nextStartOrUse("P", true));
}

} // namespace
