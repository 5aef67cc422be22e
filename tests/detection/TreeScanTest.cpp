/*
 * Tests how TTreeScanner walks a folder tree. It fills either a CompareList, keyed by paths
 * relative to the starting folder with Old and New details, or a PlainList keyed by full paths.
 * Include and exclude masks filter files by name, excluded folder keys prune whole folders,
 * OnDirectory and OnFile callbacks report progress and can stop the walk, and a failed listing is
 * retried once after a sleep. Real temporary trees come from TestTree. FailingFileSystem, the
 * ChainFileSystem below and FakeClock inject failures, very deep trees and instant sleeps. The
 * static helpers ListSubFolders, MarkEntries and FreeFileList are checked at the end.
 */
#include "detection/TreeScan.h"

#include "../base/DeepTree.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <dirent.h>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>

using namespace halcyra;
using halcyra::test::DefaultMtime;
using halcyra::test::FailingFileSystem;
using halcyra::test::FakeClock;
using halcyra::test::TestTree;
using Keys = std::vector<std::string>;

namespace {

// Collects the keys in the list's own iteration order, so tests compare the order as well as the
// contents.
template <class List> Keys keysOf(const List& list) {
    Keys keys;
    for (const auto& entry : list)
        keys.push_back(entry.first);
    return keys;
}

// Outcome of one scanCompare call: Scan's return value, its error text and the keys left in the
// list.
struct ScanResult {
    bool ok = false;
    std::string error;
    Keys keys;
};

// Runs one comparison-mode scan into a fresh list. The defaults include "*.*", exclude nothing and
// pass no excluded-folder set (nullptr).
ScanResult scanCompare(const std::string& dir, bool recurse, const std::string& include = "*.*",
                       const std::string& exclude = "", const KeySet* excludedDirs = nullptr) {
    CompareList list;
    TTreeScanner scanner(list);
    scanner.SetIncludeMasks(include);
    scanner.SetExcludeMasks(exclude);
    scanner.SetExcludedDirs(excludedDirs);
    ScanResult result;
    // Scan reports failure by returning false and writing the reason into the error string.
    result.ok = scanner.Scan(dir, recurse, result.error);
    result.keys = keysOf(list);
    return result;
}

// A tree that is one chain of folders "d/d/d/..." of the given depth, each holding one file "f" and,
// with `siblings`, a folder "s" holding one file "f" that is listed after "d". Entries come in that
// order; keeps no per-level state, so very deep walks cost nothing but the walk itself. Counts the
// listings alive at once, as the real file system would count open descriptors.
class ChainFileSystem final : public FileSystem {
public:
    // rootLength is the length of the starting path, so that listingOf can turn a path's length
    // into its chain level.
    ChainFileSystem(std::size_t rootLength, std::size_t depth, bool siblings = false)
        : m_rootLength(rootLength), m_depth(depth), m_siblings(siblings) {}

    // Opening by path and opening below a listing both go through listingOf, so both the scanner
    // and ListSubFolders see the same tree.
    std::unique_ptr<FolderListing> openFolder(const std::string& path, bool, int&) override {
        return listingOf(path);
    }
    std::unique_ptr<FolderListing> openSubFolder(FolderListing&, std::string_view, const std::string& path,
                                                 int&) override {
        return listingOf(path);
    }

    // opens counts every listing ever made, alive counts the listings that exist right now, and
    // mostAlive keeps the peak of alive.
    std::size_t opens = 0;
    std::size_t alive = 0;
    std::size_t mostAlive = 0;

private:
    std::unique_ptr<FolderListing> listingOf(const std::string& path) {
        ++opens;
        // Sibling folders are the only paths ending in "s/"; their listing holds just "f", because
        // both of its flags are false.
        const bool sibling = path.size() >= 2 && path.compare(path.size() - 2, 2, "s/") == 0;
        // Each chain level adds "d/", two characters. With root "/deep/" (6 characters), the path
        // "/deep/d/d/" (10 characters) is level (10 - 6) / 2 = 2.
        const std::size_t level = (path.size() - m_rootLength) / 2;
        // The folder at level == depth has no "d" and therefore no "s" either. With depth N that
        // gives N + 1 files on the chain, N sibling files and 2N sub-folders.
        return std::make_unique<Listing>(*this, !sibling && level < m_depth, !sibling && m_siblings);
    }

    class Listing final : public FolderListing {
    public:
        Listing(ChainFileSystem& files, bool chain, bool sibling)
            : m_files(files), m_chain(chain), m_sibling(sibling) {
            // Counting in the constructor and destructor makes alive track the listings the
            // scanner is holding open at the same time.
            m_files.mostAlive = std::max(m_files.mostAlive, ++m_files.alive);
        }
        ~Listing() override { --m_files.alive; }
        // Each call advances m_index, giving "f" at 1, "d" at 2 when chained, and "s" at 3 when
        // chained with siblings. Any later call returns false.
        bool next(FolderEntry& entry) override {
            ++m_index;
            if (m_index == 1) {
                entry = {"f", FolderEntryKind::File};
                return true;
            }
            if (m_index == 2 && m_chain) {
                entry = {"d", FolderEntryKind::Folder};
                return true;
            }
            if (m_index <= 3 && m_chain && m_sibling) {
                entry = {"s", FolderEntryKind::Folder};
                return true;
            }
            return false;
        }
        // Every file reports size 1 and DefaultMtime, so only the keys differ between entries.
        bool fileFacts(FileFacts& facts) override {
            facts = {1, DefaultMtime};
            return true;
        }
        int error() const override { return 0; }
        std::unique_ptr<FolderListing> openSubFolder(std::string_view, int& error) override {
            error = ENOTSUP; // the file system opens sub-folders by path
            return nullptr;
        }

