// The console hasher in process with several hash threads: the same bytes as with one.

#include "cli/ConsoleHasher.h"
#include "cli/OutputWriter.h"

#include "../base/DeepTree.h"
#include "../hashing/ColdEveryThird.h"
#include "../hashing/RandomTree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace halcyra;

namespace {

// Hashes with `threads` whatever disk the files lie on, reading through `reads` (null: the system's); as on
// a rotational disk when `rotational`.
class AnyDiskHasher : public ConsoleHasher {
public:
    // Keeps reads and rotational for hashPlanOn. The output writer, error sink and thread count go
    // straight to the ConsoleHasher base.
    AnyDiskHasher(OutputWriter& out, ErrorSink errors, unsigned threads, ContentReads* reads, bool rotational)
        : ConsoleHasher(out, std::move(errors), threads), m_reads(reads), m_rotational(rotational) {}

protected:
    // The device argument is ignored, so every file gets the same plan: the thread count passed
    // in, the test's rotational flag, and the test's reads, or null for the system's.
    HashPlan hashPlanOn(dev_t, unsigned maxThreads) const override {
        return HashPlan(maxThreads, m_rotational, m_reads);
    }

private:
    // Held, not owned. In run the caller's ColdEveryThird outlives the hasher that uses it.
    ContentReads* m_reads;
    bool m_rotational;
};

// Standard output and standard error of one in-process run over `parameters`.
std::string run(unsigned threads, const std::vector<std::string>& parameters, ContentReads* reads = nullptr,
                bool rotational = false) {
    // An anonymous in-memory file takes the output, so the exact bytes can be read back without a
    // file on disk.
    const int outFd = memfd_create("out", MFD_CLOEXEC);
    std::string errors;
    {
        // The writer and hasher live in this inner scope, so both are destroyed before the size of
        // the captured output is taken below.
        OutputWriter out(outFd);
        AnyDiskHasher hasher(
            out, [&errors](const std::string& line) { errors += line; }, threads, reads, rotational);
        // Options and paths go in command-line order, the same way for every thread count, so any
        // difference in output comes from the threads alone.
        for (const std::string& parameter : parameters)
            hasher.processParameter(parameter);
        // Held-back lines are printed before the flush; otherwise the captured text could lack
        // them.
        hasher.printHeldLines();
        out.flush();
    }
    // Seeking to the end gives the number of bytes written. pread then reads from offset 0 without
    // depending on the file offset that the seek moved.
    std::string text(static_cast<std::size_t>(lseek(outFd, 0, SEEK_END)), '\0');
    EXPECT_EQ(pread(outFd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    close(outFd);
    // The error lines follow a marker, so one string comparison covers both standard output and
    // standard error.
    return text + "--- errors\n" + errors;
}

} // namespace

// The one-thread run is the reference. Runs with 2 and 8 threads, with the system's reads and with
// cold reads on a rotational plan, must reproduce it byte for byte.
TEST(ParallelOutput, SeveralThreadsPrintTheBytesOfOne) {
    const std::string root = halcyra::testing::makeTempFolder("parallel");
    const std::vector<std::string> names = halcyra::testing::buildRandomTree(root, 11, 300);
    // Options are mixed with overlapping patterns, so the same files are reached several times
    // under different options.
    const std::vector<std::string> parameters = {"-r",
                                                 root + "/*",
                                                 "-c",
                                                 root + "/a/*",
                                                 "-nr",
                                                 root + "/" + names[0],
                                                 root + "/" + names[1],
                                                 "-m",
                                                 root + "/f1*",
                                                 "-r",
                                                 root + "/*3*",
                                                 root + "/no",
                                                 "-c",
                                                 root + "/*"};
    const std::string one = run(1, parameters);
    // The minimum size keeps a nearly empty reference from passing the comparisons trivially.
    EXPECT_GT(one.size(), 20000u);
    // The reference must contain a cannot-open marker, so the error path is also compared across
    // thread counts.
    EXPECT_NE(one.find("________CANNOT_OPEN_FILE________"), std::string::npos);
    for (const unsigned threads : {2u, 8u}) {
        EXPECT_EQ(run(threads, parameters), one) << "threads " << threads;
        // On a rotational disk, one thread reads those from the disk.
        halcyra::testing::ColdEveryThird coldReads;
        EXPECT_EQ(run(threads, parameters, &coldReads, true), one) << "threads " << threads << ", rotational";
        // coldReads is declared inside the loop, so tries() counts only the reads of this one
        // rotational run; the check shows those reads went through it.
        EXPECT_GT(coldReads.tries(), 300u);
    }
    std::filesystem::remove_all(root);
}

// 600 one-file folders against a soft limit of 128 descriptors: eight threads must still open
// every file and print what one thread prints.
TEST(ParallelOutput, FilesHashedAheadKeepFewFoldersOpen) {
    // Each folder whose files are in flight holds a descriptor: far more folders than the limit allows.
    const std::string root = halcyra::testing::makeTempFolder("folders");
    // Each folder dN holds one file f whose content is the number N.
    for (int i = 0; i < 600; ++i) {
        std::filesystem::create_directory(root + "/d" + std::to_string(i));
        std::ofstream(root + "/d" + std::to_string(i) + "/f") << i;
    }
    const std::vector<std::string> parameters = {"-r", root + "/*"};
    const std::string one = run(1, parameters);
    // Under the normal limit every file must open, so the reference holds no failures that the
    // low-limit run could match by chance.
    EXPECT_EQ(one.find("________CANNOT_OPEN_FILE________"), std::string::npos);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // Only the soft limit is lowered; the hard limit stays, so the saved limit can be set back.
    low.rlim_cur = 128;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const std::string eight = run(8, parameters);
    // The limit is restored right after the run, before any check, so the rest of the process
    // keeps the usual descriptor count.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(eight, one);
    std::filesystem::remove_all(root);
}
