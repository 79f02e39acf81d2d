// Files for tests: a temporary directory removed at the end of its scope, and
// whole-file reads and writes.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace test_support {

// A fresh directory under the temporary directory, removed with all it holds.
class TempDir {
public:
    // `prefix` starts the directory's name (a random part follows).
    explicit TempDir(std::string_view prefix = "toolkit-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The path of `name` in the directory.
    std::string operator/(std::string_view name) const;

    std::string path;
};

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);
// Replaces the file's content; throws std::runtime_error when it cannot.
void write_file(const std::string& path, std::string_view content);
// Whether the path names anything, a dangling symbolic link included.
bool file_exists(const std::string& path);
// The permission bits of the file (after symbolic links); 0 when it is missing.
unsigned file_mode(const std::string& path);
// The status of the path itself (a symbolic link's own, as lstat gives it);
// all zero when it is missing.
struct stat status_of(const std::string& path);
// A Unix stream socket bound to `path` (which must not exist), as its
// descriptor; throws std::runtime_error when it cannot be made.
int bound_socket(const std::string& path);

}  // namespace test_support