    private:
        ChainFileSystem& m_files;
        bool m_chain;
        bool m_sibling;
        // Number of next calls made so far; 0 means nothing has been listed yet.
        int m_index = 0;
    };

    std::size_t m_rootLength;
    std::size_t m_depth;
    bool m_siblings;
};

} // namespace

TEST(TreeScanner, ComparisonModeKeysAndDetails) {
    // Sets the time zone to UTC0 for the test, so the expected times do not depend on the host's
    // zone.
    halcyra::test::TimeZone zone("UTC0");
    TestTree tree(
        {{"top.txt", "12345", 1700000001}, {"sub/inner.bin", "", 0}, {"sub/deeper/x", "ab", -1000000001}});
    CompareList list;
    TTreeScanner scanner(list);
    // A CompareList scanner reports Mode 1; a PlainList scanner reports Mode 0.
    EXPECT_EQ(scanner.Mode(), 1);
    // A leftover error text is cleared by a successful scan.
    std::string error = "stale";
    ASSERT_TRUE(scanner.Scan(tree.root(), true, error));
    EXPECT_EQ(error, "");
    ASSERT_EQ(keysOf(list), (Keys{"/sub/deeper/x", "/sub/inner.bin", "/top.txt"}));
    const TFileCompare& top = list.at("/top.txt");
    EXPECT_EQ(top.Old, nullptr);
    ASSERT_NE(top.New, nullptr);
    EXPECT_EQ(top.New->Size, 5);
    // The scan fills only Size and DateTime; Hash stays empty.
    EXPECT_EQ(top.New->Hash, "");
    EXPECT_EQ(top.New->DateTime, 1700000000); // odd seconds round down
    EXPECT_FALSE(top.Excluded);
    EXPECT_EQ(top.Status, 0);
    EXPECT_EQ(list.at("/sub/inner.bin").New->DateTime, 0);
    // Times round down to an even second even below zero: -1000000001 becomes -1000000002, not
    // -1000000000.
    EXPECT_EQ(list.at("/sub/deeper/x").New->DateTime, -1000000002);
    // The root ends in '/', so stripping it and keeping the slash turns root + "a/b" into "/a/b".
    EXPECT_EQ(scanner.RelativeName(tree.root() + "a/b"), "/a/b");
}

TEST(TreeScanner, PlainModeKeysAreFullPaths) {
    TestTree tree({{"a.txt", "x"}, {"s/b.txt", "yy"}});
    PlainList list;
    TTreeScanner scanner(list);
    EXPECT_EQ(scanner.Mode(), 0);
    std::string error;
    // Drops the root's trailing '/', showing the scanner supplies the separator itself; the keys
    // are still the full paths.
    ASSERT_TRUE(scanner.Scan(tree.root().substr(0, tree.root().size() - 1), true, error));
    EXPECT_EQ(keysOf(list), (Keys{tree.path("a.txt"), tree.path("s/b.txt")}));
    EXPECT_EQ(list.at(tree.path("s/b.txt")).Size, 2);
}

// The starting folder is used without trimming, so a leading or trailing blank names a different
// folder.
TEST(TreeScanner, FolderIsTakenExactlyAsGiven) {
    TestTree tree({{"x/plain.txt", ""}, {"x /blank.txt", ""}, {" x/lead.txt", ""}});
    for (const auto& [folder, key] : {std::pair<std::string, std::string>{"x", "/plain.txt"},
                                      {"x ", "/blank.txt"},
                                      {" x", "/lead.txt"}}) {
        const ScanResult result = scanCompare(tree.path(folder), true);
        EXPECT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.keys, Keys{key}) << '"' << folder << '"';
    }
    CompareList list;
    // A failing root is retried after a sleep, and the fake clock makes that wait instant.
    FakeClock clock;
    std::string error;
    EXPECT_FALSE(TTreeScanner(list, nullptr, &clock).Scan(tree.path("x") + "\n", true, error));
    // The error shows the scanner appending '/' to the given text, newline included.
    EXPECT_EQ(error, "Error scanning \"" + tree.path("x") + "\n/\" : No such file or directory");
}

TEST(TreeScanner, NamesDifferingOnlyInCaseAreBothMonitored) {
    TestTree tree({{"A.txt", "1"}, {"a.txt", "22"}, {"Dir/x", ""}, {"dir/x", ""}});
    // Keys are case-sensitive, so twins stay separate. The expected order shows the list sorting
    // ignoring case, with the upper-case twin first.
    EXPECT_EQ(scanCompare(tree.root(), true).keys, (Keys{"/A.txt", "/a.txt", "/Dir/x", "/dir/x"}));
}

