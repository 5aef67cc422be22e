#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// The states a folder tree can be left in by a power cut during a traced command.
//
// The trace is strace's `-f -y -xx` output (every string in hex, every descriptor with its path). The calls
// below the root are replayed over the tree as it was when the trace began, under the model of the
// crash-consistency studies: a file's data survives only up to its last fsync/fdatasync (a file that was
// there before counts as synced), a create, link, unlink, mkdir or rmdir only once its folder is synced
// afterwards, a rename (atomically, with the inode it moved) once its destination folder is synced, and
// sync/syncfs persist everything. SQLite's shared-memory files ("-shm") are dropped from every state.
namespace halcyra::test::crash {

// A folder tree: path relative to its root ("a/b") -> contents; a folder has none.
using Tree = std::map<std::string, std::optional<std::string>>;

Tree readTree(const std::string& root);
// Empties `root`, then makes `tree` in it.
void writeTree(const std::string& root, const Tree& tree);

struct CrashState {
    int step;            // the number of the replayed call that ends it (0: before the first)
    int line;            // its line in the trace
    std::string call;    // the call, with its paths relative to the root
    std::string variant; // what survived of what was done
    Tree tree;
};

struct Replay {
    std::vector<CrashState> states; // the distinct ones, in the order first met
    Tree final;                     // everything the traced calls did
    std::string error;              // a call below the root this model cannot replay, or a damaged trace
};

Replay replayTrace(const std::string& traceFile, const std::string& root, const Tree& initial);

// The calls strace is to record (its `-e trace=` list).
extern const char* const TracedCalls;

} // namespace halcyra::test::crash
