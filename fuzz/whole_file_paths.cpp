// open_whole_file and commit_whole_file on a small tree of directories, files,
// hard links and symbolic links (relative, absolute, dangling, looping) owned
// by root or by uid 65534, written as either user. The oracle is the kernel:
// with fs.protected_symlinks and fs.protected_regular set to 1 (when running
// as root, for the moment of the oracle's open only), a plain
// open(path, O_WRONLY | O_CREAT) of the same path by the same user says whether
// the path may be written and which file it reaches (its name from
// /proc/self/fd). Checked: the writer refuses whatever that open refuses, and
// its leads_to_open_file finds that the path leads to what the open reached; when
// it writes, the file the open reached, by that name, has the new content and
// nothing else in the tree changed (other names of a replaced file keep the old
// content; no temporary file is left); an abandoned or failed write changes
// nothing; a new file has the asked mode less the umask and the writer's
// owner; a replacement keeps the old file's permission bits and owner and group
// as far as the writer may keep them, or, as the writer's own, has the bits of
// a new file. Before the write, check_whole_file (as the same user) writes
// nothing and agrees with the writer: it passes exactly where the writer opens
// the path, and the way it names is the way the writer takes; a write that
// refuses a rewrite in place fails with EACCES exactly where the check names
// one.
//
// Input, one item a line (lines that do not parse are skipped):
//   as other          write as uid/gid 65534 (root otherwise)
//   own               Attributes::callers_own (keep_replaced otherwise)
//   whole             InPlace::refused: never rewritten in place (allowed otherwise)
//   discard           open, then abandon the file without writing (commit otherwise)
//   mode OOOO         the new file mode (0666 otherwise)
//   umask OOO         the umask (022 otherwise)
//   d PATH MODE OWNER GROUP     a directory
//   f PATH MODE OWNER GROUP     a regular file
//   l PATH TARGET OWNER         a symbolic link
//   h PATH FILE                 a hard link to an earlier regular file
//   w PATH                      the path to write ("out" otherwise)
// PATHs are relative to the tree's top; OWNER and GROUP are "root" or "other".
// A TARGET or a written PATH may hold "." and "..", may end in "/", and may be
// absolute ("/x" is the top's x; "/dev/null" is the device).
#include <dirent.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "whole_file.h"

namespace {

constexpr uid_t other_user = 65534;
constexpr gid_t other_group = 65534;
constexpr const char* temporary_prefix = ".fuzz-";
constexpr std::string_view new_content = "new content\n";
// The tree's top lies this deep below the sandbox, in directories that no
// name of the input can reach: a path that climbs out of the tree with ".."
// stays in the sandbox, whose whole content is compared. An input holds at
// most max_parent_steps "..", and a resolution can use each once (a link
// nested in its own expansion loops until ELOOP).
constexpr int depth_below_sandbox = 10;
constexpr int max_parent_steps = 8;
constexpr std::size_t max_items = 16;
constexpr std::size_t max_components = 6;

std::string sandbox;      // made at start, under /dev/shm (tmpfs: syncs cost nothing)
std::string top;          // the tree's top, made afresh for every input
bool privileged = false;  // root: owners, the other user and the kernel's rules

// ---- The input ----

struct Item {
    char kind = 0;  // 'd', 'f', 'l', 'h'
    std::string path;
    std::string target;  // a link's target, a hard link's file
    mode_t mode = 0;
    bool other_owner = false;
    bool other_group_owner = false;
};

struct Scenario {
    bool as_other = false;
    bool callers_own = false;
    bool whole_only = false;
    bool discard = false;
    mode_t new_file_mode = 0666;
    mode_t umask_value = 022;
    std::vector<Item> items;
    std::string write_path = "out";
};

std::vector<std::string> split_words(std::string_view line)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ')
            at++;
        std::size_t start = at;
        while (at < line.size() && line[at] != ' ')
            at++;
        if (at > start)
            words.emplace_back(line.substr(start, at - start));
    }
    return words;
}

// A name the tree may hold: 1 to 8 of [a-z0-9_-.], not "." or "..". The
// sandbox's own directories have upper-case names, which no input can reach.
bool is_name(std::string_view name)
{
    if (name.empty() || name.size() > 8 || name == "." || name == "..")
        return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.'))
            return false;
    }
    return true;
}

