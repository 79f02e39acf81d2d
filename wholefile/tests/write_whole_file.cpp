// Writes "new content\n" whole to a path, or checks how it would, as the user
// it runs as: for the tests that write as another user (through setpriv) and
// under the emulator.
//
//   wholefile_test_writer PATH keep|own|keep-whole|own-whole MODE
//   wholefile_test_writer check PATH
//
// MODE is the new file mode, in octal; keep and own are Attributes
// keep_replaced and callers_own, and "-whole" refuses a rewrite in place
// (InPlace::refused). The umask is 022. Exit status: 0 once the file is
// committed, else the errno of the failure (100 for a bad command line, 101 for
// a refusal in place reported wrongly). A
// check prints the way it found (create, replace, in_place, open_as_given) and
// exits with 0, or with the errno of its refusal.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "whole_file.h"

namespace {

int check(const char* path)
{
    wholefile::WriteWay way = wholefile::WriteWay::create;
    if (!wholefile::check_whole_file(path, way))
        return errno;
    switch (way) {
    case wholefile::WriteWay::create: std::puts("create"); break;
    case wholefile::WriteWay::replace: std::puts("replace"); break;
    case wholefile::WriteWay::in_place: std::puts("in_place"); break;
    case wholefile::WriteWay::open_as_given: std::puts("open_as_given"); break;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "check") == 0)
        return check(argv[2]);
    if (argc != 4)
        return 100;
    const char* how = argv[2];
    bool whole_only = std::strstr(how, "-whole") != nullptr;
    bool own = std::strncmp(how, "own", 3) == 0;
    if (!own && std::strncmp(how, "keep", 4) != 0)
        return 100;
    wholefile::Attributes attributes =
        own ? wholefile::Attributes::callers_own : wholefile::Attributes::keep_replaced;
    wholefile::InPlace in_place =
        whole_only ? wholefile::InPlace::refused : wholefile::InPlace::allowed;
    mode_t mode = static_cast<mode_t>(std::strtoul(argv[3], nullptr, 8));
    umask(022);
    static const char content[] = "new content\n";
    wholefile::WholeFile file;
    if (!wholefile::open_whole_file(file, argv[1], mode, ".wholefile-test-", attributes,
                                    in_place)) {
        // A refused rewrite in place fails with EACCES, only where asked for.
        if (file.in_place_refused && (!whole_only || errno != EACCES))
            return 101;
        return errno;
    }
    if (write(file.fd, content, sizeof content - 1) != static_cast<ssize_t>(sizeof content - 1))
        return errno;
    return wholefile::commit_whole_file(file) ? 0 : errno;
}
