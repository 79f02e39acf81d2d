// The entry point as a subprocess: option combinations, modes, exit statuses and
// the exact bytes of both streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_keys.h"
#include "tool_runner.h"
#include "usage.h"

namespace tarnwick {

namespace {

// The usage text is the program's own (usage.h); the version is the one CMake
// gives the program.
const std::string version_text = "tarnwick " TARNWICK_VERSION "\n";

// One run and its full expected result. The table fills the members by position, so their order
// matters.
struct Case {
    std::vector<std::string> args;
    // Usage goes to standard output even though the status is 2; only the version rows expect 0.
    int status;
    std::string out;
    std::string err;
};

TEST(CommandLine, UsageVersionAndModes)
{
    TempDir dir;
    const std::string program = tool_path();
    const Case cases[] = {
        {{}, 2, usage_text, ""},
        {{"-h"}, 2, usage_text, ""},
        {{"-v"}, 0, version_text, ""},
        {{"-v", "-G", "-S"}, 0, version_text, ""},
        {{"-G", "-S", "-v"}, 2, usage_text, ""},
        {{"-v", "-h"}, 0, version_text, ""},
        {{"-h", "-v"}, 2, usage_text, ""},
        // The long names behave as the letters, in their place among the options.
        {{"--help"}, 2, usage_text, ""},
        {{"--version"}, 0, version_text, ""},
        {{"-G", "--version"}, 0, version_text, ""},
        {{"--version", "--help"}, 0, version_text, ""},
        {{"-S", "-V", "--version"}, 2, usage_text, ""},
        {{"--verbose"}, 2, usage_text, program + ": unrecognized option '--verbose'\n"},
        {{"-C", "-G"}, 2, usage_text, ""},
        {{"-C", "-C", "-s", "missing.key"}, 2, "", "missing.key: No such file or directory\n"},
        {{"-G", "-S"}, 2, usage_text, ""},
        {{"-S", "-V"}, 2, usage_text, ""},
        {{"-V", "-R"}, 2, usage_text, ""},
        {{"-R", "-G"}, 2, usage_text, ""},
        {{"-V"}, 2, usage_text, ""},
        {{"-S"}, 2, usage_text, ""},
        {{"-S", "-S", "-H", "-x", "sig"}, 2, usage_text, ""},
        {{"-q", "-o", "-f"}, 2, usage_text, ""},
        {{"-z", "-v"}, 0, version_text, program + ": invalid option -- 'z'\n"},
        {{"-V", "-m"}, 2, usage_text, program + ": option requires an argument -- 'm'\n"},
        {{"-V", "-m", "f", "-p", "x", "-P", "text"},
         2,
         "",
         "A public key cannot be provided both inline and as a file\n"},
        {{"-V", "-m", "f"}, 2, "", "tarnwick.pub: No such file or directory\n"},
        {{"-V", "-m", "f", "-P", ""},
         2,
         "",
         "base64 conversion failed - was an actual public key given?\n"},
        {{"-S", "-m", "f", "-p", "missing.pub"}, 2, "", "missing.pub: No such file or directory\n"},
        {{"-R", "-f", "-s", "other.key"}, 2, "", "other.key: No such file or directory\n"},
        {{"-R", "-s", "first.key", "-s", "second.key", "-f"},
         2,
         "",
         "second.key: No such file or directory\n"},
        // -p given again still names the one file -R writes: the last.
        {{"-R", "-f", "-p", "first.pub", "-p", "nodir/second.pub"},
         2,
         "",
         "nodir/second.pub: No such file or directory\n"},
        {{"-V", "-m", "f", "g", "-x", "s"},
         2,
         "",
         "-x cannot be given with several files: each is verified against its own "
         "<file>.tarnwick\n"},
        // A bad -d comes before anything else, the usage text included; -v
        // still ends the parsing where it stands.
        {{"-d", "x"}, 2, "", "-d must be a file descriptor number, not \"x\"\n"},
        {{"-G", "-S", "-d", "1"}, 2, usage_text, ""},
        {{"-d", "1", "-v"}, 0, version_text, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ToolResult r = run_tool(c.args, "", dir.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// TARNWICK_CONFIG_DIR comes first, then .tarnwick under HOME, then the bare file name in the
// working directory. The directory and the name are joined with a slash without tidying, so
// /nonexistent/keys/ gives /nonexistent/keys//tarnwick.key.
TEST(CommandLine, DefaultSecretKeyPath)
{
    TempDir dir;
    using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
    const struct {
        // A nullopt value stands for a variable that is unset, which is what lets the lookup fall
        // through to the next choice.
        Env env;
        std::string path;
    } cases[] = {
        {{{"TARNWICK_CONFIG_DIR", "/nonexistent/keys"}, {"HOME", "/home/u"}},
         "/nonexistent/keys/tarnwick.key"},
        {{{"TARNWICK_CONFIG_DIR", "/nonexistent/keys/"}}, "/nonexistent/keys//tarnwick.key"},
        {{{"TARNWICK_CONFIG_DIR", ""}}, "/tarnwick.key"},
        {{{"TARNWICK_CONFIG_DIR", std::nullopt}, {"HOME", "/home/u"}},
         "/home/u/.tarnwick/tarnwick.key"},
        {{{"TARNWICK_CONFIG_DIR", std::nullopt}, {"HOME", std::nullopt}}, "tarnwick.key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ToolRun run;
        run.args = {"-R", "-f"};  // the first thing -R -f does is open the secret key
        run.cwd = dir.path;
        run.env = c.env;
        ToolResult r = run_tool(run);
        EXPECT_EQ(r.status, 2);
        // The exact match also shows that no password prompt came before the failed open.
        EXPECT_EQ(r.err, c.path + ": No such file or directory\n");
        EXPECT_EQ(r.out, "");
    }
}

// With standard output and standard error on one pipe, every message on
// standard error comes after the output that preceded it, although standard
// output is buffered there and standard error is not.
TEST(CommandLine, MessagesKeepTheirOrderOnOneStream)
{
    TempDir dir;
    TestKeyPair key = make_test_key_pair(dir.path, "k", "pw");
    TestKeyPair other = make_test_key_pair(dir.path, "other", "pw");
    write_file(dir / "f1", "1");
    const std::string loading =
        "Password: \nDeriving a key from the password and decrypting the secret key... done\n\n";
    const std::string sealing_warning =
        "Warning: due to limited memory the KDF used less memory than the default\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::string output;  // both streams
        bool no_file_growth = false;
    } cases[] = {
        {"wrong password",
         {"-R", "-f", "-s", key.secret_key_path, "-p", dir / "out.pub"},
         "wrong\n",
         loading + "Wrong password for that key\n"},
        // Files cannot grow (ulimit -f 0, SIGXFSZ ignored): the write fails
        // after the password.
        {"error exit with the system's text",
         {"-S", "-s", key.secret_key_path, "-x", dir / "f1.sig", "-m", dir / "f1"},
         "pw\n",
         loading + "fflush(): File too large\n",
         true},
        {"foreign public key",
         {"-S", "-s", key.secret_key_path, "-p", other.public_key_path, "-m", dir / "f1"},
         "pw\n",
         loading + "Verification would fail with the given public key\n"},
        {"warning, then the error",
         {"-G", "-s", dir / "new.key", "-p", dir / "new.pub"},
         "\n\n",
         "Please enter a password to protect the secret key.\n\nPassword: (empty)\nPassword (one "
         "more time): (empty)\nWarning: the password is empty: whoever can read the secret key "
         "file can sign with it\nDeriving a key from the password in order to encrypt the secret "
         "key... " +
             sealing_warning + "done\n\nfflush(): File too large\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run;
        run.wrapper = {"sh", "-c",
                       std::string(c.no_file_growth ? "trap '' XFSZ; ulimit -f 0; " : "") +
                           "exec \"$@\" 2>&1",
                       "sh"};
        for (const std::string& word : cheap_seal_wrapper())
            run.wrapper.push_back(word);
        run.args = c.args;
        run.input = c.input;
        ToolResult r = run_tool(run);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, c.output);
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace

}  // namespace tarnwick
