// -V -L through the real binary: a signed checksum list verified first, then
// the files it lists, with the lists that coreutils' tools write as peers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "signing_fixture.h"
#include "test_keys.h"
#include "tool_runner.h"

namespace tarnwick {

namespace {

// A directory of files and their SHA256SUMS, signed with the test key.
struct ChecksumListRun : Signing {
    ChecksumListRun()
    {
        write_file(dir / "a.txt", "alpha\n");
        write_file(dir / "b c.txt", "bravo\n");
        mkdir((dir / "sub").c_str(), 0755);
        write_file(dir / "sub/d.txt", "delta\n");
        make_list("SHA256SUMS", "sha256sum a.txt 'b c.txt' sub/d.txt");
    }
    // Writes the list `name` with the shell command's output in the directory
    // and signs it (with -H when `prehash`).
    void make_list(const std::string& name, const std::string& command, bool prehash = false)
    {
        // A host command (the tools are the host's, whatever the build's machine).
        const std::string line = "cd '" + dir.path + "' && { " + command + "; } > '" + name + "'";
        ASSERT_EQ(std::system(line.c_str()), 0) << command;
        std::vector<std::string> args = {"-t", "release", "-m", name};
        if (prehash)
            args.insert(args.begin(), "-H");
        ASSERT_EQ(sign(args).status, 0);
    }
};

const std::string list_verified = verified("release");

// Every file OK, one changed, one gone, names chosen, quiet: the lines, the
// summary and the status.
TEST_F(ChecksumListRun, ReportsEveryListedFile)
{
    EXPECT_EQ(verify({"-L", "-m", "SHA256SUMS"}).out,
              list_verified + "a.txt: OK\nb c.txt: OK\nsub/d.txt: OK\n");
    write_file(dir / "a.txt", "changed\n");
    std::remove((dir / "sub/d.txt").c_str());
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"all",
         {"-L", "-m", "SHA256SUMS"},
         1,
         list_verified + "a.txt: FAILED\nb c.txt: OK\nsub/d.txt: MISSING\n",
         "2 of 3 files did not check: 1 FAILED, 1 MISSING\n"},
        {"names given",
         {"-L", "-m", "SHA256SUMS", "b c.txt"},
         0,
         list_verified + "b c.txt: OK\n",
         ""},
        {"a name not listed",
         {"-L", "-m", "SHA256SUMS", "b c.txt", "e.txt"},
         1,
         list_verified + "e.txt: not in the checksum list\nb c.txt: OK\n",
         "1 of 2 files did not check: 1 not in the checksum list\n"},
        {"quiet",
         {"-L", "-q", "-m", "SHA256SUMS"},
         1,
         "a.txt: FAILED\nsub/d.txt: MISSING\n",
         "2 of 3 files did not check: 1 FAILED, 1 MISSING\n"},
        {"pretty quiet", {"-L", "-Q", "-m", "SHA256SUMS", "b c.txt"}, 0, "release\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolResult r = verify(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// Nothing listed is looked at before the list's signature verifies; a
// refusal of the list is -V's of one file.
TEST_F(ChecksumListRun, TheListIsVerifiedBeforeAnythingItNames)
{
    TestKeyPair other = make_test_key_pair(dir.path, "other", "pw");
    const std::string good = read_file(dir / "SHA256SUMS");
    const std::string signature = read_file(dir / "SHA256SUMS.tarnwick");
    write_file(dir / "SHA256SUMS", good +
                                       "0000000000000000000000000000000000000000000000000000000000"
                                       "000000  /etc/passwd\n");
    ToolResult tampered = verify({"-L", "-m", "SHA256SUMS"});
    EXPECT_EQ(tampered.status, 1);
    EXPECT_EQ(tampered.out, "");
    EXPECT_EQ(tampered.err, "Signature verification failed\n");

    write_file(dir / "SHA256SUMS", good);
    ToolResult foreign = verify({"-L", "-p", other.public_key_path, "-m", "SHA256SUMS"});
    EXPECT_EQ(foreign.status, 1);
    EXPECT_EQ(foreign.out, "");
    EXPECT_NE(foreign.err.find("Signature key id in SHA256SUMS.tarnwick is"), std::string::npos)
        << foreign.err;
    // Either key of a set: the list's own is picked.
    ToolResult set =
        verify({"-L", "-p", other.public_key_path, "-p", key.public_key_path, "-m", "SHA256SUMS"});
    EXPECT_EQ(set.status, 0) << set.err;

    std::remove((dir / "SHA256SUMS.tarnwick").c_str());
    ToolResult unsigned_list = verify({"-L", "-m", "SHA256SUMS"});
    EXPECT_EQ(unsigned_list.status, 2);
    EXPECT_EQ(unsigned_list.err, "SHA256SUMS.tarnwick: No such file or directory\n");
    write_file(dir / "SHA256SUMS.tarnwick", signature);
}

// Names that lead out of the current directory are refused unless -a allows
// them; a malformed line, a bad -A, -o and a list on standard input are
// refused with status 2.
TEST_F(ChecksumListRun, NamesStayInsideAndMalformedListsAreRefused)
{
    TempDir elsewhere;
    write_file(elsewhere / "x", "elsewhere\n");
    ASSERT_EQ(symlink((elsewhere / "x").c_str(), (dir / "out").c_str()), 0);
    const std::string up = "../" + dir.path.substr(dir.path.rfind('/') + 1) + "/a.txt";
    make_list("OUTSIDE", "sha256sum '" + elsewhere / "x" + "' out " + up);
    ToolResult inside = verify({"-L", "-A", "sha256", "-m", "OUTSIDE"});
    EXPECT_EQ(inside.status, 1);
    // Without openat2 (under qemu-arm) no link is followed at all.
    const std::string link_refused = test_support::build_emulator().empty()
                                         ? "it leads outside the current directory"
                                         : "a symbolic link (not followed without openat2)";
    EXPECT_EQ(inside.out, list_verified + elsewhere / "x" +
                              ": refused: an absolute name\nout: refused: " + link_refused + "\n" +
                              up + ": refused: a '..' component\n");
    ToolResult outside = verify({"-L", "-a", "-A", "sha256", "-m", "OUTSIDE"});
    EXPECT_EQ(outside.status, 0) << outside.out << outside.err;

    make_list("BROKEN", "sha256sum a.txt; echo not a checksum line");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } refusals[] = {
        {{"-L", "-m", "BROKEN"}, "BROKEN:2: malformed checksum line\n"},
        {{"-L", "-A", "md5", "-m", "SHA256SUMS"},
         "-A must be sha256, sha512 or blake2b, not \"md5\"\n"},
        {{"-L", "-o", "-m", "SHA256SUMS"},
         "-o cannot be given with -L: the files a checksum list names are checked, not passed "
         "on\n"},
        {{"-L", "-x", "SHA256SUMS.tarnwick", "-m", "-"},
         "-: -L reads the checksum list from a file\n"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.err);
        ToolResult r = verify(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
    }
}

// The lists coreutils writes, as they come: SHA-256, SHA-512 tagged, BLAKE2b
// (told by the list's name, B2SUMS, or by -A), signed whole or prehashed; a
// changed file is FAILED in each.
TEST_F(ChecksumListRun, CoreutilsListsVerify)
{
    const struct {
        const char* list;
        const char* command;
        std::vector<std::string> options;
        bool prehash;
    } lists[] = {
        {"SHA256SUMS", "sha256sum a.txt 'b c.txt' sub/d.txt", {}, false},
        {"SHA512SUMS.tagged", "sha512sum --tag a.txt 'b c.txt' sub/d.txt", {}, true},
        {"B2SUMS", "b2sum a.txt 'b c.txt' sub/d.txt", {}, false},
        {"blake2.list", "b2sum a.txt 'b c.txt' sub/d.txt", {"-A", "blake2b"}, true},
    };
    for (const auto& c : lists) {
        SCOPED_TRACE(c.list);
        write_file(dir / "a.txt", "alpha\n");
        make_list(c.list, c.command, c.prehash);
        std::vector<std::string> args = {"-L", "-q", "-m", c.list};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ToolResult good = verify(args);
        EXPECT_EQ(good.status, 0) << good.out << good.err;
        EXPECT_EQ(good.out, "");
        write_file(dir / "a.txt", "tampered\n");
        ToolResult changed = verify(args);
        EXPECT_EQ(changed.status, 1);
        EXPECT_EQ(changed.out, "a.txt: FAILED\n");
    }
}

}  // namespace

}  // namespace tarnwick
