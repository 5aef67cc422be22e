/*
 * Checks that TFileHashing turns a file's bytes into upper-case hexadecimal MD5 or CRC-32 text
 * that matches digests computed in memory, and gives the empty text for anything it cannot or
 * should not read. Each test writes its files into a fresh temporary folder owned by the
 * FileHashing fixture, and compares against reference digests built by local helpers from
 * Md5Context and CRC32Table. Cases cover block and padding edges, sparse files past 4 GiB, links,
 * special files, reads without waiting, very deep paths, entries of an open folder, pseudo-files
 * and stop polls. The fixture's two hashers are reused across calls within a test, so several
 * cases also check that one call's failure or flags do not carry into the next.
 */
#include "hashing/Hashing.h"
#include "hashing/CRC32.h"
#include "hashing/FileReader.h"
#include "hashing/Md5Engine.h"

#include "../base/DeepTree.h"
#include "../base/Watchdog.h"
#include "base/LongPath.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace halcyra;

namespace {

// Deterministic filler: each byte is the top eight bits of a 64-bit linear congruential state
// advanced once per byte. The same size always gives the same content, and a longer buffer begins
// with a shorter one's bytes.
std::vector<std::uint8_t> patternBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto& b : bytes) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // The high byte is taken because the low bits of a step with a power-of-two modulus repeat
        // with short periods.
        b = static_cast<std::uint8_t>(x >> 56);
    }
    return bytes;
}

// Reference MD5 taken from the in-memory engine in one update, so it is independent of how
// HashFile splits a file into read blocks.
std::string md5Text(const std::vector<std::uint8_t>& bytes) {
    Md5Context md5;
    md5.update(bytes.data(), bytes.size());
    std::uint8_t digest[16];
    md5.finish(digest);
    std::string text;
    char pair[3];
    for (const std::uint8_t b : digest) {
        // The buffer holds two digits plus the NUL, and "%02X" keeps a leading zero: byte 0x0A
        // prints as "0A", never "A".
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

// Reference CRC-32 computed one byte at a time. The register starts at all ones, the table is
// indexed by the low byte of register xor input, and the result is inverted. With no bytes,
// ~0xFFFFFFFF prints as 00000000.
std::string crcText(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t b : bytes) {
        crc = CRC32Table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    char text[9];
    // "%08X" pads to eight digits, so the two-byte "62" file prints as 0012D20A rather than
    // 12D20A.
    std::snprintf(text, sizeof text, "%08X", ~crc);
    return text;
}

// Whether `text` is `digits` upper-case hexadecimal digits.
bool isUpperHex(const std::string& text, std::size_t digits) {
    // Fails on lower-case digits as well as on a wrong length.
    return text.size() == digits && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Each test gets its own folder, and each hasher instance serves every call within that test.
class FileHashing : public ::testing::Test {
protected:
    // The trailing slash lets a file name be appended directly.
    void SetUp() override { m_dir = halcyra::testing::makeTempFolder("hash") + "/"; }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    // Writes the bytes as given; with an empty vector fwrite is skipped and the file is left
    // empty. A failed fopen is recorded as a failure, yet the path is still returned.
    std::string writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const std::string path = m_dir + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            if (!bytes.empty()) {
                EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
            }
            std::fclose(f);
        }
        return path;
    }

    // Both kinds give the empty text for `path`.
    void expectUnreadable(const std::string& path) {
        EXPECT_EQ(m_md5.HashFile(path), "") << path;
        EXPECT_EQ(m_crc.HashFile(path), "") << path;
    }

    std::string m_dir;
    TFileHashing m_md5{TFileHashing::KindMD5};
    TFileHashing m_crc{TFileHashing::KindCRC32};
};

} // namespace