// Whether `path` is a walk (names, "." and "..", an optional leading "/" and
// trailing "/") of at most max_components components; counts its "..".
bool is_walk(std::string_view path, int& parent_steps)
{
    if (path == "/dev/null")
        return true;
    if (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    if (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    std::size_t components = 0;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view component = path.substr(0, slash);
        if (component == "..")
            parent_steps++;
        else if (component != "." && !is_name(component))
            return false;
        if (++components > max_components)
            return false;
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return true;
}

// Whether `path` names a new entry under directories the tree made itself.
bool is_new_entry(const std::string& path, const std::set<std::string>& directories)
{
    std::size_t slash = path.rfind('/');
    if (slash == 0)
        return false;  // "/x" would name the top's "x" a second time
    std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return is_name(name) && directories.count(parent) != 0;
}

bool parse_mode(const std::string& text, mode_t& mode)
{
    char* end = nullptr;
    unsigned long value = std::strtoul(text.c_str(), &end, 8);
    if (end == text.c_str() || *end != '\0' || value > 07777)
        return false;
    mode = static_cast<mode_t>(value);
    return true;
}

Scenario parse_scenario(const std::uint8_t* data, std::size_t size)
{
    Scenario scenario;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::set<std::string> directories = {""};
    std::set<std::string> files;
    std::set<std::string> entries;
    int parent_steps = 0;
    while (!text.empty()) {
        std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        std::vector<std::string> words = split_words(line);
        if (words.empty())
            continue;
        const std::string& key = words[0];
        if (words.size() == 2 && key == "as" && words[1] == "other") {
            scenario.as_other = true;
        } else if (words.size() == 1 && key == "own") {
            scenario.callers_own = true;
        } else if (words.size() == 1 && key == "whole") {
            scenario.whole_only = true;
        } else if (words.size() == 1 && key == "discard") {
            scenario.discard = true;
        } else if (words.size() == 2 && key == "mode") {
            mode_t mode;
            if (parse_mode(words[1], mode))
                scenario.new_file_mode = mode & 0777;
        } else if (words.size() == 2 && key == "umask") {
            mode_t mode;
            if (parse_mode(words[1], mode))
                scenario.umask_value = mode & 0777;
        } else if (words.size() == 2 && key == "w") {
            int steps = parent_steps;
            if (is_walk(words[1], steps) && words[1] != "/dev/null" && steps <= max_parent_steps) {
                parent_steps = steps;
                scenario.write_path = words[1];
            }
        } else if (scenario.items.size() < max_items && words.size() >= 3 &&
                   (key == "d" || key == "f" || key == "l" || key == "h") &&
                   is_new_entry(words[1], directories) && entries.count(words[1]) == 0) {
            Item item;
            item.kind = key[0];
            item.path = words[1];
            if (key == "d" || key == "f") {
                if (words.size() != 5 || !parse_mode(words[2], item.mode))
                    continue;
                item.other_owner = words[3] == "other";
                item.other_group_owner = words[4] == "other";
                (key == "d" ? directories : files).insert(item.path);
            } else if (key == "l") {
                int steps = parent_steps;
                if (words.size() != 4 || !is_walk(words[2], steps) || steps > max_parent_steps)
                    continue;
                parent_steps = steps;
                item.target = words[2];
                item.other_owner = words[3] == "other";
            } else {
                if (words.size() != 3 || files.count(words[2]) == 0)
                    continue;
                item.target = words[2];
            }
            entries.insert(item.path);
            scenario.items.push_back(item);
        }
    }
    return scenario;
}

// ---- The tree ----

// "/x..." is the top's; "/dev/null" the device; anything else as it is.
std::string in_tree(const std::string& walk)
{
    if (walk == "/dev/null")
        return walk;
    if (!walk.empty() && walk.front() == '/')
        return top + walk;
    return walk;
}

void build_tree(const Scenario& scenario)
{
    for (std::size_t i = 0; i < scenario.items.size(); i++) {
        const Item& item = scenario.items[i];
        std::string path = top + "/" + item.path;
        uid_t owner = item.other_owner ? other_user : 0;
        gid_t group = item.other_group_owner ? other_group : 0;
        switch (item.kind) {
        case 'd': FUZZ_CHECK(mkdir(path.c_str(), 0700) == 0); break;
        case 'f': {
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            FUZZ_CHECK(fd != -1);
            std::string content = "old " + std::to_string(i) + "\n";
            FUZZ_CHECK(write(fd, content.data(), content.size()) ==
                       static_cast<ssize_t>(content.size()));
            close(fd);
            break;
        }
        case 'l': FUZZ_CHECK(symlink(in_tree(item.target).c_str(), path.c_str()) == 0); break;
        case 'h': FUZZ_CHECK(link((top + "/" + item.target).c_str(), path.c_str()) == 0); break;
        }
        if (privileged && item.kind != 'h')
            FUZZ_CHECK(lchown(path.c_str(), owner, group) == 0);
        if (item.kind == 'd' || item.kind == 'f')
            FUZZ_CHECK(chmod(path.c_str(), item.mode) == 0);
    }
}

// What the comparison sees of an entry: its type and bits, owner, group, inode,
// and content (a regular file's bytes, a link's target).
struct Entry {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    ino_t inode = 0;
    std::string content;

    bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;  // by path under the sandbox

void take_snapshot(const std::string& directory, const std::string& relative, Snapshot& snapshot)
{
    DIR* dir = opendir(directory.c_str());
    FUZZ_CHECK(dir != nullptr);
    while (const dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string path = directory + "/" + name;
        std::string key = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        FUZZ_CHECK(lstat(path.c_str(), &st) == 0);
        Entry& e = snapshot[key];
        e.mode = st.st_mode;
        e.uid = st.st_uid;
        e.gid = st.st_gid;
        e.inode = st.st_ino;
        if (S_ISREG(st.st_mode)) {
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            FUZZ_CHECK(fd != -1);
            char buffer[256];
            ssize_t n;
            while ((n = read(fd, buffer, sizeof buffer)) > 0)
                e.content.append(buffer, static_cast<std::size_t>(n));
            close(fd);
        } else if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            ssize_t n = readlink(path.c_str(), target, sizeof target);
            FUZZ_CHECK(n >= 0);
            e.content.assign(target, static_cast<std::size_t>(n));
        } else if (S_ISDIR(st.st_mode)) {
            take_snapshot(path, key, snapshot);
        }
    }
    closedir(dir);
}

Snapshot snapshot_sandbox()
{
    Snapshot snapshot;
    take_snapshot(sandbox, "", snapshot);
    return snapshot;
}

// ---- Acting as the writer ----

// Takes on the writer's file system identity while it lives: the file system
// uid and gid are what the kernel checks file access against (and a non-zero
// file system uid drops root's file capabilities).
struct ActingAs {
    bool changed = false;
    explicit ActingAs(bool as_other) : changed(privileged && as_other)
    {
        if (changed) {
            setfsgid(other_group);
            setfsuid(other_user);
        }
    }
    ~ActingAs()
    {
        if (changed) {
            setfsuid(0);
            setfsgid(0);
        }
    }
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;
};

// The kernel's rules for sticky world-writable directories, as Debian's
// systemd sets them, while this lives (around the oracle's open only, so that
// a run that ends in a failed check leaves the machine's settings as they
// were). Root only; where the settings cannot be written (a container), the
// kernel follows and opens more than the writer, and the checks still hold.
class KernelRules {
public:
    KernelRules()
    {
        if (!privileged)
            return;
        in_force_ = true;
        for (int i = 0; i < 2; i++) {
            char now[16];
            if (read_setting(paths_[i], saved_[i]))
                write_setting(paths_[i], "1\n");
            in_force_ = in_force_ && read_setting(paths_[i], now) && now[0] == '1';
        }
    }
    ~KernelRules()
    {
        for (int i = 0; i < 2; i++) {
            if (saved_[i][0] != '\0')
                write_setting(paths_[i], saved_[i]);
        }
    }
    KernelRules(const KernelRules&) = delete;
    KernelRules& operator=(const KernelRules&) = delete;

    // Whether the kernel applies both rules now, as the writer does.
    bool in_force() const { return in_force_; }

private:
    static bool read_setting(const char* path, char (&value)[16])
    {
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd == -1)
            return false;
        ssize_t n = read(fd, value, sizeof value - 1);
        close(fd);
        value[n > 0 ? n : 0] = '\0';
        return n > 0;
    }
    static void write_setting(const char* path, const char* value)
    {
        int fd = open(path, O_WRONLY | O_CLOEXEC);
        if (fd == -1)
            return;
        if (write(fd, value, std::strlen(value)) < 0) {
            // Not ours to set: the oracle is weaker, still right.
        }
        close(fd);
    }

    const char* const paths_[2] = {"/proc/sys/fs/protected_symlinks",
                                   "/proc/sys/fs/protected_regular"};
    char saved_[2][16] = {};
    bool in_force_ = false;
};

// What the kernel's open reached: nothing (refused), a file outside the
// sandbox (the device), or the file by its path under the sandbox.
struct KernelVerdict {
    bool opened = false;
    bool outside = false;
    std::string path;
};

KernelVerdict open_as_the_kernel_would(const Scenario& scenario, const std::string& path,
                                       const Snapshot& before)
{
    KernelVerdict verdict;
    int fd;
    bool leads_there = true;
    {
        KernelRules rules;
        ActingAs acting(scenario.as_other);
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                  scenario.new_file_mode);
        if (fd != -1 && rules.in_force())
            leads_there = wholefile::leads_to_open_file(path.c_str(), fd);
    }
    // Checked with the settings and the identity back: where the kernel follows
    // the links the writer follows, the path leads the writer to the very file
    // the kernel opened.
    FUZZ_CHECK(leads_there);
    if (fd == -1)
        return verdict;
    verdict.opened = true;
    char fd_path[32];
    std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    ssize_t n = readlink(fd_path, target, sizeof target - 1);
    FUZZ_CHECK(n > 0);
    target[n] = '\0';
    close(fd);
    std::string opened = target;
    if (opened.compare(0, sandbox.size() + 1, sandbox + "/") != 0) {
        verdict.outside = true;
        return verdict;
    }
    verdict.path = opened.substr(sandbox.size() + 1);
    if (before.count(verdict.path) == 0)
        FUZZ_CHECK(unlink(opened.c_str()) == 0);  // made by the open: gone again
    return verdict;
}