TEST(TreeScanner, KeysAreNeverCutShort) {
    // Three 250-character folder names make each key over 750 characters long; the keys must still
    // match in full.
    const std::string longName(250, 'n');
    std::string folders;
    for (int i = 0; i < 3; ++i)
        folders += longName + "/";
    TestTree tree({{folders + "a", ""}, {folders + "b", ""}});
    EXPECT_EQ(scanCompare(tree.root(), true).keys, (Keys{"/" + folders + "a", "/" + folders + "b"}));
}

TEST(TreeScanner, HostileNamesAreListedAsTheyAre) {
    TestTree tree({{"line\nbreak", ""}, {"star*\"quote\"<3E>'>", ""}, {" blank ", ""}, {"\xFF\xFE", ""}});
    // A non-recursive scan still stores every name byte for byte, without quoting or escaping.
    EXPECT_EQ(scanCompare(tree.root(), false).keys,
              (Keys{"/ blank ", "/line\nbreak", "/star*\"quote\"<3E>'>", "/\xFF\xFE"}));
}

TEST(TreeScanner, MasksSelectByNameAlone) {
    TestTree tree({{"README", ""}, {"a.txt", ""}, {"b.TXT", ""}, {"photo.jpg", ""}, {"x.doc/inner.doc", ""}});
    // Include "*.*" also matches README, a name without a dot.
    EXPECT_EQ(scanCompare(tree.root(), true, "*.*").keys,
              (Keys{"/a.txt", "/b.TXT", "/photo.jpg", "/README", "/x.doc/inner.doc"}));
    // The masks are comma-separated and may carry spaces; a file matching two masks is still
    // listed only once.
    EXPECT_EQ(scanCompare(tree.root(), true, "*.txt, *.*").keys.size(), 5u);
    // The same "*.*" used as an exclude mask drops only dotted names, so README remains.
    EXPECT_EQ(scanCompare(tree.root(), true, "*.*", "*.*").keys, (Keys{"/README"}));
    // Matching ignores case: "*.JPG" selects photo.jpg, and "*.txt" selects b.TXT until "b*"
    // excludes it.
    EXPECT_EQ(scanCompare(tree.root(), true, "*.JPG").keys, (Keys{"/photo.jpg"}));
    EXPECT_EQ(scanCompare(tree.root(), true, "*.txt", "b*").keys, (Keys{"/a.txt"}));
    // The folder name x.doc is not a file name: masks never apply to folders.
    EXPECT_EQ(scanCompare(tree.root(), true, "*.doc").keys, (Keys{"/x.doc/inner.doc"}));
    // An empty include list matches no file, yet the scan still succeeds.
    const ScanResult none = scanCompare(tree.root(), true, "");
    EXPECT_TRUE(none.ok);
    EXPECT_TRUE(none.keys.empty());
}

TEST(TreeScanner, InvalidMaskIsReportedInsteadOfScanning) {
    TestTree tree({{"a.txt", ""}});
    CompareList list;
    TTreeScanner scanner(list);
    // The setter returns the error text, and that same text is kept for Scan to report.
    EXPECT_EQ(scanner.SetIncludeMasks("*.txt,[abc"), "'[abc' is an invalid mask at (1)");
    std::string error;
    EXPECT_FALSE(scanner.Scan(tree.root(), true, error));
    EXPECT_EQ(error, "'[abc' is an invalid mask at (1)");
    // Scan fails before listing anything, so the list stays empty.
    EXPECT_TRUE(list.empty());

    TTreeScanner excluding(list);
    EXPECT_EQ(excluding.SetExcludeMasks("x[!"), "'x[!' is an invalid mask at (2)");
    EXPECT_FALSE(excluding.Scan(tree.root(), true, error));
    EXPECT_EQ(error, "'x[!' is an invalid mask at (2)");
}

TEST(TreeScanner, WalkListsFilesThenReportsFolderThenDescendsDepthFirst) {
    TestTree tree({{"f0", ""}, {"a/f1", ""}, {"a/x/f2", ""}, {"a/x/y/f3", ""}, {"b/f4", ""}, {"b/z/f5", ""}});
    CompareList list;
    TTreeScanner scanner(list);
    std::vector<std::pair<std::string, std::size_t>> calls;
    // Folder events carry the full folder path with a trailing '/'. Returning false lets the walk
    // go on.
    scanner.OnDirectory = [&](const std::string& folder) {
        calls.emplace_back(folder, list.size());
        return false;
    };
    std::string error;
    ASSERT_TRUE(scanner.Scan(tree.root(), true, error));
    ASSERT_EQ(calls.size(), 6u);
    // The root's event comes after its own file f0 is stored, so the list size then is 1.
    EXPECT_EQ(calls[0], std::make_pair(tree.root(), std::size_t{1}));
    // Depth first: once a folder is entered, everything below it comes before its next sibling.
    std::vector<std::string> order;
    for (std::size_t i = 1; i < calls.size(); ++i)
        order.push_back(calls[i].first.substr(tree.root().size()));
    // Which of a and b comes first depends on the file system's listing order, so either order is
    // accepted.
    const bool aFirst = order[0] == "a/";
    const Keys expected =
        aFirst ? Keys{"a/", "a/x/", "a/x/y/", "b/", "b/z/"} : Keys{"b/", "b/z/", "a/", "a/x/", "a/x/y/"};
    EXPECT_EQ(order, expected);
    // Each folder's own file is in the list when its event comes.
    for (std::size_t i = 1; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].second, i + 1);
}

