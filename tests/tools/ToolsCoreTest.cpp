/*
 * Unit tests for the checksum tool's core: reading and writing MD5 list files, clipboard text,
 * comparing rows against a list, grouping duplicate hashes, deleting selected files, normalizing a
 * search value, and the hashing passes over folders and chosen files. Each test builds real files
 * in a temporary test::TestTree, passes ToolRow vectors with a selection of row indexes to the
 * function under test, and checks return values, error strings and what is left on disk.
 * CountingProgress records every path a pass reports and can ask the pass to stop after a count of
 * files, or at once inside a file. Tests that change process-wide state (umask, file size limit,
 * SIGXFSZ handling, working folder, collation locale) restore it before the checks that could end
 * the test early. Passes that could hang run under a Watchdog bound.
 */
#include "tools/Md5List.h"
#include "tools/ToolPass.h"
#include "tools/ToolRows.h"

#include "../base/Watchdog.h"
#include "../hashing/RandomTree.h"
#include "base/IOStream.h"
#include "base/Paths.h"
#include "detection/TestSupport.h"
#include "hashing/Hashing.h"

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace halcyra {
namespace {

// Hash-shaped values: 32 characters like an MD5 hex string, so the list reader accepts them, with
// one repeated letter each so a mismatch is easy to read.
const std::string A(32, 'A');
const std::string B(32, 'B');
const std::string C(32, 'C');
// The hash a pass gives an empty file, as sub/a.bin shows further down.
const std::string E(EmptyFileMD5);
// Stands where a hash would be for a file whose contents could not be read, as the mem link shows
// further down.
const std::string P(CannotOpenFilePlaceholder);
// The upper-case hash every test file holding the three bytes "abc" is expected to get.
constexpr const char* AbcMD5 = "900150983CD24FB0D6963F7D28E17F72";

// nameAt is the offset in path where the shown name starts: "/x/plain.bin" with 3 gives
// "plain.bin", which is what a saved list holds; the default 0 makes the whole path the name.
ToolRow row(std::string path, std::string hash, std::uint32_t nameAt = 0) {
    return {std::move(path), nameAt, std::move(hash), false};
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// Binary mode keeps CR bytes, so the CRLF endings of a saved list are compared exactly; a missing
// file gives an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- MD5 list file and clipboard text

// The MD5 list read from a file holding `text`.
Md5List loaded(const test::TestTree& tree, const std::string& text) {
    // Written in binary so the CR, control and Ctrl+Z bytes of the test text reach the file
    // unchanged.
    std::ofstream(tree.path("list.txt"), std::ios::binary) << text;
    Md5List list;
    std::string error;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function returning a value;
    // the error text is printed if the load fails.
    EXPECT_TRUE(list.load(tree.path("list.txt"), error)) << error;
    return list;
}

TEST(Md5ListTest, ReaderTrimsSplitsAndKeepsTheFirstHashOfAName) {
    test::TestTree tree;
    const Md5List list =
        loaded(tree, A + "  spaced name  \r\n" +                 // blanks between hash and name, and after it
                         B + "\tTabbed\rName\n" +                // tab separates; a lone CR is dropped
                         A + "y\n" +                             // 33 characters: ignored
                         C + " spaced name\r\n" +                // listed again: the first hash stays
                         "   " + C + " x\n" +                    // 34 characters once leading blanks go
                         "\x1F" + B + "\x01!edge!\x20\x1F\r\n" + // bytes up to 32 trimmed, 33 kept
                         A + " after" + "\x1A" + "tail\n" + B + " never\n"); // Ctrl+Z ends the text
    // Five names survive: spaced name, TabbedName, x, !edge! and after; the 33-character line, the
    // second "spaced name" and everything after Ctrl+Z add nothing.
    EXPECT_EQ(list.size(), 5u);
    ASSERT_NE(list.find("spaced name"), nullptr);
    EXPECT_EQ(*list.find("spaced name"), A);
    ASSERT_NE(list.find("TabbedName"), nullptr);
    EXPECT_EQ(*list.find("TabbedName"), B);
    EXPECT_EQ(*list.find("x"), C);
    EXPECT_EQ(*list.find("!edge!"), B);
    EXPECT_EQ(*list.find("after"), A);
    EXPECT_EQ(list.find("never"), nullptr);
    EXPECT_EQ(list.find("y"), nullptr);
}

TEST(Md5ListTest, LookUpIsExactFirstThenIgnoresAsciiCase) {
    test::TestTree tree;
    const Md5List list =
        loaded(tree, A + " case.txt\n" + B + " Case.txt\n" + C + " Other.TXT\n" + A + " OTHER.txt\n");
    EXPECT_EQ(*list.find("case.txt"), A);
    EXPECT_EQ(*list.find("Case.txt"), B);
    EXPECT_EQ(*list.find("CASE.TXT"), A); // the first listed of the names that differ only in case
    // No exact "other.txt" exists, so the first name equal ignoring case, Other.TXT, wins over the
    // later OTHER.txt and gives C.
    EXPECT_EQ(*list.find("other.txt"), C);
    // A near name finds nothing: there is no prefix or partial matching.
    EXPECT_EQ(list.find("othe.txt"), nullptr);
}

class Md5ListFileTest : public ::testing::Test {
protected:
    test::TestTree m_tree;
    // Three rows: a plain name, a name with a newline inside a subfolder, and a name with a
    // leading blank and a '<' whose hash is the placeholder; nameAt 3 drops "/x/" so saved names
    // are relative.
    ToolRows m_rows{row("/x/plain.bin", A, 3), row("/x/sub/line\nbreak", B, 3), row("/x/ lead<", P, 3)};
};

TEST_F(Md5ListFileTest, SaveWritesEscapedCrLfLinesThatReadBackToTheSameNames) {
    const std::string file = m_tree.path("list.md5.txt");
    std::ofstream(file) << "old contents";
    std::string error;
    // The existing file's old contents are replaced, not appended to.
    ASSERT_TRUE(saveMd5List(file, m_rows, {0, 1, 2}, error)) << error;
    // Unsafe name bytes are written as <XX> with two upper-case hex digits: the newline as <0A>,
    // the leading blank as <20> and '<' itself as <3C>, so the escape mark cannot be misread;
    // every line ends in CRLF.
    EXPECT_EQ(readAll(file), A + " plain.bin\r\n" + B + " sub/line<0A>break\r\n" + P + " <20>lead<3C>\r\n");
    Md5List list;
    ASSERT_TRUE(list.load(file, error)) << error;
    // Loading decodes the escapes, so every original name, newline included, is found again.
    for (const ToolRow& r : m_rows)
        ASSERT_NE(list.find(r.Name()), nullptr) << r.Name();
    EXPECT_EQ(*list.find("sub/line\nbreak"), B);
}

TEST_F(Md5ListFileTest, FailedSaveKeepsThePreviousFileAndFailedLoadsSayWhy) {
    const std::string file = m_tree.path("list.md5.txt");
    std::ofstream(file) << "previous";
    // 2000 lines of about 57 bytes each come far past the 4096-byte limit set below.
    ToolRows many(2000, row("/x/some-long-file-name.bin", A, 3));
    RowIndexes all(many.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // With SIGXFSZ ignored, going past the file size limit makes the write fail instead of ending
    // the test process; the old handler is put back after the save.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    std::string error;
    const bool saved_ok = saveMd5List(file, many, all, error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(error.rfind("Error writing to file: ", 0), 0u) << error;
    // The failed save left the earlier contents in place.
    EXPECT_EQ(readAll(file), "previous");

    // A folder that does not exist fails with the same prefix.
    EXPECT_FALSE(saveMd5List(m_tree.path("missing/list.txt"), m_rows, {0}, error));
    EXPECT_EQ(error.rfind("Error writing to file: ", 0), 0u);

    Md5List list;
    ASSERT_EQ(mkfifo(m_tree.path("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(list.load(m_tree.path("fifo"), error)); // refused unopened: no hang
    EXPECT_EQ(error, "Error reading from file: Not a regular file");
    EXPECT_FALSE(list.load(m_tree.path("absent"), error));
    EXPECT_EQ(error.rfind("Error reading from file: ", 0), 0u);
    // The link points at a path the loader can open but whose read fails, as the next comment
    // says.
    m_tree.symlink("/proc/self/mem", "mem");
    EXPECT_FALSE(list.load(m_tree.path("mem"), error)); // opens, but reading fails
    EXPECT_EQ(error, "Error reading from file: Input/output error");

    // The longest line a list can hold is written and read back; one byte more is refused.
    for (const std::size_t extra : {0, 1}) {
        // A line holds the 32-character hash, a blank and the name, so its length before the line
        // ending is MaxLineLength - 1 + extra.
        const ToolRows longest{row("/x/" + std::string(MaxLineLength - 34 + extra, 'n'), A, 3)};
        EXPECT_EQ(saveMd5List(file, longest, {0}, error), extra == 0) << extra;
        // The load succeeds in both rounds: after the refused save the file still holds the line
        // from round 0, so the longer name is not found.
        EXPECT_TRUE(list.load(file, error)) << error;
        EXPECT_EQ(list.find(longest[0].Name()) != nullptr, extra == 0);
    }
}

// lstat, so a link reports itself rather than its target; a missing path gives 0.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

TEST_F(Md5ListFileTest, SavedListIsTheUsersFileAndOnlyARegularFileIsReplaced) {
    std::string error;
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        // The mask is set around both saves and restored before the assertion below, so a failure
        // cannot leave it changed.
        const mode_t previousMask = umask(mask);
        const std::string fresh = m_tree.path("new" + std::to_string(mask) + ".md5.txt");
        const bool savedNew = saveMd5List(fresh, m_rows, {0}, error);
        const std::string kept = m_tree.path("kept" + std::to_string(mask) + ".md5.txt");
        std::ofstream(kept) << "old";
        // 0664 matches neither mask's result, so keeping it shows the mode is carried over rather
        // than made afresh.
        chmod(kept.c_str(), 0664);
        const bool savedOver = saveMd5List(kept, m_rows, {0}, error);
        umask(previousMask);
        ASSERT_TRUE(savedNew && savedOver) << error;
        // A new list gets the mode of an ordinary new file: 0644 under 022, 0600 under 077.
        EXPECT_EQ(modeOf(fresh) & 07777, 0666 & ~mask);
        EXPECT_EQ(modeOf(kept) & 07777, 0664u); // a replaced list keeps its mode
        EXPECT_EQ(readAll(kept), A + " plain.bin\r\n");
    }

    // A link is written through and stays a link, also when it names a file still to be made.
    std::ofstream(m_tree.path("real.txt")) << "old";
    m_tree.symlink("real.txt", "link.txt");
    m_tree.symlink("link.txt", "link2.txt");
    // An absolute link to made.txt, which does not exist yet.
    m_tree.symlink(m_tree.path("made.txt"), "dangling.txt");
    ASSERT_TRUE(saveMd5List(m_tree.path("link2.txt"), m_rows, {0}, error)) << error;
    ASSERT_TRUE(saveMd5List(m_tree.path("dangling.txt"), m_rows, {1}, error)) << error;
    EXPECT_TRUE(S_ISLNK(modeOf(m_tree.path("link.txt"))) && S_ISLNK(modeOf(m_tree.path("link2.txt"))));
    EXPECT_TRUE(S_ISLNK(modeOf(m_tree.path("dangling.txt"))));
    EXPECT_EQ(readAll(m_tree.path("real.txt")), A + " plain.bin\r\n");
    // The save through the dangling link created the target file with row 1's line.
    EXPECT_EQ(readAll(m_tree.path("made.txt")), B + " sub/line<0A>break\r\n");

    // A device, a FIFO or a folder is refused and stays what it was.
    ASSERT_EQ(mkfifo(m_tree.path("fifo").c_str(), 0600), 0);
    m_tree.symlink("fifo", "fifolink");
    ASSERT_EQ(mkdir(m_tree.path("folder").c_str(), 0700), 0);
    // mknod of a character device usually needs privilege; when it fails the device case is
    // skipped.
    const bool canMakeDevices = mknod(m_tree.path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    for (const char* name : {"fifo", "fifolink", "folder", "null"}) {
        if (std::string(name) == "null" && !canMakeDevices)
            continue;
        const mode_t before = modeOf(m_tree.path(name));
        EXPECT_FALSE(saveMd5List(m_tree.path(name), m_rows, {0}, error)) << name;
        // An unchanged mode shows the special file was not replaced by a regular one.
        EXPECT_EQ(modeOf(m_tree.path(name)), before) << name;
        // fifolink is judged by what it points at, so it gives the same reason as the FIFO.
        EXPECT_EQ(error, std::string("Error writing to file: ") +
                             (std::string(name) == "folder" ? "Is a directory" : "Not a regular file"));
    }
}

// One selected row copies only its hash with no line ending; several give saved-list lines; none
// gives an empty string.
TEST(ClipboardTextTest, OneRowIsItsHashAloneSeveralAreListLines) {
    const ToolRows rows{row("/d/a", A, 3), row("/d/b c", B, 3), row("/d/c", C, 3)};
    EXPECT_EQ(clipboardText(rows, {1}), B);
    EXPECT_EQ(clipboardText(rows, {0, 2}), A + " a\r\n" + C + " c\r\n");
    EXPECT_EQ(clipboardText(rows, {}), "");
}

// ---- Compare

TEST(CompareTest, CountsHighlightsAndStopsAskingAfterNo) {
    // The list holds the lower-case form of AbcMD5 for "same", so hashes must compare ignoring
    // case.
    std::string lower = AbcMD5;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    test::TestTree tree;
    const Md5List list = loaded(tree, lower + " same\n" + A + " diff1\n" + A + " diff2\n" + P + " unread\n" +
                                          A + " unreadList\n");
    // nameAt 1 drops the leading '/', so names match the list; /unread has the placeholder on both
    // sides and /unreadList only on the file side, and /notSelected is never in the selection.
    const ToolRows rows{row("/same", AbcMD5, 1),  row("/diff1", B, 1),  row("/diff2", C, 1),
                        row("/unlisted", A, 1),   row("/unread", P, 1), row("/unreadList", P, 1),
                        row("/notSelected", B, 1)};
    std::vector<std::string> asked;
    // The callback is asked about each difference while it returns true; returning false here
    // means no later difference is asked about.
    const CompareOutcome outcome = compareRows(rows, {0, 1, 2, 3, 4, 5}, list, [&](const std::string& text) {
        asked.push_back(text);
        return false; // No: no further question
    });
    EXPECT_EQ(outcome.different, 4); // diff1, diff2 and both placeholder rows
    // Only /unlisted has no line in the list.
    EXPECT_EQ(outcome.notListed, 1);
    // Highlighted rows are given by their indexes in rows, in row order.
    EXPECT_EQ(outcome.highlighted, (RowIndexes{1, 2, 4, 5}));
    ASSERT_EQ(asked.size(), 1u);
    // The question names the file, then the list hash and the file hash, separated by CRLF.
    EXPECT_EQ(asked[0], "diff1\r\n\r\nList MD5: " + A + "\r\nFile MD5: " + B +
                            "\r\n\r\nDo you want to continue to be notified of differences?");
    EXPECT_EQ(compareSummary(outcome),
              "4 files have a different MD5 value (they are highlighted in the list)\r\n"
              "1 files are not listed in the MD5 hash values file.\r\n");

    int questions = 0;
    // With only the matching row selected there is nothing to ask and the summary is empty.
    const CompareOutcome clean =
        compareRows(rows, {0}, list, [&](const std::string&) { return ++questions, true; });
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(compareSummary(clean), "");
}

TEST(CompareTest, NamesThatDifferOnlyInCaseCompareWithTheirOwnLines) {
    const ToolRows rows{row("/t/case.txt", A, 3), row("/t/Case.txt", B, 3)};
    test::TestTree tree;
    const Md5List list =
        loaded(tree, md5ListLine(A, "case.txt") + "\r\n" + md5ListLine(B, "Case.txt") + "\r\n");
    // The lookup is exact first, so case.txt meets A and Case.txt meets B; no difference arises
    // and the empty callback is never called.
    const CompareOutcome outcome = compareRows(rows, {0, 1}, list, {});
    EXPECT_EQ(outcome.different, 0);
    EXPECT_EQ(outcome.notListed, 0);
}

// ---- Grouping and deletion

std::vector<std::string> marks(const ToolRows& rows) {
    // One entry per row: the first hash letter, followed by "." when the row is marked.
    std::vector<std::string> out;
    for (const ToolRow& r : rows)
        out.push_back(r.Hash.substr(0, 1) + (r.Mark ? "." : ""));
    return out;
}

TEST(GroupDuplicatesTest, KeepsSharedHashesOnlyAndAlternatesTheMarks) {
    ToolRows rows{row("a1", A), row("b1", B), row("a2", A), row("c", C), row("a3", A), row("b2", B)};
    sortRowsByHash(rows);
    GroupDuplicates(rows);
    // C appears once and is dropped; the first group is unmarked, the next marked, and marks keep
    // alternating group by group.
    EXPECT_EQ(marks(rows), (std::vector<std::string>{"A", "A", "A", "B.", "B."}));
    EXPECT_EQ(rows[0].Path, "a1"); // equal hashes keep their hashing order
    EXPECT_EQ(rows[2].Path, "a3");

    // A single row, two empty-file rows, two placeholder rows and two rows without a hash all fail
    // to form a group and are removed.
    for (ToolRows lone : {ToolRows{row("a", A)}, ToolRows{row("e1", E), row("e2", E)},
                          ToolRows{row("p1", P), row("p2", P)}, ToolRows{row("x", ""), row("y", "")}}) {
        GroupDuplicates(lone);
        EXPECT_TRUE(lone.empty()) << lone.front().Hash;
    }
}

// fileDone records each reported path and asks the pass to stop when the count reaches stopAfter;
// with 0 it never does, as the count is at least 1 after the push.
struct CountingProgress : PassProgress {
    bool fileDone(std::string_view path) override {
        paths.emplace_back(path);
        return paths.size() == stopAfter;
    }
    bool stopRequested() override { return stopNow; }
    std::vector<std::string> paths;
    std::size_t stopAfter = 0;
    bool stopNow = false; // stops inside a file of more than one poll's worth (4 MiB)
};

class DeleteTest : public ::testing::Test {
protected:
    // Five files all holding "abc"; "readonly" loses every write bit.
    void SetUp() override {
        for (const char* name : {"keep", "gone", "changed", "readonly", "deleted"})
            m_tree.add({name, "abc"});
        ASSERT_EQ(chmod(m_tree.path("readonly").c_str(), 0444), 0);
        // Rows in an order unlike creation, so indexes are 0 deleted, 1 keep, 2 readonly, 3
        // changed, 4 gone.
        for (const char* name : {"deleted", "keep", "readonly", "changed", "gone"})
            m_rows.push_back(row(m_tree.path(name), AbcMD5));
    }
    test::TestTree m_tree;
    ToolRows m_rows;
};

TEST_F(DeleteTest, DeletesOnlyUnchangedWritableFilesAndReportsTheRest) {
    // A file already gone before the deletion counts as removed and is not reported.
    std::remove(m_tree.path("gone").c_str());
    std::ofstream(m_tree.path("changed")) << "abd";
    CountingProgress progress;
    std::vector<std::string> errors;
    const auto report = [&](const std::string& text) { errors.push_back(text); };
    const std::vector<bool> remove = deleteSelectedFiles(m_rows, {0, 2, 3, 4}, progress, report);
    // true marks a row to remove: "deleted" was deleted and "gone" was missing already; "keep" was
    // not selected.
    EXPECT_EQ(remove, (std::vector<bool>{true, false, false, false, true}));
    EXPECT_EQ(errors, (std::vector<std::string>{"Cannot delete " + m_tree.path("readonly"),
                                                "Cannot delete " + m_tree.path("changed")}));
    // Progress gets one step per selected row, in selection order, failures included.
    EXPECT_EQ(progress.paths, (std::vector<std::string>{m_tree.path("deleted"), m_tree.path("readonly"),
                                                        m_tree.path("changed"), m_tree.path("gone")}));
    EXPECT_FALSE(exists(m_tree.path("deleted")));
    for (const char* name : {"keep", "readonly", "changed"})
        EXPECT_TRUE(exists(m_tree.path(name))) << name;

    // A stop leaves the files not yet handled, unreported, with their rows.
    CountingProgress stopping;
    // Selection {1, 3}: "keep" is deleted, then the stop leaves "changed" unhandled.
    stopping.stopAfter = 1;
    EXPECT_EQ(deleteSelectedFiles(m_rows, {1, 3}, stopping, report),
              (std::vector<bool>{false, true, false, false, false}));
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_FALSE(exists(m_tree.path("keep")));
    EXPECT_TRUE(exists(m_tree.path("changed")));

    // Only the rows of "deleted" and "gone" go, leaving keep, readonly and changed, all with
    // AbcMD5.
    removeRows(m_rows, remove);
    GroupDuplicates(m_rows); // three rows of one hash stay a group
    EXPECT_EQ(m_rows.size(), 3u);

    // Another name of a file is checked as the file itself: a link to a read-only or changed file is
    // refused and stays; any write bit makes a file deletable, also through a doubled slash.
    m_tree.symlink(m_tree.path("readonly"), "rolink");
    m_tree.symlink(m_tree.path("changed"), "chlink");
    for (const char* name : {"groupw", "otherw"})
        m_tree.add({name, "abc"});
    // groupw has only the group write bit, otherw only the others write bit.
    ASSERT_EQ(chmod(m_tree.path("groupw").c_str(), 0464) | chmod(m_tree.path("otherw").c_str(), 0446), 0);
    const ToolRows second{row(m_tree.path("rolink"), AbcMD5), row(m_tree.path("chlink"), AbcMD5),
                          row(m_tree.root() + "/groupw", AbcMD5), row(m_tree.path("otherw"), AbcMD5)};
    EXPECT_EQ(deleteSelectedFiles(second, {0, 1, 2, 3}, progress, report),
              (std::vector<bool>{false, false, true, true}));
    // Two more reports, for rolink and chlink.
    EXPECT_EQ(errors.size(), 4u);
    EXPECT_TRUE(exists(m_tree.path("rolink")) && exists(m_tree.path("chlink")));
    EXPECT_FALSE(exists(m_tree.path("groupw")) || exists(m_tree.path("otherw")));

    // A stop inside a file's check leaves it and its row, unreported.
    m_tree.add({"big", std::string(5 << 20, 'x')});
    CountingProgress stopNow;
    stopNow.stopNow = true;
    EXPECT_EQ(deleteSelectedFiles({row(m_tree.path("big"), AbcMD5)}, {0}, stopNow, report),
              (std::vector<bool>{false}));
    // The stopped file made no progress step.
    EXPECT_TRUE(stopNow.paths.empty());
    EXPECT_EQ(errors.size(), 4u);
}

TEST(SearchValueTest, UpperCasesAsciiLettersAndChecksTheLength) {
    EXPECT_EQ(searchValue("900150983cd24fb0d6963f7d28e17f72"), AbcMD5);
    // Exactly 32 characters are needed: 31 and 33 are refused.
    EXPECT_FALSE(searchValue(std::string(31, 'a')));
    EXPECT_FALSE(searchValue(std::string(33, 'a')));
    // Length counts bytes: 30 letters plus a two-byte sequence is 32; bytes above ASCII are kept
    // as they are.
    EXPECT_EQ(searchValue(std::string(30, 'a') + "\xC3\xA9"), std::string(30, 'A') + "\xC3\xA9");
    // The placeholder passes unchanged, so unreadable files can be searched for.
    EXPECT_EQ(searchValue(P), P);
    // Only a to z change: the characters just outside that range stay.
    EXPECT_EQ(searchValue("az`{" + std::string(28, '0')), "AZ`{" + std::string(28, '0'));
}

// ---- Passes

TEST(ToolPassTest, FolderPassNamesFilesRelativelyAndMarksUnreadableOnes) {
    test::TestTree tree{{"b.txt", "abc"}, {"sub/a.bin", ""}};
    ASSERT_EQ(mkfifo(tree.path("sub/pipe").c_str(), 0600), 0); // never listed
    tree.symlink(tree.path("b.txt"), "link.txt");
    // A hard link: same file as b.txt under another name.
    ASSERT_EQ(link(tree.path("b.txt").c_str(), tree.path("hard.txt").c_str()), 0);
    tree.symlink("/proc/self/mem", "mem"); // a regular file whose reads fail
    CountingProgress progress;
    std::vector<PassFile> files;
    std::string error;
    // The root is given without its trailing slash.
    ASSERT_TRUE(listFolderFiles(tree.root().substr(0, tree.root().size() - 1), files, error, progress))
        << error;
    std::vector<std::pair<std::string, std::string>> seen;
    FileIdentities identities;
    int skipped = 0;
    halcyra::testing::Watchdog watchdog;
    EXPECT_TRUE(watchdog.bound("the pass on every core did not end", [&] {
        // The skip callback returns true for a file whose identity was seen before; "&& ++skipped"
        // counts those skips.
        return hashFiles(
            files, progress,
            [&](PassFile& file, std::string hash) { seen.emplace_back(file.path.substr(file.nameAt), hash); },
            [&](const PassFile& file) { return identities.seenBefore(file.path) && ++skipped; });
    }));
    EXPECT_EQ(progress.paths.size(), files.size()); // every file makes its step, skipped ones too
    EXPECT_EQ(skipped, 2);                          // b.txt, hard.txt and link.txt are one file
    std::sort(seen.begin(), seen.end());
    // Three hashes: one for b.txt and its two other names, the mem link, and the empty sub/a.bin;
    // the FIFO is never listed.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].first, "b.txt");
    EXPECT_EQ(seen[0].second, AbcMD5);
    EXPECT_EQ(seen[1], (std::pair<std::string, std::string>{"mem", P}));
    EXPECT_EQ(seen[2], (std::pair<std::string, std::string>{"sub/a.bin", E}));

    CountingProgress stopping;
    stopping.stopAfter = 1;
    int worked = 0;
    EXPECT_FALSE(watchdog.bound("the stopped pass did not end", [&] {
        // Stopping after the first step makes hashFiles return false, with work done once.
        return hashFiles(files, stopping, [&](PassFile&, std::string) { ++worked; });
    }));
    EXPECT_EQ(worked, 1);

    FileIdentities identity;
    EXPECT_FALSE(identity.seenBefore(tree.path("missing"))); // never "seen", however often asked
    EXPECT_FALSE(identity.seenBefore(tree.path("missing")));
    EXPECT_FALSE(identity.seenBefore(tree.path("b.txt")));
    // The same file under a doubled-slash spelling counts as seen.
    EXPECT_TRUE(identity.seenBefore(tree.root() + "/b.txt"));

    std::vector<PassFile> none;
    // An empty list finishes at once and reports true.
    EXPECT_TRUE(hashFiles(none, progress, [&](PassFile&, std::string) { ++worked; }));
    // The entry is made before the file exists; the file is added on the next line, before the
    // pass.
    std::vector<PassFile> big{{tree.path("big"), 0}};
    tree.add({"big", std::string(5 << 20, 'x')});
    CountingProgress stopNow;
    stopNow.stopNow = true;
    EXPECT_FALSE(hashFiles(
        big, stopNow, [&](PassFile&, std::string) { ++worked; }, {}, 1));
    EXPECT_EQ(worked, 1); // stopped inside its hash: no work, no step
    EXPECT_TRUE(stopNow.paths.empty());

    // A folder that cannot be read fails with the reason, unless a stop was asked on it.
    test::FakeClock clock;
    // The fake clock is given to the listing; with no stop asked, a missing folder fails with a
    // reason.
    EXPECT_FALSE(listFolderFiles(tree.path("missing"), files, error, progress, &clock));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(listFolderFiles(tree.path("missing"), files, error, stopNow, &clock));
    // When a stop was asked the error stays empty, so the stop is not shown as a failure.
    EXPECT_EQ(error, "");
}

TEST(ToolPassTest, RecalculationHashesTheFullPathWhateverTheCurrentFolder) {
    test::TestTree tree{{"f.txt", "abc"}};
    // chosenFiles sets nameAt so the name is just "f.txt" while path keeps the full path.
    std::vector<PassFile> files = chosenFiles({tree.path("f.txt")});
    ASSERT_EQ(files[0].path.substr(files[0].nameAt), "f.txt");
    ToolRows rows{row(tree.path("f.txt"), A, files[0].nameAt)};
    const std::string previous = currentFolder();
    // Working from "/" shows the row's stored full path is hashed, not a path relative to the old
    // working folder.
    ASSERT_EQ(chdir("/"), 0);
    CountingProgress progress;
    halcyra::testing::Watchdog watchdog;
    EXPECT_TRUE(watchdog.bound("the recalculation did not end",
                               [&] { return recalculateRows(rows, {0}, progress); }));
    ASSERT_EQ(chdir(previous.c_str()), 0);
    EXPECT_EQ(rows[0].Hash, AbcMD5);
    EXPECT_EQ(progress.paths, (std::vector<std::string>{""})); // the label is not used

    CountingProgress stopping;
    stopping.stopAfter = 1;
    rows.push_back(row(tree.path("f.txt"), B));
    // One thread; the stop after the first row leaves row 1's hash untouched and the call returns
    // false.
    EXPECT_FALSE(recalculateRows(rows, {0, 1}, stopping, 1));
    EXPECT_EQ(rows[1].Hash, B); // not reached
}

TEST(ToolPassTest, SeveralThreadsWorkAndReportAsOneDoes) {
    test::TestTree tree;
    halcyra::testing::buildRandomTree(tree.root(), 3, 200);
    CountingProgress lister;
    std::vector<PassFile> files;
    std::string error;
    ASSERT_TRUE(listFolderFiles(tree.root().substr(0, tree.root().size() - 1), files, error, lister));
    std::map<unsigned, std::vector<std::string>> calls;
    halcyra::testing::Watchdog watchdog;
    // One thread and eight, each run once without a stop and once stopped after 90 steps.
    for (const unsigned threads : {1u, 8u}) {
        for (const std::size_t stopAfter : {0, 90}) {
            CountingProgress progress;
            progress.stopAfter = stopAfter;
            std::vector<PassFile> pass = files;
            FileIdentities identities;
            // Both runs for a thread count append to one vector, keyed by that count.
            std::vector<std::string>& made = calls[threads];
            const auto work = [&](PassFile& file, std::string hash) {
                made.push_back(file.path + " " + hash);
            };
            const auto skip = [&](const PassFile& file) { return identities.seenBefore(file.path); };
            const bool finished =
                watchdog.bound(std::to_string(threads) + " threads did not end their pass",
                               [&] { return hashFiles(pass, progress, work, skip, threads); });
            // Each run's record ends with its outcome and the paths progress got, in order.
            made.push_back(finished ? "finished" : "stopped");
            made.insert(made.end(), progress.paths.begin(), progress.paths.end());
        }
    }
    // Eight threads must give the same work calls, outcomes and progress steps in the same order
    // as one thread.
    EXPECT_EQ(calls[8], calls[1]);
}

TEST(SortRowsTest, NamesInCollationOrderHashesStable) {
    ToolRows rows{row("/d/b", A, 3), row("/d/B", A, 3), row("/d/a", A, 3), row("/e/b", A, 3)};
    sortRowsByName(rows); // C collation in tests: byte order, equal names in their order
    EXPECT_EQ(rows[0].Path, "/d/B");
    EXPECT_EQ(rows[1].Path, "/d/a");
    EXPECT_EQ(rows[2].Path, "/d/b");
    EXPECT_EQ(rows[3].Path, "/e/b");

    // A real locale's order: case and accents after the letter, also where a name's key is longer than
    // the first guess; names it collates alike in byte order.
    const std::string previous = std::setlocale(LC_COLLATE, nullptr);
    ASSERT_NE(std::setlocale(LC_COLLATE, "en_US.UTF-8"), nullptr);
    const std::string run(20, 'a');
    const std::vector<std::string> sorted{
        run + "\xC2\xAD", run + "\xC2\xA0", "a\x80\x62", "a\xFF\x62", "b", "C", "\xC3\xA9", "f"};
    ToolRows named;
    // Rows are added in reverse so the sort must move every one of them.
    for (auto name = sorted.rbegin(); name != sorted.rend(); ++name)
        named.push_back(row("/d/" + *name, A, 3));
    sortRowsByName(named);
    // Restored before the checks, so a failure cannot leave the locale changed.
    std::setlocale(LC_COLLATE, previous.c_str());
    for (std::size_t i = 0; i < sorted.size(); ++i)
        EXPECT_EQ(named[i].Name(), sorted[i]) << i;
}

} // namespace
} // namespace halcyra
