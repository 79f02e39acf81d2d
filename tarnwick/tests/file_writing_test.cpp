// Signature files written through the real binary where the path is not a
// plain file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "faults.h"
#include "test_keys.h"
#include "tool_runner.h"

namespace tarnwick {

namespace {

using test_support::directory_entries;
using Names = std::vector<std::string>;

struct stat status_of(const std::string& path)
{
    struct stat st = {};
    lstat(path.c_str(), &st);
    return st;
}

// Everything the descriptor yields without waiting.
std::string read_available(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

struct FileWriting : testing::Test {
    TempDir dir;
    TestKeyPair key = make_test_key_pair(dir.path, "k", "pw");

    FileWriting() { write_file(dir / "m", "the message\n"); }

    // Signs `message` into `signature_path` (the default one when empty).
    ToolResult sign(const std::string& signature_path, std::vector<std::string> wrapper = {},
                    const std::string& message = "m")
    {
        ToolRun run;
        run.wrapper = std::move(wrapper);
        run.args = {"-S", "-s", key.secret_key_path, "-m", message};
        if (!signature_path.empty())
            run.args.insert(run.args.end(), {"-x", signature_path});
        run.input = "pw\n";
        run.cwd = dir.path;
        return run_tool(run);
    }
    // Whether `text` is a signature of m by the test key.
    bool verifies(const std::string& text)
    {
        write_file(dir / "check", text);
        ToolResult r =
            run_tool({"-V", "-q", "-p", key.public_key_path, "-m", dir / "m", "-x", dir / "check"});
        std::remove((dir / "check").c_str());
        return r.status == 0;
    }
};

TEST_F(FileWriting, AFifoGetsTheSignatureAndStays)
{
    std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // A reader waits already, so opening for writing does not block.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_NE(reader, -1);
    ToolResult r = sign(fifo);
    std::string received = read_available(reader);
    close(reader);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISFIFO(status_of(fifo).st_mode));
    EXPECT_TRUE(verifies(received)) << received;
}

// /dev/stderr leads to a link in /proc that only open can follow (here to a
// pipe, which has no path).
TEST_F(FileWriting, DevStderrIsStandardError)
{
    const std::string prompt = "Password: \n";
    ToolResult r = sign("/dev/stderr");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err.substr(0, prompt.size()), prompt);
    EXPECT_TRUE(verifies(r.err.substr(prompt.size()))) << r.err;
}

TEST_F(FileWriting, ADeviceIsWrittenInPlace)
{
    std::string device = dir / "null";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "making a device node needs root: " << std::strerror(errno);
    ToolResult r = sign(device);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st = status_of(device);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
}

TEST_F(FileWriting, ASocketIsRefusedAsOpenRefusesIt)
{
    std::string path = dir / "socket";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ToolResult r = sign(path);
    close(fd);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Password: \n" + path + ": No such device or address\n");
    EXPECT_TRUE(S_ISSOCK(status_of(path).st_mode));
}

TEST_F(FileWriting, SymbolicLinksAreFollowedAndStay)
{
    mkdir((dir / "links").c_str(), 0755);
    mkdir((dir / "files").c_str(), 0755);
    write_file(dir / "files/target", "old\n");
    write_file(dir / "files/absolute", "old\n");
    // Each link is read relative to its own directory.
    symlink("../files/target", (dir / "links/one").c_str());
    symlink("one", (dir / "links/chain").c_str());
    symlink((dir / "files/absolute").c_str(), (dir / "links/absolute").c_str());
    symlink("../files/new", (dir / "links/dangling").c_str());
    symlink("../links", (dir / "links/up").c_str());
    const struct {
        const char* link;
        const char* written;
    } cases[] = {
        {"links/one", "files/target"},
        {"links/chain", "files/target"},
        {"links/absolute", "files/absolute"},
        {"links/dangling", "files/new"},  // made as an open through the link makes it
        {"links/up/one", "files/target"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        ToolResult r = sign(c.link);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(S_ISLNK(status_of(dir / c.link).st_mode));
        EXPECT_TRUE(verifies(read_file(dir / c.written)));
    }
    EXPECT_EQ(directory_entries(dir / "links"),
              (Names{"absolute", "chain", "dangling", "one", "up"}));
    EXPECT_EQ(directory_entries(dir / "files"), (Names{"absolute", "new", "target"}));

    symlink("loop", (dir / "loop").c_str());
    symlink("files", (dir / "to-directory").c_str());
    const struct {
        const char* link;
        const char* err;
    } refusals[] = {
        {"loop", "Too many levels of symbolic links"},
        {"to-directory", "Is a directory"},
    };
    for (const auto& c : refusals) {
        ToolResult r = sign(c.link);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "Password: \n" + std::string(c.link) + ": " + c.err + "\n");
        EXPECT_TRUE(S_ISLNK(status_of(dir / c.link).st_mode)) << c.link;
    }
}

}  // namespace

}  // namespace tarnwick