TEST(TreeScanner, WithoutRecursionOnlyTheFolderItself) {
    TestTree tree({{"a.txt", ""}, {"sub/b.txt", ""}});
    CompareList list;
    TTreeScanner scanner(list);
    int calls = 0;
    scanner.OnDirectory = [&](const std::string&) { return ++calls, false; };
    std::string error;
    ASSERT_TRUE(scanner.Scan(tree.root(), false, error));
    EXPECT_EQ(keysOf(list), (Keys{"/a.txt"}));
    // Without recursion, only the starting folder is reported and listed.
    EXPECT_EQ(calls, 1);
}

TEST(TreeScanner, ExcludedFolderKeysMatchWholeFoldersExactly) {
    TestTree tree({{"a/b/in.txt", ""}, {"a/b/c/deep.txt", ""}, {"a/bc/kept.txt", ""}, {"a/B/kept.txt", ""}});
    // Keys must match the relative folder key exactly, with leading and trailing slashes. "/a/b/"
    // prunes a/b and a/b/c, but not a/bc or a/B. "/b/" does not match as a suffix, and "a/bc/"
    // without its leading slash matches nothing.
    const KeySet excluded{"/a/b/", "/b/", "a/bc/"};
    EXPECT_EQ(scanCompare(tree.root(), true, "*", "", &excluded).keys,
              (Keys{"/a/B/kept.txt", "/a/bc/kept.txt"}));
}

TEST(TreeScanner, StoredEntriesGetTheirNewSide) {
    TestTree tree({{"known.txt", "abc"}, {"new.txt", ""}});
    CompareList list;
    // Stored Old sides stand for an earlier scan. The scan must keep them and must add New only
    // for files it finds.
    list["/known.txt"].Old = std::make_unique<TFileDetails>(TFileDetails{1, "HASH", 0});
    list["/gone.txt"].Old = std::make_unique<TFileDetails>(TFileDetails{2, "", 0});
    std::string error;
    ASSERT_TRUE(TTreeScanner(list).Scan(tree.root(), true, error));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.at("/known.txt").Old->Hash, "HASH");
    EXPECT_EQ(list.at("/known.txt").New->Size, 3);
    EXPECT_EQ(list.at("/new.txt").Old, nullptr);
    EXPECT_NE(list.at("/new.txt").New, nullptr);
    // A stored file that is no longer on disk keeps a null New.
    EXPECT_EQ(list.at("/gone.txt").New, nullptr);
    // A second scan into the same list replaces (and releases) the New sides.
    tree.add({"known.txt", "abcdef"});
    ASSERT_TRUE(TTreeScanner(list).Scan(tree.root(), true, error));
    // Size 6 proves the New side was rebuilt from the changed file rather than kept from the first
    // scan.
    EXPECT_EQ(list.at("/known.txt").New->Size, 6);
}

// The keys of the regular files of `root` itself, in the order the file system lists them.
static Keys listedFiles(const std::string& root) {
    Keys listed;
    // Reads the folder directly with readdir, keeping only regular files, so the tests can compare
    // the scanner's order with the file system's order.
    DIR* folder = opendir(root.c_str());
    EXPECT_NE(folder, nullptr);
    // When opendir failed, the condition yields nullptr, so the loop body never runs.
    while (const dirent* entry = folder != nullptr ? readdir(folder) : nullptr)
        if (entry->d_type == DT_REG)
            listed.push_back(std::string("/") + entry->d_name);
    if (folder != nullptr)
        closedir(folder);
    return listed;
}