struct WriterResult {
    bool opened = false;
    bool committed = false;
    bool in_place = false;  // written through the old file, not a replacement
    bool existed = false;   // the path led to something when it was opened
    bool in_place_refused = false;
};

struct CheckResult {
    bool passed = false;
    wholefile::WriteWay way = wholefile::WriteWay::create;
};

CheckResult check_whole(const Scenario& scenario, const std::string& path)
{
    CheckResult result;
    ActingAs acting(scenario.as_other);
    result.passed = wholefile::check_whole_file(path.c_str(), result.way);
    return result;
}

WriterResult write_whole(const Scenario& scenario, const std::string& path)
{
    WriterResult result;
    ActingAs acting(scenario.as_other);
    wholefile::WholeFile file;
    wholefile::Attributes attributes = scenario.callers_own ? wholefile::Attributes::callers_own
                                                            : wholefile::Attributes::keep_replaced;
    wholefile::InPlace in_place =
        scenario.whole_only ? wholefile::InPlace::refused : wholefile::InPlace::allowed;
    if (!wholefile::open_whole_file(file, path.c_str(), scenario.new_file_mode, temporary_prefix,
                                    attributes, in_place)) {
        result.in_place_refused = file.in_place_refused;
        FUZZ_CHECK(!file.in_place_refused || (errno == EACCES && scenario.whole_only));
        return result;
    }
    result.opened = true;
    result.in_place = !file.replacing;
    result.existed = file.existed;
    if (scenario.discard)
        return result;  // abandoned: the destructor discards a replacement
    FUZZ_CHECK(write(file.fd, new_content.data(), new_content.size()) ==
               static_cast<ssize_t>(new_content.size()));
    result.committed = wholefile::commit_whole_file(file);
    return result;
}

