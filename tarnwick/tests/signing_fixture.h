// The fixture of the tests that sign and verify through the real binary: a
// directory with a test key pair, and runs of -S and -V in it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_keys.h"
#include "tool_runner.h"

namespace tarnwick {

inline std::string verified(const std::string& trusted_comment)
{
    return "Signature and comment signature verified\nTrusted comment: " + trusted_comment + "\n";
}

struct Signing : testing::Test {
    TempDir dir;
    TestKeyPair key = make_test_key_pair(dir.path, "k", "pw");

    ToolResult sign(std::vector<std::string> args, const std::string& password = "pw\n")
    {
        args.insert(args.begin(), {"-S", "-s", key.secret_key_path});
        return run_tool(args, password, dir.path);
    }
    ToolResult verify(std::vector<std::string> args)
    {
        args.insert(args.begin(), "-V");
        bool has_key = false;
        for (const auto& a : args)
            has_key = has_key || a == "-p" || a == "-P" || a == "-k";
        if (!has_key)
            args.insert(args.end(), {"-p", key.public_key_path});
        return run_tool(args, "", dir.path);
    }
    // Signs `name` (holding `content`) with the arguments given; returns the
    // signature file's text.
    std::string signed_file(const std::string& name, const std::string& content,
                            std::vector<std::string> args = {})
    {
        write_file(dir / name, content);
        args.insert(args.end(), {"-m", dir / name});
        ToolResult r = sign(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(dir / (name + ".tarnwick"));
    }
};

}  // namespace tarnwick
