/*
 * Replays an strace log of file-system calls over an in-memory model of a folder tree, and
 * collects every distinct tree a power cut could leave. readTree and writeTree move a Tree between
 * disk and memory. replayTrace reads the trace line by line, joins calls that strace split, parses
 * each with parseCall and applies those below the root to a Model. Model keeps each node's names
 * and data twice, as done and as durable; name changes wait in a pending list until their folder,
 * or everything, is synced. After each applied call, four views are taken (names and data each as
 * done or as synced), and only those not met before are kept.
 */
#include "CrashModel.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

namespace halcyra::test::crash {

namespace fs = std::filesystem;

// Every name here is either replayed by replayTrace or reaches its last branch, which reports an
// error when any argument lies below the root.
const char* const TracedCalls =
    "open,openat,creat,write,pwrite64,writev,pwritev,pwritev2,lseek,ftruncate,truncate,rename,renameat,"
    "renameat2,unlink,unlinkat,rmdir,mkdir,mkdirat,link,linkat,symlink,symlinkat,fsync,fdatasync,sync,"
    "syncfs,copy_file_range,sendfile,fallocate";

// Paths are relative to `root`. symlink_status keeps a link to a folder from being recorded as a
// folder; it is read through the link as a file.
Tree readTree(const std::string& root) {
    Tree tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().lexically_relative(root).string();
        if (entry.symlink_status().type() == fs::file_type::directory) {
            tree[path] = std::nullopt;
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            tree[path] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return tree;
}

// Works because the map sorts a prefix first: "a" comes before "a-x" and "a/b", so each folder
// exists before anything inside it is written.
void writeTree(const std::string& root, const Tree& tree) {
    for (const fs::directory_entry& entry : fs::directory_iterator(root))
        fs::remove_all(entry.path());
    for (const auto& [path, contents] : tree) { // a folder comes before what it holds
        if (!contents) {
            fs::create_directories(root + "/" + path);
            continue;
        }
        std::ofstream out(root + "/" + path, std::ios::binary);
        out << *contents;
    }
}

namespace {

// The file system as the traced calls leave it (`entries`, `data`) and as much of it as is durable
// (`persisted`, `synced`). Nodes are inodes; node 0 is the root.
class Model {
public:
    // The initial tree counts as fully durable: names go into both maps and data into both
    // strings. Each path's parent must already be placed, which the sorted Tree order ensures.
    explicit Model(const Tree& initial) : m_nodes(1) {
        m_nodes[0].folder = true;
        for (const auto& [path, contents] : initial) {
            const Place at = place(path);
            const int node = add(!contents);
            m_nodes[node].data = m_nodes[node].synced = contents.value_or("");
            m_nodes[at.parent].entries[at.name] = m_nodes[at.parent].persisted[at.name] = node;
        }
    }

    struct Place {
        int parent = -1; // -1: no such folder
        std::string name;
        int node = -1; // -1: nothing of that name
    };
    // Resolves one component per loop: the parent folder, the last name, and the node it names, or
    // -1. An empty path yields the root itself. Example: "a/b" with folder a (node 1) lacking b
    // gives {1, "b", -1}. If a is missing, the loop stops with node -1 and the path unfinished,
    // giving parent -1. If a is a file, the next pass returns Place{}.
    Place place(const std::string& path) const {
        Place at{0, {}, 0};
        std::size_t start = 0;
        while (!path.empty() && at.node >= 0) {
            const std::size_t slash = path.find('/', start);
            if (!m_nodes[at.node].folder)
                return {};
            at.parent = at.node;
            // With no further slash, slash - start exceeds the remaining length, so substr takes
            // the rest of the path.
            at.name = path.substr(start, slash - start);
            const auto found = m_nodes[at.parent].entries.find(at.name);
            at.node = found == m_nodes[at.parent].entries.end() ? -1 : found->second;
            if (slash == std::string::npos)
                return at;
            start = slash + 1;
        }
        return path.empty() ? at : Place{};
    }
    int node(const std::string& path) const { return place(path).node; }
    bool isFolder(int node) const { return m_nodes[node].folder; }

    int create(const Place& at, bool folder) {
        const int node = add(folder);
        link(at, node);
        return node;
    }
    void link(const Place& at, int node) {
        m_nodes[at.parent].entries[at.name] = node;
        // `from` is -1, so persisting this change only adds the name.
        m_pending.push_back({at.parent, -1, {}, at.parent, at.name, node});
    }
    void remove(const Place& at) {
        m_nodes[at.parent].entries.erase(at.name);
        // `to` is -1, so persisting this change only erases the name, and only if it still names
        // this node.
        m_pending.push_back({at.parent, at.parent, at.name, -1, {}, at.node});
    }
    void rename(const Place& from, const Place& to) {
        m_nodes[from.parent].entries.erase(from.name);
        m_nodes[to.parent].entries[to.name] = from.node;
        // Source removal and destination name are one pending change under the destination folder,
        // so a sync of that folder makes both durable together.
        m_pending.push_back({to.parent, from.parent, from.name, to.parent, to.name, from.node});
    }
    // Writing past the end pads with zero bytes: data "ab", offset 4, bytes "xy" gives "ab\0\0xy".
    void write(int node, std::size_t offset, const std::string& bytes) {
        std::string& data = m_nodes[node].data;
        if (data.size() < offset + bytes.size())
            data.resize(offset + bytes.size());
        data.replace(offset, bytes.size(), bytes);
    }
    void resize(int node, std::size_t size) { m_nodes[node].data.resize(size); }
    std::size_t size(int node) const { return m_nodes[node].data.size(); }

    // fsync/fdatasync: a file's data, or a folder's names changed so far.
    void sync(int node) {
        if (!m_nodes[node].folder) {
            m_nodes[node].synced = m_nodes[node].data;
            return;
        }
        // Changes of this folder are persisted in their original order, and the rest keep theirs,
        // so a later change to the same name wins.
        std::vector<Pending> rest;
        for (const Pending& change : m_pending)
            if (change.folder == node)
                persist(change);
            else
                rest.push_back(change);
        m_pending = std::move(rest);
    }
    void syncAll() {
        for (const Pending& change : m_pending)
            persist(change);
        m_pending.clear();
        for (Node& node : m_nodes)
            node.synced = node.data;
    }

    // syncedNames picks `persisted` over `entries`, and syncedData picks `synced` over `data`. A
    // node reachable under two names, as after link, appears at both paths. walk is a
    // std::function so the lambda can call itself.
    Tree view(bool syncedNames, bool syncedData) const {
        Tree tree;
        const std::function<void(int, const std::string&)> walk = [&](int folder, const std::string& prefix) {
            const Node& node = m_nodes[folder];
            for (const auto& [name, child] : syncedNames ? node.persisted : node.entries) {
                if (name.ends_with("-shm"))
                    continue; // rebuilt by SQLite at the first open
                const std::string path = prefix.empty() ? name : prefix + "/" + name;
                if (m_nodes[child].folder) {
                    tree[path] = std::nullopt;
                    walk(child, path);
                } else {
                    tree[path] = syncedData ? m_nodes[child].synced : m_nodes[child].data;
                }
            }
        };
        walk(0, {});
        return tree;
    }

private:
    struct Node {
        bool folder = false;
        std::string data, synced;                      // a file's contents, as written and as synced
        std::map<std::string, int> entries, persisted; // a folder's names, as done and as persisted
    };
    // A change of names that becomes durable when `folder` is synced: `fromName` leaves `from` (when it
    // still names `node` there), `toName` in `to` names `node`.
    struct Pending {
        int folder, from;
        std::string fromName;
        int to;
        std::string toName;
        int node;
    };

    // Nodes are never removed, so indices stay valid in pending changes and offsets; an unlinked
    // node just becomes unreachable.
    int add(bool folder) {
        m_nodes.emplace_back();
        m_nodes.back().folder = folder;
        return static_cast<int>(m_nodes.size()) - 1;
    }
    // The node check keeps a newer durable name. Example: a (node 3) renamed from folder X into Y,
    // then a new a (node 4) created in X and X synced. Syncing Y later leaves X's a = 4 in place.
    void persist(const Pending& change) {
        if (change.from >= 0) {
            auto& names = m_nodes[change.from].persisted;
            const auto found = names.find(change.fromName);
            if (found != names.end() && found->second == change.node)
                names.erase(found);
        }
        if (change.to >= 0)
            m_nodes[change.to].persisted[change.toName] = change.node;
    }

    std::vector<Node> m_nodes;
    std::vector<Pending> m_pending;
};

// The bytes of a string strace wrote with -xx: every byte as \xHH.
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 2) == "\\x" && i + 3 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

struct Call {
    std::string name;
    std::vector<std::string> args;
    long long result = -1;
    std::string resultPath; // -y: the path of a returned descriptor
};

// Parses "name(arg, arg, ...) = result"; false for anything else (signals, exits, interrupted calls).
bool parseCall(const std::string& text, Call& call) {
    const std::size_t open = text.find('(');
    if (open == std::string::npos)
        return false;
    call.name = text.substr(0, open);
    int depth = 0;
    std::size_t i = open + 1, start = i;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                i += text[i] == '\\';
        } else if (c == '(' || c == '[' || c == '{' || c == '<') {
            ++depth;
        } else if ((c == ']' || c == '}' || c == '>') && depth > 0) {
            --depth;
        } else if (c == ')' && depth-- == 0) {
            break;
        } else if (c == ',' && depth == 0) {
            call.args.push_back(text.substr(start, i - start));
            // Skips the comma and the space after it.
            start = i + 2;
        }
    }
    if (i >= text.size())
        return false;
    if (i > start)
        call.args.push_back(text.substr(start, i - start));
    const std::size_t equals = text.find(" = ", i);
    // A result shown as "?" is unknown, and such a call is not replayed.
    if (equals == std::string::npos || text.compare(equals + 3, 1, "?") == 0)
        return false;
    char* end = nullptr;
    // Base 0 accepts both decimal and 0x-prefixed results.
    call.result = std::strtoll(text.c_str() + equals + 3, &end, 0);
    // With -y, a returned descriptor reads like "3</a/b>". The path between the angle brackets is
    // kept.
    if (*end == '<' && text.back() == '>')
        call.resultPath = unescape(std::string_view(end + 1, text.size() - (end + 1 - text.c_str()) - 1));
    return true;
}