// ---- The checks ----

void check_agrees(const Scenario& scenario, const CheckResult& check, const WriterResult& writer)
{
    using wholefile::WriteWay;
    // A file of another user's rewritten in place as the caller's own fails
    // where the check, which knows nothing of attributes, passes.
    bool own_in_place = scenario.callers_own && !scenario.whole_only && check.passed &&
                        check.way == WriteWay::in_place;
    if (scenario.whole_only && check.passed && check.way == WriteWay::in_place) {
        FUZZ_CHECK(!writer.opened && writer.in_place_refused);
        return;
    }
    FUZZ_CHECK(!writer.in_place_refused);
    if (!own_in_place)
        FUZZ_CHECK(check.passed == writer.opened);
    if (!writer.opened)
        return;
    switch (check.way) {
    case WriteWay::create: FUZZ_CHECK(!writer.in_place && !writer.existed); break;
    case WriteWay::replace: FUZZ_CHECK(!writer.in_place && writer.existed); break;
    case WriteWay::in_place:
    case WriteWay::open_as_given: FUZZ_CHECK(writer.in_place); break;
    }
}

void check_unchanged_but(const Snapshot& before, const Snapshot& after, const std::string& except)
{
    for (const auto& [path, entry] : after) {
        if (path == except)
            continue;
        auto old = before.find(path);
        FUZZ_CHECK(old != before.end());  // nothing new: no temporary file left behind
        FUZZ_CHECK(old->second == entry);
    }
    for (const auto& [path, entry] : before)
        FUZZ_CHECK(path == except || after.count(path) != 0);
}

