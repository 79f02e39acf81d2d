/*
 * Makes and inspects the files that tests work on. TempDir owns a directory from construction to
 * destruction, and the free functions take whole paths, such as its operator/ builds. Functions
 * that make something throw on failure, while those that look at a file answer with an empty,
 * false or zero value.
 */
#include "files.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace test_support {

TempDir::TempDir(std::string_view prefix)
{
    std::string name =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp overwrites the X's in `name` itself, so only afterwards is it the real path.
    if (mkdtemp(name.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + name);
    path = name;
}

TempDir::~TempDir()
{
    // A destructor must not throw, so a failed removal is dropped.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string TempDir::operator/(std::string_view name) const
{
    return path + "/" + std::string(name);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Buffered bytes may be written only now, so a full disk can first show in the check after
    // close.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

unsigned file_mode(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

struct stat status_of(const std::string& path)
{
    struct stat st = {};
    if (lstat(path.c_str(), &st) != 0)
        st = {};
    return st;
}

int bound_socket(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The terminating zero needs a byte too: with Linux's 108-byte sun_path the longest path is
    // 107.
    if (path.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd == -1 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        if (fd != -1)
            close(fd);
        throw std::system_error(error, std::generic_category(), "bind " + path);
    }
    return fd;
}

}  // namespace test_support