TEST(TreeScanner, StoredEntriesAreFoundAmongCaseTwinsAndSubFoldersWhileFilesComeInListingOrder) {
    TestTree tree({{"a.txt", "1"}, {"A.txt", "22"}, {"a/x.txt", ""}, {"b", ""}, {"B_", ""}, {"c.txt", ""},
                   {"z", ""}});
    // Stored keys mix case twins, a file in the sub-folder "a", and two keys with no file on disk
    // ("/b.gone" and "/zz").
    const Keys stored{"/a/x.txt", "/A.txt", "/a.txt", "/b.gone", "/B_", "/c.txt", "/zz"};
    Keys listed = listedFiles(tree.root()); // as the file system lists them, then the sub-folder's
    listed.push_back("/a/x.txt");

    // stopAt 0 never stops the scan, because calls.size() is at least 1 when it is compared.
    // stopAt 3 stops it after the third file.
    for (const std::size_t stopAt : {std::size_t{0}, std::size_t{3}}) {
        SCOPED_TRACE(stopAt);
        CompareList list;
        for (const std::string& key : stored)
            list[key].Old = std::make_unique<TFileDetails>(TFileDetails{9, "OLD" + key, 0});
        TTreeScanner scanner(list);
        Keys calls;
        scanner.OnFile = [&](CompareList::iterator entry, bool unseen) {
            // Every file is handed over here with unseen false, whether it was stored before or
            // not.
            EXPECT_FALSE(unseen);
            EXPECT_EQ(entry->second.Old != nullptr,
                      std::find(stored.begin(), stored.end(), entry->first) != stored.end());
            calls.push_back(entry->first);
            // Returning true from OnFile stops the scan, and Scan then returns false.
            return calls.size() == stopAt;
        };
        std::string error;
        EXPECT_EQ(scanner.Scan(tree.root(), true, error), stopAt == 0);
        // A scan stopped at 3 hands over exactly the first three files in listing order, and
        // nothing after them.
        const std::size_t handed = stopAt == 0 ? listed.size() : stopAt;
        EXPECT_EQ(calls, Keys(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(handed)));
        std::size_t added = 0;
        for (const auto& [key, entry] : list) {
            const bool isStored = std::find(stored.begin(), stored.end(), key) != stored.end();
            const bool isHanded = std::find(calls.begin(), calls.end(), key) != calls.end();
            // Only handed files gain a New side, and every stored entry keeps its own Old hash.
            EXPECT_EQ(entry.New != nullptr, isHanded) << key;
            if (isStored)
                EXPECT_EQ(entry.Old->Hash, "OLD" + key);
            else
                ++added;
        }
        EXPECT_EQ(list.size(), stored.size() + added);
        if (stopAt == 0) {
            EXPECT_EQ(added, 2u); // "b" and "z"
            // The sizes show that each case twin was matched to its own file: "A.txt" holds 2
            // bytes and "a.txt" holds 1.
            EXPECT_EQ(list.at("/A.txt").New->Size, 2);
            EXPECT_EQ(list.at("/a.txt").New->Size, 1);
        }
    }
}

TEST(TreeScanner, AFolderOfThousandsOfFilesEntersInPartsInListingOrder) {
    TestTree tree;
    CompareList list;
    // 4200 files in one folder, with every third one stored beforehand so that stored and new
    // entries interleave.
    for (int i = 0; i < 4200; ++i) {
        const std::string name = "n" + std::to_string(i);
        std::ofstream(tree.path(name)).put('x');
        if (i % 3 == 0)
            list["/" + name].Old = std::make_unique<TFileDetails>(TFileDetails{1, "", 0});
    }
    // "n42x" is stored but never created, so it must stay without a New side.
    list["/n42x"].Old = std::make_unique<TFileDetails>(TFileDetails{1, "", 0}); // gone
    const Keys listed = listedFiles(tree.root());
    TTreeScanner scanner(list);
    Keys calls;
    scanner.OnFile = [&calls](CompareList::iterator entry, bool) {
        calls.push_back(entry->first);
        return false;
    };
    std::string error;
    ASSERT_TRUE(scanner.Scan(tree.root(), false, error));
    // Even with thousands of entries, files reach OnFile in exactly readdir's order.
    EXPECT_EQ(calls, listed);
    // 4200 files plus the one missing stored key give 4201 entries.
    EXPECT_EQ(list.size(), 4201u);
    for (const auto& [key, entry] : list)
        EXPECT_EQ(entry.New != nullptr, key != "/n42x") << key;
}

TEST(TreeScanner, SpecialEntriesAndLinks) {
    TestTree tree({{"plain.txt", "12"}, {"sub/inner.txt", "1"}});
    ASSERT_EQ(mkfifo(tree.path("fifo").c_str(), 0600), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = tree.path("sock");
    // sun_path must fit the path and a terminating zero; the zeroed address{} supplies the zero.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    tree.symlink("nowhere", "dangling");
    tree.symlink("..", "sub/loop");        // a folder link that would loop forever
    tree.symlink("plain.txt", "link.txt"); // file links are followed
    tree.symlink("/dev/null", "device");
    tree.symlink("sub", "folderlink"); // folder links are not entered
    tree.symlink("sub/loop", "self");
    // The socket stays bound during the scan and is closed only afterwards.
    const ScanResult result = scanCompare(tree.root(), true);
    close(sock);
    EXPECT_TRUE(result.ok) << result.error;
    // Only regular files and links to regular files are listed. FIFOs, sockets, dangling links,
    // device links and links to folders are left out, so the walk never follows a link loop.
    EXPECT_EQ(result.keys, (Keys{"/link.txt", "/plain.txt", "/sub/inner.txt"}));
}

TEST(TreeScanner, StartingFolderMayBeALink) {
    TestTree tree({{"real/a.txt", ""}});
    tree.symlink("real", "alias");
    // A starting folder given as a link is followed, and the keys are relative to the link.
    EXPECT_EQ(scanCompare(tree.path("alias"), true).keys, (Keys{"/a.txt"}));
}

TEST(TreeScanner, LargeFilesKeepTheirTrueSize) {
    TestTree tree;
    // These sizes are 2^31, 2^32 + 10 and 3·2^30, all beyond a signed 32-bit value. ftruncate
    // creates them without writing the data.
    const std::int64_t sizes[] = {std::int64_t{1} << 31, (std::int64_t{1} << 32) + 10, std::int64_t{3} << 30};
    for (std::int64_t size : sizes) {
        const std::string name = tree.path("sparse" + std::to_string(size));
        const int fd = open(name.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    }
    CompareList list;
    std::string error;
    ASSERT_TRUE(TTreeScanner(list).Scan(tree.root(), false, error));
    for (std::int64_t size : sizes)
        EXPECT_EQ(list.at("/sparse" + std::to_string(size)).New->Size, size);
}

TEST(TreeScanner, EmptyFolderTextIsAnError) {
    CompareList list;
    std::string error;
    EXPECT_FALSE(TTreeScanner(list).Scan("", true, error));
    // Empty folder text fails at once with this exact message.
    EXPECT_EQ(error, "Internal errror: There is no directory/file to scan");
}

TEST(TreeScanner, UnlistableSubFolderEndsTheScanAfterOneRetry) {
    TestTree tree({{"a/b/c.txt", ""}, {"a/early.txt", ""}, {"top.txt", ""}});
    FailingFileSystem files;
    // Here a/b/ fails with EACCES on both the first attempt and the retry.
    files.failures[tree.path("a/b/")] = {EACCES, -1};
    FakeClock clock;
    CompareList list;
    TTreeScanner scanner(list, &files, &clock);
    Keys events;
    scanner.OnDirectory = [&](const std::string& folder) { return events.push_back(folder), false; };
    std::string error;
    EXPECT_FALSE(scanner.Scan(tree.root(), true, error));
    EXPECT_EQ(error, "Error scanning \"" + tree.path("a/b/") + "\" : Permission denied");
    // A listing failure is not an abort, so Aborted stays false.
    EXPECT_FALSE(scanner.Aborted());
    // There is exactly one retry, preceded by a 5000 ms sleep, which is why the failing folder was
    // opened twice.
    EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(5000)}));
    EXPECT_EQ(std::count(files.opened.begin(), files.opened.end(), tree.path("a/b/")), 2);
    EXPECT_EQ(keysOf(list), (Keys{"/a/early.txt", "/top.txt"})); // found before the failure
    EXPECT_EQ(events.back(), tree.path("a/b/"));                 // reported also after the failure
}