void check_written(const Scenario& scenario, const KernelVerdict& kernel,
                   const WriterResult& writer, const Snapshot& before, const Snapshot& after)
{
    if (kernel.outside) {
        check_unchanged_but(before, after, "");
        return;
    }
    const std::string& target = kernel.path;
    auto written = after.find(target);
    FUZZ_CHECK(written != after.end());
    const Entry& now = written->second;
    FUZZ_CHECK(S_ISREG(now.mode));
    FUZZ_CHECK(now.content == new_content);
    uid_t writer_uid = privileged && scenario.as_other ? other_user : geteuid();
    mode_t new_bits = scenario.new_file_mode & ~scenario.umask_value;
    auto old = before.find(target);
    if (old == before.end()) {
        check_unchanged_but(before, after, target);
        FUZZ_CHECK(now.uid == writer_uid);
        FUZZ_CHECK((now.mode & 07777) == new_bits);
        return;
    }
    const Entry& was = old->second;
    bool same_inode = now.inode == was.inode;
    FUZZ_CHECK(same_inode == writer.in_place);
    // Other names of the same file: rewritten with it in place, else they
    // keep the old content (replacing a file splits its hard links).
    for (const auto& [path, entry] : after) {
        if (path == target)
            continue;
        auto before_entry = before.find(path);
        FUZZ_CHECK(before_entry != before.end());
        if (same_inode && before_entry->second.inode == was.inode) {
            FUZZ_CHECK(entry.content == new_content);
        } else {
            FUZZ_CHECK(before_entry->second == entry);
        }
    }
    FUZZ_CHECK(before.size() == after.size());
    if (scenario.callers_own) {
        FUZZ_CHECK(now.uid == writer_uid);
        FUZZ_CHECK((now.mode & 07777) == new_bits);
    } else if (same_inode) {
        FUZZ_CHECK(now.uid == was.uid && now.gid == was.gid);
        FUZZ_CHECK((now.mode & 0777) == (was.mode & 0777));
    } else {
        FUZZ_CHECK((now.mode & 0777) == (was.mode & 0777));
        FUZZ_CHECK(now.uid == was.uid || now.uid == writer_uid);
        FUZZ_CHECK((now.mode & S_ISUID) == 0 || ((was.mode & S_ISUID) != 0 && now.uid == was.uid));
        FUZZ_CHECK((now.mode & S_ISGID) == 0 || ((was.mode & S_ISGID) != 0 && now.gid == was.gid));
        if (writer_uid == 0)  // root gives a file to anyone, and keeps every bit
            FUZZ_CHECK(now.uid == was.uid && now.gid == was.gid &&
                       (now.mode & 07777) == (was.mode & 07777));
    }
}