// A quoted string argument; `truncated` when strace cut it short (its -s was too small).
std::string stringArg(const std::string& arg, bool& truncated) {
    // `truncated` only ever turns on, so one cut string anywhere in the trace is reported at the
    // end.
    const std::size_t close = arg.rfind('"');
    truncated = truncated || arg.ends_with("...");
    return arg.size() >= 2 && arg[0] == '"' ? unescape(std::string_view(arg).substr(1, close - 1)) : "";
}

// The path -y shows for a descriptor argument ("3</a/b>", "AT_FDCWD</cwd>").
std::string fdPath(const std::string& arg) {
    // Returns an empty string when the argument carries no path.
    const std::size_t lt = arg.find('<');
    return lt == std::string::npos || arg.back() != '>' ? ""
                                                        : unescape(arg.substr(lt + 1, arg.size() - lt - 2));
}

} // namespace

Replay replayTrace(const std::string& traceFile, const std::string& root, const Tree& initial) {
    Replay replay;
    Model model(initial);
    // Hashes of the flattened trees already recorded; a state whose hash was seen is not kept
    // again.
    std::set<std::size_t> seen;
    std::map<int, std::size_t> offsets; // of the open files, by node
    // The text before "<unfinished ...>" for each pid, waiting for its resumed line.
    std::map<std::string, std::string> unfinished;
    std::string cwd = "/";
    int step = 0, lineNumber = 0;
    bool truncated = false;

    // Variant v takes names as synced when v >= 2 and data as synced when v is odd, in the order
    // of Variants. The separators \1 and \2 keep a folder apart from a file of the same path, and
    // \0 keeps one entry apart from the next.
    const auto record = [&](const std::string& callText) {
        static const char* const Variants[] = {"everything so far", "names as done, data only as synced",
                                               "data as written, names only as synced",
                                               "only what was synced"};
        for (int variant = 0; variant < 4; ++variant) {
            Tree tree = model.view(variant >= 2, variant % 2 == 1);
            std::string text;
            for (const auto& [path, contents] : tree)
                text += path + (contents ? "\1" + *contents : "\2") + '\0';
            if (seen.insert(std::hash<std::string>()(text)).second)
                replay.states.push_back({step, lineNumber, callText, Variants[variant], std::move(tree)});
        }
    };
    // The path below the root that a (dirfd, path) pair names; empty optional when outside it.
    const auto below = [&](const std::string& folder, const std::string& path) -> std::optional<std::string> {
        const std::string full =
            fs::path(path.empty() || path[0] == '/' ? path : folder + "/" + path).lexically_normal().string();
        if (full == root || full == root + "/")
            return std::string();
        if (!full.starts_with(root + "/"))
            return std::nullopt;
        std::string relative = full.substr(root.size() + 1);
        while (!relative.empty() && relative.back() == '/')
            relative.pop_back();
        return relative;
    };
    // Only the first error is kept, with the line it came from.
    const auto fail = [&](const std::string& why) {
        if (replay.error.empty())
            replay.error = "trace line " + std::to_string(lineNumber) + ": " + why;
    };

    // Step 0 is the tree before any call, in all four variants, which coincide.
    record("(before the first call)");
    std::ifstream in(traceFile);
    std::string line;
    while (std::getline(in, line)) {
        ++lineNumber;
        // With -f and -o, each line starts with the pid and a space.
        const std::size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string pid = line.substr(0, space);
        std::string text = line.substr(space + 1);
        while (!text.empty() && text[0] == ' ')
            text.erase(0, 1);
        static const std::string Unfinished = " <unfinished ...>";
        if (text.ends_with(Unfinished)) {
            unfinished[pid] = text.substr(0, text.size() - Unfinished.size());
            continue;
        }
        if (text.starts_with("<... ")) {
            const std::size_t resumed = text.find(" resumed>");
            if (resumed == std::string::npos || unfinished.count(pid) == 0)
                continue;
            // " resumed>" is 9 characters long. "write(3</r/a>, \"\\x61\", 1" and "<... write
            // resumed>) = 1" join into "write(3</r/a>, \"\\x61\", 1) = 1".
            text = unfinished[pid] + text.substr(resumed + 9);
            unfinished.erase(pid);
        }
        Call call;
        if (!parseCall(text, call))
            continue;
        const std::vector<std::string>& a = call.args;
        const std::string& name = call.name;
        // *at calls take a directory descriptor first, which moves their path arguments one place
        // right. creat ends in "at" but is not one of them, and renameat2 does not end in "at".
        const bool at = name == "renameat2" || (name.ends_with("at") && name != "creat");
        // The working directory is taken from any AT_FDCWD argument, before the failure check
        // below.
        if (!a.empty() && a[0].starts_with("AT_FDCWD<"))
            cwd = fdPath(a[0]);
        // A failed call changed nothing.
        if (call.result < 0)
            continue;
        // The argument at `index` as a path below the root (with the descriptor before it for *at calls).
        const auto pathArg = [&](std::size_t index, bool withFolder) {
            // For *at calls, the descriptor just before the path gives its folder.
            const std::string path = index < a.size() ? stringArg(a[index], truncated) : "";
            return below(withFolder ? fdPath(a[index - 1]) : cwd, path);
        };
        const auto fdNode = [&](std::optional<std::string>& relative) {
            relative = a.empty() ? std::nullopt : below("/", fdPath(a[0]));
            return relative ? model.node(*relative) : -1;
        };
        std::optional<std::string> path, target;
        std::string did;
        if (name == "open" || name == "openat" || name == "creat") {
            // The path -y shows for the returned descriptor is used, since it is absolute and
            // fully resolved, unlike the argument.
            path = below("/", call.resultPath);
            const std::string flags = name == "creat"      ? "O_CREAT|O_TRUNC"
                                      : a.size() > 1u + at ? a[1 + at]
                                                           : "";
            const Model::Place place = path ? model.place(*path) : Model::Place{};
            if (place.parent < 0)
                continue;
            int node = place.node;
            // Truncating an empty file changes nothing, so it is not recorded as a step.
            if (node < 0 && flags.find("O_CREAT") != std::string::npos) {
                node = model.create(place, false);
                did = "create";
            } else if (node >= 0 && flags.find("O_TRUNC") != std::string::npos && !model.isFolder(node) &&
                       model.size(node) > 0) {
                model.resize(node, 0);
                did = "truncate";
            }
            // A fresh open starts its offset at 0.
            if (node >= 0)
                offsets[node] = 0;
        } else if (name == "write" || name == "pwrite64" || name == "writev" || name == "pwritev" ||
                   name == "pwritev2") {
            const int node = fdNode(path);
            // A write that wrote nothing is no step.
            if (node < 0 || call.result == 0)
                continue;
            std::string bytes;
            if (name == "write" || name == "pwrite64") {
                bytes = stringArg(a.at(1), truncated);
            } else { // [{iov_base="...", iov_len=N}, ...]
                // base + 9 is the opening quote after "iov_base=". With -xx no raw quote appears
                // inside a string, so the next quote after base + 10 closes it.
                for (std::size_t base = a.at(1).find("iov_base=\""); base != std::string::npos;
                     base = a[1].find("iov_base=\"", base + 1)) {
                    const std::size_t close = a[1].find('"', base + 10);
                    bytes += stringArg(a[1].substr(base + 9, a[1].find_first_of(",}", close) - base - 9),
                                       truncated);
                }
            }
            // The result is the byte count actually written, so a short write keeps only its first
            // `result` bytes.
            bytes.resize(static_cast<std::size_t>(call.result));
            // pwrite64, pwritev and pwritev2 take the offset as their fourth argument and do not
            // move the descriptor's offset.
            const bool positioned = name[0] == 'p';
            const std::size_t offset =
                positioned ? std::strtoull(a.at(3).c_str(), nullptr, 0) : offsets[node];
            model.write(node, offset, bytes);
            if (!positioned)
                offsets[node] = offset + bytes.size();
            did = name + " " + std::to_string(bytes.size()) + " bytes at " + std::to_string(offset) + " of";
        } else if (name == "lseek") {
            const int node = fdNode(path);
            if (node >= 0)
                offsets[node] = static_cast<std::size_t>(call.result);
            continue;
        } else if (name == "ftruncate" || name == "truncate") {
            const int node =
                name == "truncate" ? (path = pathArg(0, false)) ? model.node(*path) : -1 : fdNode(path);
            if (node < 0)
                continue;
            model.resize(node, std::strtoull(a.at(1).c_str(), nullptr, 0));
            did = name;
        } else if (name == "rename" || name == "renameat" || name == "renameat2" || name == "link" ||
                   name == "linkat") {
            // Argument indices are (old, new) as 0 and 1, or (dirfd, old, dirfd, new) as 1 and 3
            // for *at calls.
            path = pathArg(at ? 1 : 0, at);
            target = pathArg(at ? 3 : 1, at);
            if (!path && !target)
                continue;
            const Model::Place from = path ? model.place(*path) : Model::Place{};
            const Model::Place to = target ? model.place(*target) : Model::Place{};
            // One side outside the root, or a missing source, is something the model cannot
            // replay.
            if (from.node < 0 || to.parent < 0) {
                fail(name + " into or out of the traced tree");
                continue;
            }
            if (name == "renameat2" && a.at(4).find("RENAME_EXCHANGE") != std::string::npos)
                fail("renameat2 with RENAME_EXCHANGE");
            // link and linkat start with 'l'. A rename onto the same name changes nothing, but it
            // still counts as a step.
            if (name[0] == 'l')
                model.link(to, from.node);
            else if (from.parent != to.parent || from.name != to.name)
                model.rename(from, to);
            did = name;
        } else if (name == "unlink" || name == "unlinkat" || name == "rmdir" || name == "mkdir" ||
                   name == "mkdirat") {
            path = pathArg(at ? 1 : 0, at);
            const Model::Place place = path ? model.place(*path) : Model::Place{};
            if (place.parent < 0)
                continue;
            // mkdir counts only when the name is free, and unlink and rmdir only when it exists;
            // anything else is skipped.
            if (name[0] == 'm' && place.node < 0)
                model.create(place, true);
            else if (name[0] != 'm' && place.node >= 0)
                model.remove(place);
            else
                continue;
            did = name;
        } else if (name == "fsync" || name == "fdatasync") {
            const int node = fdNode(path);
            if (node < 0)
                continue;
            model.sync(node);
            did = name;
        } else if (name == "sync" || name == "syncfs") {
            model.syncAll();
            did = name;
        } else {
            // symlink, copy_file_range, sendfile, fallocate: nothing this program is expected to do here.
            for (const std::string& arg : a)
                if (below("/", arg[0] == '"' ? stringArg(arg, truncated) : fdPath(arg)).value_or("/")[0] !=
                    '/')
                    fail("no model for " + name);
            continue;
        }
        if (did.empty())
            continue;
        ++step;
        // The step number and description go with the states this call makes new.
        record(did + (path ? " " + *path : "") + (target ? " -> " + *target : ""));
    }
    if (truncated)
        fail("a string was cut short: strace's -s is too small");
    // Names and data as done, to compare against the real tree the command left.
    replay.final = model.view(false, false);
    return replay;
}

} // namespace halcyra::test::crash
