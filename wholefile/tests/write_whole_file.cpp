// Writes "new content\n" whole to a path, as the user it runs as: for the
// tests that write as another user (through setpriv) and under the emulator.
//
//   wholefile_test_writer PATH keep|own MODE
//
// MODE is the new file mode, in octal; keep and own are Attributes
// keep_replaced and callers_own. The umask is 022. Exit status: 0 once the
// file is committed, else the errno of the failure (100 for a bad command line).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "whole_file.h"

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[2], "keep") != 0 && std::strcmp(argv[2], "own") != 0))
        return 100;
    wholefile::Attributes attributes = std::strcmp(argv[2], "own") == 0
                                           ? wholefile::Attributes::callers_own
                                           : wholefile::Attributes::keep_replaced;
    mode_t mode = static_cast<mode_t>(std::strtoul(argv[3], nullptr, 8));
    umask(022);
    static const char content[] = "new content\n";
    wholefile::WholeFile file;
    if (!wholefile::open_whole_file(file, argv[1], mode, ".wholefile-test-", attributes))
        return errno;
    if (write(file.fd, content, sizeof content - 1) != static_cast<ssize_t>(sizeof content - 1))
        return errno;
    return wholefile::commit_whole_file(file) ? 0 : errno;
}