void check_abandoned(const KernelVerdict& kernel, const WriterResult& writer,
                     const Snapshot& before, const Snapshot& after)
{
    // Opened in place, the old file was cut as open(O_TRUNC) cuts it.
    if (writer.in_place && !kernel.outside && before.count(kernel.path) != 0) {
        auto now = after.find(kernel.path);
        FUZZ_CHECK(now != after.end());
        Entry was = before.at(kernel.path);
        FUZZ_CHECK(now->second.content.empty() || now->second.content == was.content);
        was.content = now->second.content;
        FUZZ_CHECK(now->second == was);
        check_unchanged_but(before, after, kernel.path);
        return;
    }
    check_unchanged_but(before, after, "");
}

// Removes `path` and all it holds, opening up directories first (a user
// other than root may have made them unwritable).
void remove_forcibly(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0700);
        if (DIR* dir = opendir(path.c_str())) {
            std::vector<std::string> names;
            while (const dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            closedir(dir);
            for (const std::string& name : names)
                remove_forcibly(path + "/" + name);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// The levels between the sandbox and the tree's top, made once: root's (or
// the user's) and 0755, whatever the umask.
void make_levels()
{
    std::string path = sandbox;
    for (int level = 0; level < depth_below_sandbox; level++) {
        path += "/L" + std::to_string(level);
        FUZZ_CHECK(mkdir(path.c_str(), 0755) == 0);
        FUZZ_CHECK(chmod(path.c_str(), 0755) == 0);
    }
    top = path + "/TOP";
}

// An empty top for the next tree, with nothing left in the levels above it
// (where a path that climbed out of the last tree may have made a file).
void clear_tree()
{
    std::string path = sandbox;
    for (int level = 0; level <= depth_below_sandbox; level++) {
        std::string next = level < depth_below_sandbox ? "L" + std::to_string(level) : "";
        DIR* dir = opendir(path.c_str());
        FUZZ_CHECK(dir != nullptr);
        std::vector<std::string> strays;
        while (const dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != ".." && name != next)
                strays.push_back(name);
        }
        closedir(dir);
        for (const std::string& name : strays)
            remove_forcibly(path + "/" + name);
        path += "/" + next;
    }
    FUZZ_CHECK(mkdir(top.c_str(), 0755) == 0);
    FUZZ_CHECK(chmod(top.c_str(), 0755) == 0);
}

void remove_sandbox()
{
    remove_forcibly(sandbox);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    privileged = geteuid() == 0;
    char base[] = "/dev/shm/fuzz-whole-file-XXXXXX";
    char fallback[] = "/tmp/fuzz-whole-file-XXXXXX";
    const char* made = mkdtemp(base);
    if (made == nullptr)
        made = mkdtemp(fallback);
    FUZZ_CHECK(made != nullptr);
    // Its real path, as the kernel names the files it opens (/dev/shm may be a link).
    char* real = realpath(made, nullptr);
    FUZZ_CHECK(real != nullptr);
    sandbox = real;
    std::free(real);
    FUZZ_CHECK(chmod(sandbox.c_str(), 0755) == 0);  // the other user may search it
    make_levels();
    std::atexit(remove_sandbox);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Scenario scenario = parse_scenario(data, size);
    clear_tree();
    build_tree(scenario);
    std::string path = in_tree(scenario.write_path);
    if (path.empty() || path.front() != '/')
        path = top + "/" + path;
    Snapshot before = snapshot_sandbox();
    KernelVerdict kernel = open_as_the_kernel_would(scenario, path, before);
    CheckResult check = check_whole(scenario, path);
    FUZZ_CHECK(snapshot_sandbox() == before);          // the check wrote nothing
    mode_t saved_umask = umask(scenario.umask_value);  // for the writer only, not libFuzzer's files
    WriterResult writer = write_whole(scenario, path);
    umask(saved_umask);
    Snapshot after = snapshot_sandbox();
    check_agrees(scenario, check, writer);
    // The writer refuses whatever the kernel refuses.
    FUZZ_CHECK(kernel.opened || !writer.opened);
    if (writer.committed)
        check_written(scenario, kernel, writer, before, after);
    else
        check_abandoned(kernel, writer, before, after);
    return 0;
}
