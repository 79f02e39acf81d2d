// Writes a key pair sealed with small scrypt limits, for scripts that need a
// key whose derivation costs next to nothing: make_test_key <dir> <name> <password>
#include <cstdio>

#include "test_keys.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_test_key <dir> <name> <password>\n");
        return 2;
    }
    tarnwick::TestKeyPair pair = tarnwick::make_test_key_pair(argv[1], argv[2], argv[3]);
    std::printf("%s\n", pair.public_key_text.c_str());
    return 0;
}
