/*
 * Keeps a journal of file and log-page steps for a profile command, so that an interrupted command
 * is later either replayed or rolled back. A command builds a HousekeepingJournal with its
 * profiles and adds steps. It writes the journal into the data folder with write() and sets its
 * registry marker with mark(). finish() then runs the steps, syncs their folders, clears the
 * marker, and removes the staging and the journal. recoverAll or recoverFor handles a journal left
 * behind: when its marker is set its steps are run again, otherwise only its staging is removed,
 * and in both cases the journal is then deleted. sweepLeftovers afterwards removes unheld
 * leftovers that no journal names.
 */
#include "detection/HousekeepingJournal.h"

#include "base/AsciiCase.h"
#include "base/IOStream.h"
#include "base/LineEscape.h"
#include "base/Paths.h"
#include "detection/Log.h"
#include "platform/RegistryStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>

namespace halcyra {

namespace {

// The key whose values mark the committed commands, one value per journal id. It lies outside the
// profiles' root key, so no profile list or export sees it.
constexpr std::string_view MarkerKey = "\\Software\\OrrendaleSoftware\\HalcyraCommittedCommands";
// Journal files are named this prefix plus IdLength lowercase hex digits; isJournalName accepts
// only that exact length, so a longer temporary name is never taken for a journal.
constexpr std::string_view JournalPrefix = ".journal-";
constexpr std::size_t IdLength = 16;
// The last line of a complete journal; a journal without it, or with any line after it, reads as
// EINVAL.
constexpr std::string_view EndLine = "end";
constexpr std::string_view RunLockSuffix = "_run.lock";

// One journal line word; `twoNames` says the step carries a target too, giving three tab-separated
// fields instead of two.
struct StepName {
    HousekeepingJournal::StepKind kind;
    std::string_view word;
    bool twoNames;
};
// write indexes this table by the StepKind value, so its order must follow the enum's; readJournal
// searches it by word.
constexpr std::array<StepName, 4> StepNames = {{
    {HousekeepingJournal::StepKind::Rename, "rename", true},
    {HousekeepingJournal::StepKind::Remove, "remove", false},
    {HousekeepingJournal::StepKind::RenameLogs, "renamelogs", true},
    {HousekeepingJournal::StepKind::DeleteLogs, "deletelogs", false},
}};

// Example: a 25-character name, the 9 of the prefix then 16 of '0'-'9' or 'a'-'f', passes;
// uppercase hex digits or any extra suffix fail.
bool isJournalName(std::string_view name) {
    if (name.size() != JournalPrefix.size() + IdLength ||
        name.substr(0, JournalPrefix.size()) != JournalPrefix)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(JournalPrefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string newId() {
    std::random_device device;
    std::mt19937_64 generator((static_cast<std::uint64_t>(device()) << 32) ^ device() ^
                              static_cast<std::uint64_t>(::getpid()));
    char text[IdLength + 1];
    // %016llx zero-pads the 64-bit value to exactly 16 lowercase hex digits, the form
    // isJournalName requires.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

// Whether anything, a dangling link included, stands at `path`.
bool entryExists(const std::string& path) {
    struct stat info {};
    // An lstat failure other than ENOENT or ENOTDIR, such as EACCES, counts as present, so callers
    // treat an entry of unknown state as existing rather than gone.
    return ::lstat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// The journals in the data folder, by path.
std::vector<std::string> journalPaths() {
    std::vector<std::string> paths;
    const std::string folder = dataFolder();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return paths;
    while (const dirent* item = ::readdir(dir))
        if (isJournalName(item->d_name))
            paths.push_back(folder + item->d_name);
    ::closedir(dir);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Splits at every tab and unescapes each field; at least one field is always returned, so
// fields[0] is always valid, and an empty line gives one empty field.
std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // Once no tab is left, tab - start wraps to a huge count, which substr limits to the
        // line's end.
        fields.push_back(unescapeLine(std::string_view(line).substr(start, tab - start)));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

std::string joinedNames(const std::vector<std::string>& profiles) {
    std::string names;
    for (const std::string& profile : profiles)
        names += (names.empty() ? "" : ", ") + profile;
    // Example: {"a", "b"} gives "a, b"; no profiles give "(unknown)", so an error text never names
    // an empty list.
    return names.empty() ? std::string("(unknown)") : names;
}

// Whether `name` is a private leftover of a command: a staging folder of an import or export (`folder`
// set) or a copy of a data file that waits for its place.
bool isPrivateLeftover(std::string_view name, bool& folder) {
    // The copy prefix checked is the name less its last 11 characters plus ".copy": for a
    // 20-character name, its first 9 characters followed by ".copy".
    constexpr std::size_t CopySuffix = 11; // ".copy" and six letters or digits
    folder = hasRandomSuffix(name, ".import-") || hasRandomSuffix(name, ".export-");
    return folder || (name.size() > CopySuffix &&
                      hasRandomSuffix(name, std::string(name.substr(0, name.size() - CopySuffix)) + ".copy"));
}

// Whether `name` is one path component that names an entry: not empty, not "." or "..".
bool isEntryName(std::string_view name) {
    // Rejecting '/' and NUL keeps a journalled name from leaving its folder or cutting a C path
    // short.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Whether the journalled `relative` path may be acted on: a file of the data folder, or a member of one of
// the commands' staging folders there. `staged` paths must name a private leftover itself.
bool isJournalledPath(std::string_view relative, bool staged) {
    const std::size_t slash = relative.find('/');
    bool folder = false;
    if (slash == std::string_view::npos)
        return isEntryName(relative) && (!staged || isPrivateLeftover(relative, folder));
    // With a slash, only step paths qualify: the first component must be an import or export
    // staging folder and the rest one entry, so "x/y" passes only when x is such a folder and y
    // holds no further slash.
    return !staged && isPrivateLeftover(relative.substr(0, slash), folder) && folder &&
           isEntryName(relative.substr(slash + 1));
}

std::string recoveryFailed(const std::vector<std::string>& profiles, const std::string& reason) {
    return "The interrupted change of the profile " + joinedNames(profiles) +
           " could not be completed: " + reason;
}

} // namespace

namespace {

// Whether a step names profiles (whose log pages it moves or deletes) rather than files.
bool namesProfiles(HousekeepingJournal::StepKind kind) {
    return kind == HousekeepingJournal::StepKind::RenameLogs ||
           kind == HousekeepingJournal::StepKind::DeleteLogs;
}

// What readJournal collects: the profiles, the full paths of staged leftovers, and the steps with
// file names made full paths; failure texts are not journalled, so recovered steps keep theirs
// empty.
struct Parsed {
    std::vector<std::string> profiles;
    std::vector<std::string> staged;
    std::vector<HousekeepingJournal::Step> steps;
};

// The full path of a journalled file name, or nothing when it names anything but a file of the data folder
// or of a staging folder there.
std::optional<std::string> journalledPath(std::string_view relative, bool staged) {
    const std::string folder = dataFolder();
    if (relative.substr(0, folder.size()) == folder)
        relative.remove_prefix(folder.size()); // written before names were kept relative
    if (!isJournalledPath(relative, staged))
        return std::nullopt;
    // Only checked relative names are appended, so the result always lies below the data folder.
    return folder + std::string(relative);
}

// Reads the journal at `path`: 0, ENOENT when it is gone, EINVAL when it cannot be read whole, or EPERM
// when it names a file outside the data folder.
int readJournal(const std::string& path, Parsed& parsed) {
    LineReader reader;
    if (!reader.open(path))
        return entryExists(path) ? EINVAL : ENOENT;
    std::string line;
    bool ended = false;
    bool outside = false;
    while (reader.readLine(line)) {
        const std::vector<std::string> fields = splitFields(line);
        if (ended)
            return EINVAL;
        if (fields[0] == EndLine && fields.size() == 1) {
            ended = true;
        } else if (fields[0] == "profile" && fields.size() == 2) {
            parsed.profiles.push_back(fields[1]);
        } else if (fields[0] == "stage" && fields.size() == 2) {
            const std::optional<std::string> staged = journalledPath(fields[1], true);
            // A name outside only flags the journal and parsing goes on, so a malformed later line
            // still yields EINVAL, which outranks EPERM.
            if (!staged)
                outside = true;
            else
                parsed.staged.push_back(*staged);
        } else {
            const auto known = std::find_if(StepNames.begin(), StepNames.end(),
                                            [&](const StepName& step) { return step.word == fields[0]; });
            if (known == StepNames.end() || fields.size() != (known->twoNames ? 3u : 2u))
                return EINVAL;
            HousekeepingJournal::Step step{
                known->kind, fields[1], known->twoNames ? fields[2] : std::string(), {}};
            // Log-page steps name profiles, which are kept as written; only file names are checked
            // and made full paths.
            if (!namesProfiles(step.kind)) {
                const std::optional<std::string> from = journalledPath(step.from, false);
                const std::optional<std::string> to =
                    known->twoNames ? journalledPath(step.to, false) : std::optional<std::string>("");
                if (!from || !to)
                    outside = true;
                else
                    step = {step.kind, *from, *to, {}};
            }
            parsed.steps.push_back(std::move(step));
        }
    }
    if (!ended || reader.failed())
        return EINVAL;
    return outside ? EPERM : 0;
}

// Whether a file the journal names lies in a folder that is a link (a staging folder replaced by one).
bool reachesThroughLink(const Parsed& parsed) {
    const std::string folder = dataFolder();
    for (const HousekeepingJournal::Step& step : parsed.steps)
        for (const std::string* path : {&step.from, &step.to}) {
            // A file directly in the data folder has a parent no longer than the folder and is
            // skipped. For a file in a staging folder, the parent less its final character is
            // lstat-ed, and anything there other than a real folder, a link included, gives true;
            // a missing parent gives nothing.
            const std::string_view parent = folderPart(*path);
            struct stat info {};
            if (!namesProfiles(step.kind) && !path->empty() && parent.size() > folder.size() &&
                ::lstat(std::string(parent.substr(0, parent.size() - 1)).c_str(), &info) == 0 &&
                !S_ISDIR(info.st_mode))
                return true;
        }
    return false;
}

} // namespace

// One fresh random id names both the journal file and its registry marker value.
HousekeepingJournal::HousekeepingJournal(std::vector<std::string> profiles)
    : m_id(newId()), m_path(dataFolder() + std::string(JournalPrefix) + m_id),
      m_profiles(std::move(profiles)) {}

// An uncommitted journal is rolled back: its staged leftovers are removed and, once written, its
// file too. After finish has begun, both are left for finish or for recovery.
HousekeepingJournal::~HousekeepingJournal() {
    if (m_committed)
        return;
    removeStaged(m_staged);
    if (m_written)
        ::unlink(m_path.c_str());
}

void HousekeepingJournal::add(StepKind kind, std::string from, std::string to, std::string failureText) {
    m_steps.push_back({kind, std::move(from), std::move(to), std::move(failureText)});
}

bool HousekeepingJournal::write(std::string& errorText) {
    reachStep();
    // Files are named relative to the data folder, so that a journal never acts outside the folder it is in.
    const std::string folder = dataFolder();
    const auto relative = [&](const std::string& path) {
        // A path not below the data folder is written unchanged; reading it back then reports the
        // journal as outside (EPERM).
        return path.compare(0, folder.size(), folder) == 0 ? path.substr(folder.size()) : path;
    };
    AtomicLineWriter writer(m_path);
    if (writer.open()) {
        const auto line = [&](std::string_view word, const std::string& first, const std::string* second) {
            std::string text(word);
            text += '\t';
            text += escapeLine(first);
            if (second != nullptr) {
                text += '\t';
                text += escapeLine(*second);
            }
            return writer.writeLine(text);
        };
        bool written = true;
        for (const std::string& profile : m_profiles)
            written = written && line("profile", profile, nullptr);
        for (const std::string& path : m_staged)
            written = written && line("stage", relative(path), nullptr);
        for (const Step& step : m_steps) {
            const StepName& name = StepNames[static_cast<std::size_t>(step.kind)];
            const bool files = !namesProfiles(step.kind);
            const std::string to = files ? relative(step.to) : step.to;
            written = written &&
                      line(name.word, files ? relative(step.from) : step.from, name.twoNames ? &to : nullptr);
        }
        // Only a journal with every line and the end line written is committed; otherwise commit
        // is never called.
        if (written && writer.writeLine(EndLine))
            writer.commit();
    }
    if (writer.failure() != AtomicLineWriter::Failure::None) {
        errorText = "The journal \"" + m_path + "\" could not be written: " + writer.errorText();
        return false;
    }
    // Set only on success, so the destructor unlinks the path only when this journal was placed
    // there.
    m_written = true;
    reachStep();
    return true;
}

// Setting this marker value is the commit point: from then on recovery runs the journal's steps
// instead of only removing its staging.
RegStatus HousekeepingJournal::mark(RegistryStore& store) {
    return store.createAndSetValue(MarkerKey, m_id, REG_SZ, "1");
}

bool HousekeepingJournal::finish(std::vector<std::string>& failures) {
    // Set first, so that if finish fails or stops, the destructor keeps the journal and staging
    // for recovery to replay.
    m_committed = true;
    reachStep();
    // Steps run and their folders are synced before the marker is cleared, so an interruption
    // leaves a marked journal that recovery runs again. Rename skips a missing source and Remove
    // ignores ENOENT, so repeating steps that are already done does no harm.
    if (!runSteps(m_steps, failures) || !syncSteps(m_steps, m_profiles, failures))
        return false;
    std::string error;
    std::unique_ptr<RegistryStore> store = RegistryStore::open(&error);
    // With no store the status is Error; NotFound counts as already cleared.
    const RegStatus cleared = store ? store->deleteValue(MarkerKey, m_id) : RegStatus::Error;
    if (cleared != RegStatus::Ok && cleared != RegStatus::NotFound) {
        failures.push_back(recoveryFailed(m_profiles, store ? store->lastError() : error));
        return false;
    }
    reachStep();
    // Staging goes only after the marker: a journal stopped between the two is unmarked, and
    // recovery then just removes its staging and the journal, its steps already done and synced.
    removeStaged(m_staged);
    if (::unlink(m_path.c_str()) != 0 && errno != ENOENT) {
        failures.push_back(recoveryFailed(
            m_profiles, "The journal \"" + m_path + "\" could not be removed: " + systemMessage(errno)));
        return false;
    }
    reachStep();
    return true;
}

bool HousekeepingJournal::runSteps(const std::vector<Step>& steps, std::vector<std::string>& failures) {
    bool done = true;
    // Every step is tried even after one fails; each failure adds one text, the step's own when it
    // has one.
    for (const Step& step : steps) {
        std::string failure;
        switch (step.kind) {
        case StepKind::Rename:
            // A missing source counts as already moved, so a replay after a partial run does not
            // fail here.
            if (entryExists(step.from) && std::rename(step.from.c_str(), step.to.c_str()) != 0)
                failure = "The file \"" + step.from + "\" could not be moved to \"" + step.to +
                          "\": " + systemMessage(errno);
            break;
        case StepKind::Remove:
            if (::unlink(step.from.c_str()) != 0 && errno != ENOENT)
                failure = "The file \"" + step.from + "\" could not be removed: " + systemMessage(errno);
            break;
        case StepKind::RenameLogs:
            if (!TLog::RenameLogs(step.from, step.to))
                failure =
                    "The log pages of " + step.from + " could not be renamed to those of " + step.to + ".";
            break;
        case StepKind::DeleteLogs:
            // Its outcome is not checked, so it never fails the run.
            TLog::DeleteLogs(step.from);
            break;
        }
        if (!failure.empty()) {
            failures.push_back(step.failureText.empty() ? failure : step.failureText);
            done = false;
        }
        reachStep();
    }
    return done;
}

bool HousekeepingJournal::syncSteps(const std::vector<Step>& steps, const std::vector<std::string>& profiles,
                                    std::vector<std::string>& failures) {
    // The data folder holds the log pages; the files' steps name their folders.
    std::set<std::string> folders{dataFolder()};
    for (const Step& step : steps)
        if (!namesProfiles(step.kind))
            for (const std::string* path : {&step.from, &step.to})
                if (!path->empty())
                    folders.insert(std::string(folderPart(*path)));
    for (const std::string& folder : folders)
        if (const int error = syncFolder(folder); error != 0) {
            failures.push_back(recoveryFailed(
                profiles, "The folder \"" + folder + "\" could not be synced: " + systemMessage(error)));
            return false;
        }
    reachStep();
    return true;
}

void HousekeepingJournal::removeStaged(const std::vector<std::string>& staged) {
    for (const std::string& path : staged) {
        std::error_code ignored; // a leftover that stays is swept later
        std::filesystem::remove_all(path, ignored);
        reachStep();
    }
}

// True when the journal is gone or fully handled. Otherwise false with errorText, and `busy` set
// when another holder still has one of its profiles. The caller already holds the lock of
// `heldProfile`.
bool HousekeepingJournal::recoverOne(const std::string& path, std::string_view heldProfile,
                                     std::string& errorText, bool& busy) {
    busy = false;
    Parsed parsed;
    const int read = readJournal(path, parsed);
    if (read == ENOENT)
        return true;
    // The locks of the journal's profiles: while another holder has one, that command is still going on.
    std::vector<std::unique_ptr<ProfileRunLock>> locks;
    for (const std::string& profile : parsed.profiles) {
        // Compared ignoring ASCII case, so the lock the caller holds is not requested again.
        if (equalsIgnoringAsciiCase(profile, heldProfile))
            continue;
        // Each acquired lock is kept in `locks` until the call returns, while the journal is
        // handled.
        locks.push_back(std::make_unique<ProfileRunLock>());
        std::string lockError;
        switch (locks.back()->acquire(profile, lockError, false)) {
        case ProfileRunLock::Outcome::Acquired:
            break;
        case ProfileRunLock::Outcome::Busy:
            busy = true;
            errorText = lockError;
            return false;
        case ProfileRunLock::Outcome::Failed:
            errorText = recoveryFailed(parsed.profiles, lockError);
            return false;
        }
    }
    if (!entryExists(path))
        return true; // its own command finished it meanwhile
    std::string error;
    std::unique_ptr<RegistryStore> store = RegistryStore::open(&error);
    // The file name less the prefix is the 16-digit id, which is also the marker value's name.
    const std::string id(namePart(path).substr(JournalPrefix.size()));
    // A null store yields Error, so whenever marked is Ok below, `store` is non-null.
    const RegStatus marked = store ? store->valueExists(MarkerKey, id) : RegStatus::Error;
    if (marked == RegStatus::Error) {
        errorText = recoveryFailed(parsed.profiles, store ? store->lastError() : error);
        return false;
    }
    // A journal naming anything outside, or reaching through a replaced staging folder, is neither
    // run nor removed, marked or not.
    if (read == EPERM || (read == 0 && reachesThroughLink(parsed))) {
        errorText =
            recoveryFailed(parsed.profiles,
                           "The journal \"" + path + "\" names a file outside the data folder; it is kept.");
        return false;
    }
    if (marked == RegStatus::Ok) {
        // A marked journal must have been read whole before any of its committed steps is run.
        if (read != 0) {
            errorText = recoveryFailed(parsed.profiles, "The journal \"" + path + "\" cannot be read.");
            return false;
        }
        std::vector<std::string> failures;
        if (!runSteps(parsed.steps, failures)) {
            errorText = recoveryFailed(parsed.profiles, failures.front());
            return false;
        }
        if (!syncSteps(parsed.steps, parsed.profiles, failures)) {
            errorText = failures.front();
            return false;
        }
        const RegStatus cleared = store->deleteValue(MarkerKey, id);
        if (cleared != RegStatus::Ok && cleared != RegStatus::NotFound) {
            errorText = recoveryFailed(parsed.profiles, store->lastError());
            return false;
        }
    }
    // Also reached for an unmarked journal, even an unreadable one: it never committed, so only
    // the staging read from it is removed.
    removeStaged(parsed.staged);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        errorText = recoveryFailed(parsed.profiles, "The journal \"" + path +
                                                        "\" could not be removed: " + systemMessage(errno));
        return false;
    }
    return true;
}

namespace {

// Removes the staging folders and copy temporaries that no live process holds and no journal names.
void sweepLeftovers() {
    // Staged paths named by any readable journal are kept from the sweep.
    std::set<std::string> needed;
    for (const std::string& path : journalPaths()) {
        Parsed parsed;
        const int read = readJournal(path, parsed);
        if (read != 0 && read != ENOENT)
            return; // what it needs is unknown: nothing is swept until it is resolved
        needed.insert(parsed.staged.begin(), parsed.staged.end());
    }
    const std::string folder = dataFolder();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view name = item->d_name;
        // Example: a journal temporary is a 25-character journal name followed by ".tmp" and six
        // more characters, 35 in all.
        constexpr std::size_t TempSuffix = 10; // ".tmp" and six letters or digits
        bool staging = false;
        // Journal temporaries and run locks that no holder has are left by killed commands and runs.
        const bool journalTemp =
            name.size() > TempSuffix && isJournalName(name.substr(0, name.size() - TempSuffix)) &&
            hasRandomSuffix(name, std::string(name.substr(0, name.size() - TempSuffix)) + ".tmp");
        const bool runLock = name.size() > RunLockSuffix.size() &&
                             name.substr(name.size() - RunLockSuffix.size()) == RunLockSuffix;
        // Private leftovers are swept only when no journal stages them; journal temporaries and
        // run locks are swept whatever the journals say.
        if (((isPrivateLeftover(name, staging) && needed.count(folder + item->d_name) == 0) || journalTemp ||
             runLock))
            removeUnlockedEntry(folder, ::dirfd(dir), item->d_name, staging);
    }
    ::closedir(dir);
}

} // namespace

void HousekeepingJournal::recoverAll(std::vector<std::string>& failures) {
    for (const std::string& path : journalPaths()) {
        std::string error;
        bool busy = false;
        // Busy journals belong to commands still running and are skipped silently; any other
        // failure adds one text, and the next journal is still tried.
        if (!recoverOne(path, {}, error, busy) && !busy)
            failures.push_back(error);
    }
    sweepLeftovers();
}

ProfileRunLock::Outcome HousekeepingJournal::recoverFor(std::string_view profile, std::string& errorText) {
    for (const std::string& path : journalPaths()) {
        Parsed parsed;
        const int read = readJournal(path, parsed);
        // Journals that cannot be read, or that name no profile equal to `profile`, are skipped;
        // EPERM ones are kept so that recoverOne reports them.
        if ((read != 0 && read != EPERM) ||
            std::none_of(parsed.profiles.begin(), parsed.profiles.end(),
                         [&](const std::string& named) { return equalsIgnoringAsciiCase(named, profile); }))
            continue;
        bool busy = false;
        if (!recoverOne(path, profile, errorText, busy))
            return busy ? ProfileRunLock::Outcome::Busy : ProfileRunLock::Outcome::Failed;
    }
    sweepLeftovers();
    return ProfileRunLock::Outcome::Acquired;
}

std::function<void()>& HousekeepingJournal::stepHook() {
    // One hook, shared by every journal in the process; empty until set.
    static std::function<void()> hook;
    return hook;
}

void HousekeepingJournal::reachStep() {
    // write, finish, runSteps, syncSteps and removeStaged all pass here at each of their stages.
    if (const std::function<void()>& hook = stepHook())
        hook();
}

} // namespace halcyra