TEST_F(FileHashing, EmptyFileHasTheKnownHashes) {
    const std::string path = writeFile("empty", {});
    // Checking both the constant and the literal pins EmptyFileMD5 itself as well as the hasher's
    // output.
    EXPECT_EQ(m_md5.HashFile(path), EmptyFileMD5);
    EXPECT_EQ(m_md5.HashFile(path), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(m_crc.HashFile(path), "00000000");
}

TEST_F(FileHashing, SizesAroundBlockEdgesMatchTheInMemoryDigests) {
    // MD5 pads with one marker byte and an 8-byte length, so 55 bytes fit in one 64-byte block and
    // 56 need two. The other sizes straddle 4 KiB pages and the reader's FileBlockSize.
    const std::size_t sizes[] = {1,
                                 55,
                                 56,
                                 63,
                                 64,
                                 65,
                                 4095,
                                 4096,
                                 4097,
                                 8192,
                                 FileBlockSize - 1,
                                 FileBlockSize,
                                 FileBlockSize + 1,
                                 3 * FileBlockSize};
    for (const std::size_t size : sizes) {
        const auto bytes = patternBytes(size);
        const std::string path = writeFile("f" + std::to_string(size), bytes);
        const std::string md5 = m_md5.HashFile(path);
        const std::string crc = m_crc.HashFile(path);
        EXPECT_EQ(md5, md5Text(bytes)) << "size " << size;
        EXPECT_EQ(crc, crcText(bytes)) << "size " << size;
        EXPECT_TRUE(isUpperHex(md5, 32)) << md5;
        EXPECT_TRUE(isUpperHex(crc, 8)) << crc;
    }
}

TEST_F(FileHashing, KnownContentsGiveKnownUpperCaseTexts) {
    const std::string text = "123456789";
    const std::string path = writeFile("digits", {text.begin(), text.end()});
    EXPECT_EQ(m_md5.HashFile(path), "25F9E794323B453885F5181F1B624D0B");
    EXPECT_EQ(m_crc.HashFile(path), "CBF43926");
    const std::string small = writeFile("small", {'6', '2'});
    EXPECT_EQ(m_crc.HashFile(small), "0012D20A"); // leading zeros kept
}

TEST_F(FileHashing, OldModificationDatesDoNotMatter) {
    const auto bytes = patternBytes(1000);
    const std::string path = writeFile("old", bytes);
    // Ten days after the epoch and a date in 1979: the digest must depend only on the bytes.
    for (const time_t when : {time_t{10 * 86400}, time_t{298252800} /* mid-1979 */}) {
        // Sets both the access and the modification time; flag 0 follows links.
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        EXPECT_EQ(m_md5.HashFile(path), md5Text(bytes));
        EXPECT_EQ(m_crc.HashFile(path), crcText(bytes));
    }
}

TEST_F(FileHashing, FilesBeyondFourGibibytesHashCorrectly) {
    // Sparse: 4 GiB + 4097 bytes of zeros with "Halcyra" across the 4 GiB mark.
    const std::string path = m_dir + "sparse";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // 1 << 32 bytes. Writing 7 bytes at fourGiB - 3 puts 3 of them before the mark and 4 after it,
    // so an offset kept in 32 bits would misplace them.
    const off_t fourGiB = off_t{1} << 32;
    // ftruncate extends the file without writing data. A file system that refuses this size skips
    // the case instead of failing it.
    if (::ftruncate(fd, fourGiB + 4097) != 0) {
        ::close(fd);
        GTEST_SKIP() << "the temporary folder does not hold a file of over 4 GiB";
    }
    ASSERT_EQ(::pwrite(fd, "Halcyra", 7, fourGiB - 3), 7);
    ::close(fd);
    EXPECT_EQ(m_crc.HashFile(path), "9B51F473");
    EXPECT_EQ(m_md5.HashFile(path), "C30045016ECBD39B1FB5F9D750EB4EA6");
}

TEST_F(FileHashing, LinksAreFollowedAndOpenWritersDoNotStopReading) {
    const auto bytes = patternBytes(5000);
    const std::string path = writeFile("target", bytes);
    ASSERT_EQ(::symlink(path.c_str(), (m_dir + "link").c_str()), 0);
    EXPECT_EQ(m_md5.HashFile(m_dir + "link"), md5Text(bytes));
    // An open writer that appends nothing must not change what the hasher reads or make it give
    // up.
    const int writer = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(m_md5.HashFile(path), md5Text(bytes));
    EXPECT_EQ(m_crc.HashFile(path), crcText(bytes));
    ::close(writer);
}

TEST_F(FileHashing, AnythingButARegularFileGivesTheEmptyText) {
    ASSERT_EQ(::mkdir((m_dir + "folder").c_str(), 0700), 0);
    expectUnreadable(m_dir + "folder");
    expectUnreadable(m_dir + "missing");
    // The empty path names nothing.
    expectUnreadable("");
    // The link's target does not exist, so following it finds nothing.
    ASSERT_EQ(::symlink((m_dir + "nowhere").c_str(), (m_dir + "dangling").c_str()), 0);
    expectUnreadable(m_dir + "dangling");
    // Opening a FIFO without a writer would block, and /dev/zero would never end.
    ASSERT_EQ(::mkfifo((m_dir + "fifo").c_str(), 0600), 0);
    expectUnreadable(m_dir + "fifo");
    expectUnreadable("/dev/zero");
    // /dev/null would end at once with no bytes; it must still give the empty text, not
    // EmptyFileMD5.
    expectUnreadable("/dev/null");

    // Binding a unix socket leaves a socket entry at the path, which stat reports as neither a
    // file nor a folder.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = m_dir + "sock";
    // sun_path has a fixed size; the copied name gets no NUL of its own and relies on addr being
    // zero-filled.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    sockPath.copy(addr.sun_path, sockPath.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    expectUnreadable(sockPath);
    ::close(sock);
}

TEST_F(FileHashing, ReadFailureOrHostileNameGivesTheEmptyText) {
    // Stat calls it a regular file and it opens, but reading it fails.
    expectUnreadable("/proc/self/mem");
    // A NUL inside the name must not hash the file named by the part before it.
    const std::string path = writeFile("real", patternBytes(10));
    expectUnreadable(path + std::string(1, '\0') + "more");
}

TEST_F(FileHashing, FailedFileDoesNotAffectTheNext) {
    const auto bytes = patternBytes(70000);
    const std::string path = writeFile("good", bytes);
    const std::string md5 = md5Text(bytes);
    const std::string crc = crcText(bytes);
    // Bad and good inputs alternate, so any state a failure leaves behind would show in the next
    // good hash. "/" is a folder.
    for (const char* bad : {"/proc/self/mem", "/nonexistent", "/"}) {
        EXPECT_EQ(m_md5.HashFile(bad), "");
        EXPECT_EQ(m_md5.HashFile(path), md5);
        EXPECT_EQ(m_crc.HashFile(bad), "");
        EXPECT_EQ(m_crc.HashFile(path), crc);
    }
}

TEST_F(FileHashing, OtherKindsHashNothing) {
    const std::string path = writeFile("some", patternBytes(100));
    for (const int kind : {2, 3, 255}) {
        TFileHashing hasher(static_cast<std::uint8_t>(kind));
        // HashType reports the kind as given, even for kinds that hash nothing.
        EXPECT_EQ(hasher.HashType(), kind);
        EXPECT_EQ(hasher.HashFile(path), "");
    }
    EXPECT_EQ(CannotOpenFilePlaceholder, "________CANNOT_OPEN_FILE________");
    // The placeholder is as wide as an MD5 text.
    EXPECT_EQ(CannotOpenFilePlaceholder.size(), 32u);
}

// "a" repeated n times (digests from md5sum and openssl dgst -md5, CRC-32 from zlib): the padding
// boundaries of MD5 and the edges of the reader's blocks.
TEST_F(FileHashing, KnownDigestsAtPaddingAndBlockBoundaries) {
    // 131072 bytes is 128 KiB; the last three rows are one byte under, at and over one read block.
    static_assert(FileBlockSize == 131072, "the table's last rows straddle one read block");
    // 119 and 120 are the same edge one 64-byte block later: 119 bytes plus the 9 padding bytes
    // fill exactly two blocks.
    const std::tuple<std::size_t, const char*, const char*> known[] = {
        {55, "EF1772B6DFF9A122358552954AD0DF65", "AADFE34E"},
        {56, "3B0C8AC703F828B04C6C197006D17218", "79790D37"},
        {57, "652B906D60AF96844EBD21B674F35E93", "50736241"},
        {63, "B06521F39153D618550606BE297466D5", "6824C5DE"},
        {64, "014842D480B571495A4A0363793F7367", "89B46555"},
        {119, "8A7BD0732ED6A28CE75F6DABC90E1613", "4144EBAE"},
        {120, "5F61C0CCAD4CAC44C75FF505E1F1E537", "D9987447"},
        {131071, "95AB09FD1F3A9F122B358A9592D71CB4", "22F9CAB6"},
        {131072, "81615449A98AAAAD8DC179B3BEC87F38", "CA975130"},
        {131073, "3124E19245CFD2C84A969CCB84B4B2BD", "CEA419BE"},
    };
    for (const auto& [size, md5, crc] : known) {
        const std::string path = writeFile("a" + std::to_string(size), std::vector<std::uint8_t>(size, 'a'));
        EXPECT_EQ(m_md5.HashFile(path), md5) << "size " << size;
        EXPECT_EQ(m_crc.HashFile(path), crc) << "size " << size;
    }
}

// These stat as regular files but block when read: they must give the empty text at once.
TEST_F(FileHashing, FilesThatWouldBlockAreUnreadable) {
    const std::string fifo = m_dir + "fifo"; // its writer stays open: opening it would not block
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader opens first and without waiting, because opening for write would block until a
    // reader exists. With both ends held open, the hasher's own open succeeds, and only its read
    // could block.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    expectUnreadable(fifo);
    ::close(writer);
    ::close(reader);
    // /proc/kmsg usually needs privileges. It is opened without waiting only to take its stat,
    // then closed.
    const int kmsg = ::open("/proc/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (kmsg < 0)
        GTEST_SKIP() << "/proc/kmsg cannot be opened here";
    struct stat st {};
    ASSERT_EQ(::fstat(kmsg, &st), 0);
    ::close(kmsg);
    ASSERT_EQ(::symlink("/proc/kmsg", (m_dir + "kmsg").c_str()), 0);
    expectUnreadable(m_dir + "kmsg");
    // Given the stat of the very file it opens, the hasher must still refuse, so the refusal comes
    // from the file's nature and not from a changed identity.
    EXPECT_EQ(m_md5.HashFileAt(AT_FDCWD, "/proc/kmsg", st), "");
}

// The system's reads without waiting: an empty pipe cannot be served at once, a file just written can. A read
// that waits for the pipe anyway is freed by a byte after five seconds, and fails the case.
TEST_F(FileHashing, ReadsWithoutWaitingTakeOnlyWhatIsInMemory) {
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    // If the read has not returned within five seconds, one byte is written to free a blocked
    // read. The predicate covers a notify sent before the wait begins.
    std::thread rescue([&] {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(5), [&] { return returned; })) {
            EXPECT_EQ(::write(pipe[1], "x", 1), 1);
        }
    });
    std::uint8_t buffer[16];
    const ssize_t got = ContentReads::real().read(pipe[0], buffer, sizeof buffer, true);
    // Saved at once, before locking, notifying and joining can overwrite errno.
    const int error = errno;
    {
        const std::lock_guard lock(mutex);
        returned = true;
    }
    changed.notify_all();
    rescue.join();
    EXPECT_EQ(got, -1) << "the read waited for the pipe";
    // EOPNOTSUPP means the system cannot read this way at all, so it is accepted as well.
    EXPECT_TRUE(error == EAGAIN || error == EOPNOTSUPP) << std::strerror(error);
    ASSERT_EQ(::write(pipe[1], "abc", 3), 3);
    if (error == EAGAIN) {
        // Once data sits in the pipe, a read without waiting returns the 3 bytes at once.
        EXPECT_EQ(ContentReads::real().read(pipe[0], buffer, sizeof buffer, true), 3);
    }
    ::close(pipe[0]);
    ::close(pipe[1]);

    const auto bytes = patternBytes(3 * FileBlockSize + 5);
    const std::string path = writeFile("cached", bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A one-byte probe tells whether the temporary folder's file system supports reads without
    // waiting at all.
    const bool cannotTell = ContentReads::real().read(fd, buffer, 1, true) < 0 && errno == EOPNOTSUPP;
    ::close(fd);
    if (cannotTell)
        GTEST_SKIP() << "the temporary folder's file system cannot read without waiting";
    halcyra::testing::Watchdog watchdog;
    for (TFileHashing* hasher : {&m_md5, &m_crc}) {
        hasher->UseReads(ContentReads::real(), true);
        const std::string hash = watchdog.bound("the hash of a cached file read without waiting did not end",
                                                [&] { return hasher->HashFile(path); });
        EXPECT_EQ(hash, hasher == &m_md5 ? md5Text(bytes) : crcText(bytes));
        // The file was just written, so its pages are in memory and no read should report that it
        // would have waited.
        EXPECT_FALSE(hasher->LastHashWouldWait());
    }
}

TEST_F(FileHashing, PathsBeyondPathMaxAndEntriesOfAnOpenFolder) {
    const std::string deep =
        m_dir + halcyra::testing::buildDeepTree(m_dir, 40, 200, {{"abc", "abc"}, {"x", "x"}});
    // The deep file holds "abc", whose MD5 is a standard test value. Reaching it proves that a
    // path this long still opens.
    EXPECT_EQ(m_md5.HashFile(deep + "abc"), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(m_crc.HashFile(deep + "abc"), "352441C2");
    // An O_PATH descriptor can only serve as the base for the *at calls that follow.
    const int folder = openLongPath(deep, O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat abc {
    }, x{};
    ASSERT_EQ(::fstatat(folder, "abc", &abc, 0), 0);
    ASSERT_EQ(::fstatat(folder, "x", &x, 0), 0);
    EXPECT_EQ(m_crc.HashFileAt(folder, "abc", abc), "352441C2");
    // The stat passed in belongs to "x", not "abc". The hasher compares the file it opens with
    // that stat, and a mismatch gives the empty text.
    EXPECT_EQ(m_md5.HashFileAt(folder, "abc", x), ""); // no longer the file the caller looked at
    // Entries a listing named, looked at only once open (or when they cannot be opened), by folder or path.
    ASSERT_EQ(::mkdirat(folder, "sub", 0700), 0);
    ASSERT_EQ(::mkfifoat(folder, "fifo", 0600), 0);
    ASSERT_EQ(::symlinkat("/proc/self/mem", folder, "mem"), 0);
    ASSERT_EQ(::symlinkat("mem", folder, "loop"), 0);
    ASSERT_EQ(::unlinkat(folder, "mem", 0), 0);
    ASSERT_EQ(::symlinkat("loop", folder, "mem"), 0); // a loop of links: ELOOP, there but not looked at
    // Each row: entry name, expected CRC, and the file type LastFileStat must report, 0 when no
    // stat is kept. "gone" never existed.
    const std::tuple<const char*, const char*, mode_t> listed[] = {{"abc", "352441C2", S_IFREG},
                                                                   {"gone", "", 0},
                                                                   {"sub", "", S_IFDIR},
                                                                   {"fifo", "", S_IFIFO},
                                                                   {"mem", "", 0}};
    for (const auto& [name, crc, type] : listed) {
        for (const bool byPath : {false, true}) {
            // With no stat passed in, the same entry is hashed relative to the open folder and by
            // full path from the working folder, and both must agree.
            EXPECT_EQ(byPath ? m_crc.HashListedFileAt(AT_FDCWD, deep + name, {})
                             : m_crc.HashListedFileAt(folder, name, {}),
                      crc)
                << name;
            const struct stat* found = m_crc.LastFileStat();
            // A null LastFileStat counts as type 0, which matches the rows whose entry could not
            // be looked at.
            EXPECT_EQ(found != nullptr ? found->st_mode & S_IFMT : 0, type) << name;
        }
    }
    EXPECT_EQ(m_md5.HashListedFileAt(AT_FDCWD, "/proc/self/mem", {}), ""); // opens, cannot be read
    // The stat is kept even though the read failed, and it reports a regular file.
    ASSERT_NE(m_md5.LastFileStat(), nullptr);
    EXPECT_TRUE(S_ISREG(m_md5.LastFileStat()->st_mode));
    ::close(folder);
}

// Files of /proc and /sys say they hold nothing or a page, and hold something else.
TEST_F(FileHashing, PseudoFilesAreReadToTheirEndWhateverSizeTheyClaim) {
    for (const char* path : {"/proc/version", "/sys/devices/system/cpu/online"}) {
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        struct stat st {};
        // Skipped when the read text is empty or its length matches the stated size, since such a
        // file does not test the claim.
        if (text.empty() || ::stat(path, &st) != 0 || st.st_size == static_cast<off_t>(text.size()))
            continue;
        EXPECT_EQ(m_md5.HashFile(path), md5Text({text.begin(), text.end()})) << path;
        EXPECT_EQ(m_crc.HashFile(path), crcText({text.begin(), text.end()})) << path;
    }
}

TEST_F(FileHashing, StopPollEndsAMultiBlockFileOnlyWhenItSaysSo) {
    const std::string path = writeFile("zeros", {}); // 12 MiB of zero bytes
    // 12 << 20 bytes = 12 MiB. Truncate fills the empty file with zeros without writing them.
    ASSERT_EQ(::truncate(path.c_str(), 12 << 20), 0);
    for (TFileHashing* hasher : {&m_md5, &m_crc}) {
        const std::string expected = hasher == &m_md5 ? "EFEEBDDA98EC1D7FB2AD83D23F0713BF" : "01FB2CCD";
        int calls = 0;
        // The poll answers yes on its second call, so hashing stops partway and gives the empty
        // text.
        EXPECT_EQ(hasher->HashFile(path, [&calls] { return ++calls == 2; }), ""); // in the middle
        EXPECT_TRUE(hasher->LastHashStopped());
        EXPECT_EQ(calls, 2);
        calls = 0; // asked at least every 4 MiB; answering no changes nothing
        // ++calls < 0 is never true, so the poll only counts. 12 MiB asked at least every 4 MiB
        // gives at least 2 calls.
        EXPECT_EQ(hasher->HashFile(path, [&calls] { return ++calls < 0; }), expected);
        EXPECT_FALSE(hasher->LastHashStopped());
        EXPECT_GE(calls, 2);
        // Unreadable is not stopped, and the flag belongs to the last call only.
        EXPECT_EQ(hasher->HashFile(path, [] { return true; }), "");
        EXPECT_EQ(hasher->HashFile("/proc/self/mem", [] { return false; }), "");
        // The /proc/self/mem call reset the flag: its failure was a read error, not a stop.
        EXPECT_FALSE(hasher->LastHashStopped());
    }
}