TEST(TreeScanner, ListingThatWorksOnTheRetryGoesOn) {
    TestTree tree({{"a/b/c.txt", ""}});
    FailingFileSystem files;
    // EMFILE here fails only the first attempt, so the retry lists a/ and the scan continues to
    // c.txt.
    files.failures[tree.path("a/")] = {EMFILE, 1};
    FakeClock clock;
    CompareList list;
    std::string error;
    EXPECT_TRUE(TTreeScanner(list, &files, &clock).Scan(tree.root(), true, error)) << error;
    EXPECT_EQ(clock.sleeps.size(), 1u);
    EXPECT_EQ(keysOf(list), (Keys{"/a/b/c.txt"}));
}

TEST(TreeScanner, MissingOrNonFolderRootIsReported) {
    TestTree tree({{"file.txt", ""}});
    FakeClock clock;
    CompareList list;
    std::string error;
    EXPECT_FALSE(TTreeScanner(list, nullptr, &clock).Scan(tree.path("missing"), true, error));
    // The scanner appends '/' to the given path before reporting the error.
    EXPECT_EQ(error, "Error scanning \"" + tree.path("missing/") + "\" : No such file or directory");
    EXPECT_FALSE(TTreeScanner(list, nullptr, &clock).Scan(tree.path("file.txt"), true, error));
    EXPECT_EQ(error, "Error scanning \"" + tree.path("file.txt/") + "\" : Not a directory");
    // Each of the two failed roots was retried once, giving two sleeps.
    EXPECT_EQ(clock.sleeps.size(), 2u);
}

TEST(TreeScanner, AbortFromTheFolderEventStopsBeforeSubFolders) {
    TestTree tree({{"a.txt", ""}, {"sub/b.txt", ""}});
    CompareList list;
    TTreeScanner scanner(list);
    // Returning true from the very first event, the root's, aborts the scan.
    scanner.OnDirectory = [](const std::string&) { return true; };
    std::string error;
    EXPECT_FALSE(scanner.Scan(tree.root(), true, error));
    // An abort is reported through Aborted rather than as error text.
    EXPECT_EQ(error, "");
    EXPECT_TRUE(scanner.Aborted());
    // The root's own file was stored before its event fired; the sub-folder was never entered.
    EXPECT_EQ(keysOf(list), (Keys{"/a.txt"}));
}

TEST(TreeScanner, SubFolderGoneBeforeItsTurnIsLeftOut) {
    TestTree tree({{"top.txt", ""},
                   {"a/kept.txt", ""},
                   {"a/gone/x.txt", ""},
                   {"a/gone/deeper/y.txt", ""},
                   {"a/filenow/z.txt", ""},
                   {"a/linknow/w.txt", ""},
                   {"b/kept.txt", ""}});
    FakeClock clock;
    CompareList list;
    TTreeScanner scanner(list, nullptr, &clock);
    Keys events;
    // Between the listing of "a" and the descent into its sub-folders, one is removed, one becomes a
    // file and one a link to a folder.
    scanner.OnDirectory = [&](const std::string& folder) {
        events.push_back(folder.substr(tree.root().size()));
        if (folder == tree.path("a/")) {
            // A removed folder is skipped silently. A folder replaced by a file is not listed at
            // all, because a's listing was already read. A folder replaced by a link is not
            // entered, so b/kept.txt is found only once, from b itself.
            std::filesystem::remove_all(tree.path("a/gone"));
            std::filesystem::remove_all(tree.path("a/filenow"));
            tree.add({"a/filenow", "now a file"});
            std::filesystem::remove_all(tree.path("a/linknow"));
            tree.symlink("../b", "a/linknow");
        }
        return false;
    };
    std::string error;
    EXPECT_TRUE(scanner.Scan(tree.root(), true, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(keysOf(list), (Keys{"/a/kept.txt", "/b/kept.txt", "/top.txt"}));
    EXPECT_TRUE(clock.sleeps.empty()); // no retry for a folder that is gone
    // Sorted because a and b may come in either listing order; the changed folders raise no event.
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (Keys{"", "a/", "b/"}));

    // Any other failure still ends the scan, and a missing starting folder is still an error.
    FailingFileSystem files;
    files.failures[tree.path("b/")] = {EIO, -1};
    CompareList failed;
    EXPECT_FALSE(TTreeScanner(failed, &files, &clock).Scan(tree.root(), true, error));
    EXPECT_EQ(error, "Error scanning \"" + tree.path("b/") + "\" : Input/output error");
    // ENOENT is tolerated only for a sub-folder; the same error on the starting folder still fails
    // the scan.
    files.failures[tree.root()] = {ENOENT, -1};
    EXPECT_FALSE(TTreeScanner(failed, &files, &clock).Scan(tree.root(), true, error));
    EXPECT_EQ(error, "Error scanning \"" + tree.root() + "\" : No such file or directory");
}

TEST(TreeScanner, TreesDeeperThanThePathLimit) {
    TestTree tree({{"top.txt", ""}});
    const int depth = 40;
    // Builds a chain of 40 folders with long names, ending in leaf.txt, so that the full path
    // exceeds PATH_MAX.
    const std::string chain = halcyra::testing::buildDeepTree(tree.root(), depth, 200, {{"leaf.txt", "12"}});
    const std::string leaf = "/" + chain + "leaf.txt";
    ASSERT_GT(tree.root().size() + leaf.size(), std::size_t{PATH_MAX});

    CompareList compared;
    std::string error;
    ASSERT_TRUE(TTreeScanner(compared).Scan(tree.root(), true, error)) << error;
    EXPECT_EQ(keysOf(compared), (Keys{leaf, "/top.txt"}));
    EXPECT_EQ(compared.at(leaf).New->Size, 2);
    PlainList plain;
    ASSERT_TRUE(TTreeScanner(plain).Scan(tree.root(), true, error)) << error;
    // Plain mode's keys are full paths longer than PATH_MAX, yet the scan still succeeds.
    EXPECT_EQ(keysOf(plain), (Keys{tree.root() + chain + "leaf.txt", tree.path("top.txt")}));
    // A starting folder beyond the limit.
    const std::string below = chain.substr(0, 201 * 30);
    ASSERT_GT(tree.root().size() + below.size(), std::size_t{PATH_MAX});
    CompareList deeper;
    ASSERT_TRUE(TTreeScanner(deeper).Scan(tree.root() + below, true, error)) << error;
    EXPECT_EQ(keysOf(deeper), (Keys{"/" + chain.substr(below.size()) + "leaf.txt"}));

    SubFolderList folders;
    TTreeScanner::ListSubFolders(tree.root(), &folders);
    // One entry per chain folder, with depths counted from 0, so the deepest folder has depth 39.
    ASSERT_EQ(folders.size(), static_cast<std::size_t>(depth));
    EXPECT_EQ(folders.rbegin()->first, "/" + chain);
    EXPECT_EQ(folders.rbegin()->second, depth - 1);
}

TEST(TreeScanner, DeepWalksKeepFewFoldersOpenAndReturnToClosedOnes) {
    const std::string root = "/deep/";
    const std::size_t depth = 100;
    // Depth 100 with siblings gives 201 files and 201 folders, counting the root.
    ChainFileSystem files(root.size(), depth, true);
    CompareList list;
    std::string error;
    ASSERT_TRUE(TTreeScanner(list, &files).Scan(root, true, error)) << error;
    // Each chain level's file, and the file of each level's sibling folder, visited after the chain.
    std::size_t siblings = 0;
    for (const auto& entry : list)
        siblings += entry.first.size() >= 4 && entry.first.compare(entry.first.size() - 4, 4, "/s/f") == 0;
    EXPECT_EQ(list.size(), 2 * depth + 1);
    EXPECT_EQ(siblings, depth);
    // "/d/d/d/s/f" is the file of the sibling folder at level 3.
    EXPECT_EQ(list.count("/d/d/d/s/f"), 1u);
    // At most 40 listings are open at once, even though the chain is 100 levels deep.
    EXPECT_LE(files.mostAlive, 40u);
    // One open per folder would make exactly 201 opens, so any count above that means closed
    // levels were reopened.
    EXPECT_GT(files.opens, 2 * depth + 1); // closed levels were opened again

    SubFolderList folders;
    TTreeScanner::ListSubFolders(root, &folders, {}, &files);
    EXPECT_EQ(folders.size(), 2 * depth);
    // "/d/d/s/" lies two levels below the root's children, so its depth is 2.
    EXPECT_EQ(folders.at("/d/d/s/"), 2);
}

TEST(TreeScanner, VeryDeepTreesDoNotExhaustTheStack) {
    const std::string root = "/deep/";
    const std::size_t depth = 300000;
    ChainFileSystem files(root.size(), depth);
    CompareList list;
    TTreeScanner scanner(list, &files);
    // With no files stored, only the walk itself is measured.
    scanner.SetIncludeMasks(""); // keys of every level would take depth squared bytes
    std::size_t folders = 0;
    std::size_t deepest = 0;
    scanner.OnDirectory = [&](const std::string& folder) {
        deepest = std::max(deepest, folder.size());
        return ++folders, false;
    };
    std::string error;
    ASSERT_TRUE(scanner.Scan(root, true, error));
    // The root plus 300000 chain folders each raise one event.
    EXPECT_EQ(folders, depth + 1);
    // The deepest folder path is the 6-character root plus "d/" per level: 6 + 600000.
    EXPECT_EQ(deepest, root.size() + 2 * depth);

    ChainFileSystem shallower(root.size(), 3000);
    SubFolderList subFolders;
    TTreeScanner::ListSubFolders(root, &subFolders, {}, &shallower);
    EXPECT_EQ(subFolders.size(), 3000u);
    // Deeper keys extend shallower ones, so the last entry in the list is the deepest, at depth
    // 2999.
    EXPECT_EQ(subFolders.rbegin()->second, 2999);
}

TEST(TreeScanner, MarkEntriesMarksExactKeysAndCountsThem) {
    CompareList list;
    for (const char* key : {"/a.txt", "/A.txt", "/sub/b.txt"})
        list[key].New = std::make_unique<TFileDetails>();
    list["/a.txt"].Excluded = true;
    // An empty key set marks nothing and also clears the mark already set on "/a.txt".
    EXPECT_EQ(TTreeScanner::MarkEntries(KeySet{}, list), 0);
    for (const auto& entry : list)
        EXPECT_FALSE(entry.second.Excluded);
    // Matching is exact: "/A.txt" does not mark "/a.txt", and the missing and repeated keys add no
    // entries to the list.
    EXPECT_EQ(TTreeScanner::MarkEntries(Keys{"/A.txt", "/sub/b.txt", "/missing", "/A.txt"}, list), 3);
    EXPECT_FALSE(list["/a.txt"].Excluded);
    EXPECT_TRUE(list["/A.txt"].Excluded);
    EXPECT_TRUE(list["/sub/b.txt"].Excluded);
}

TEST(TreeScanner, FreeFileListDisposesAndAcceptsNull) {
    std::unique_ptr<CompareList> list;
    // A null list pointer is accepted and reported as success.
    EXPECT_TRUE(TTreeScanner::FreeFileList(list));
    list = std::make_unique<CompareList>();
    (*list)["/x"].Old = std::make_unique<TFileDetails>();
    (*list)["/x"].New = std::make_unique<TFileDetails>();
    EXPECT_TRUE(TTreeScanner::FreeFileList(list));
    // FreeFileList releases the list and leaves the pointer null.
    EXPECT_EQ(list, nullptr);
}

TEST(ListSubFolders, EveryFolderWithItsDepthParentsFirst) {
    // Names ending in '/' create folders. "b/file" is a file, so it is not listed among the
    // folders.
    TestTree tree({{"a/x/", ""}, {"b/", ""}, {"A/", ""}, {"A/x/q/", ""}, {"b/file", ""}});
    // A link to a folder is not listed as a folder.
    tree.symlink("a", "link");
    SubFolderList list;
    Keys progress;
    TTreeScanner::ListSubFolders(tree.path(""), &list,
                                 [&](const std::string& rel) { progress.push_back(rel); });
    // Keys carry leading and trailing slashes, and depth 0 means a direct child of the root.
    const SubFolderList expected{{"/A/", 0}, {"/A/x/", 1}, {"/A/x/q/", 2},
                                 {"/a/", 0}, {"/a/x/", 1}, {"/b/", 0}};
    EXPECT_EQ(keysOf(list), keysOf(expected));
    EXPECT_EQ(list, expected);
    // Sorted because the progress order follows the file system's listing order.
    std::sort(progress.begin(), progress.end());
    EXPECT_EQ(progress, (Keys{"", "A/", "A/x/", "A/x/q/", "a/", "a/x/", "b/"}));
}

TEST(ListSubFolders, NullListOrUnlistableRootGivesNothing) {
    TestTree tree({{"a/", ""}});
    // A null list is accepted, and the call does nothing.
    TTreeScanner::ListSubFolders(tree.root(), nullptr);
    SubFolderList list;
    TTreeScanner::ListSubFolders(tree.path("missing"), &list);
    EXPECT_TRUE(list.empty());
    FailingFileSystem files;
    files.failures[tree.path("a/")] = {EACCES, -1};
    tree.add({"a/b/", ""});
    // A sub-folder that cannot be listed is still reported itself, but its children are left out,
    // without any error.
    TTreeScanner::ListSubFolders(tree.root(), &list, {}, &files);
    EXPECT_EQ(keysOf(list), (Keys{"/a/"}));
}
