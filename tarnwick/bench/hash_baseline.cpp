// The floors the tool's hashing is measured against: libsodium's SHA-512 (what
// Ed25519 computes over a whole message) or unkeyed BLAKE2b-512 (the prehash)
// over a file's bytes already in memory, by each engine tarnwick links
// (blake2b.h) or by the one it takes on this machine. The file is read first,
// untimed; then one pass is timed and its wall seconds, the processor seconds
// it used and the digest in hex are printed, and for BLAKE2b the engine's name.
//
// Usage: tarnwick_hash_baseline sha512|blake2b|blake2b-<engine> <file>
//        tarnwick_hash_baseline engines
//   blake2b          the engine tarnwick's hashes of large files take here
//   blake2b-<engine> that engine: libsodium, libb2, libb2-portable
//   engines          prints the names of the engines this build links, one a line
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <span>
#include <vector>

#include "blake2b.h"

namespace {

double seconds_now(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The whole file in memory, every page touched; false when it cannot be read.
bool read_whole_file(const char* path, std::vector<unsigned char>& content)
{
    int fd = open(path, O_RDONLY);
    struct stat status {};
    if (fd == -1 || fstat(fd, &status) != 0) {
        return false;
    }
    content.assign(static_cast<size_t>(status.st_size), 0);
    size_t done = 0;
    while (done < content.size()) {
        ssize_t count = read(fd, content.data() + done, content.size() - done);
        if (count <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<size_t>(count);
    }
    close(fd);
    return true;
}

// The BLAKE2b engine a mode names; none for sha512 and for what is no mode.
std::optional<tarnwick::Blake2bEngine> blake2b_mode(const char* mode)
{
    if (std::strcmp(mode, "blake2b") == 0) {
        return tarnwick::fastest_blake2b_engine();
    }
    for (tarnwick::Blake2bEngine engine : tarnwick::blake2b_engines()) {
        if (std::strncmp(mode, "blake2b-", 8) == 0 &&
            std::strcmp(mode + 8, tarnwick::blake2b_engine_name(engine)) == 0) {
            return engine;
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "engines") == 0) {
        for (tarnwick::Blake2bEngine engine : tarnwick::blake2b_engines()) {
            std::printf("%s\n", tarnwick::blake2b_engine_name(engine));
        }
        return 0;
    }
    bool sha512 = argc == 3 && std::strcmp(argv[1], "sha512") == 0;
    std::optional<tarnwick::Blake2bEngine> engine =
        argc == 3 ? blake2b_mode(argv[1]) : std::nullopt;
    if ((!sha512 && !engine) || sodium_init() < 0) {
        std::fprintf(stderr,
                     "usage: tarnwick_hash_baseline sha512|blake2b|blake2b-<engine> <file>\n"
                     "       tarnwick_hash_baseline engines\n");
        return 2;
    }
    std::vector<unsigned char> content;
    if (!read_whole_file(argv[2], content)) {
        std::perror(argv[2]);
        return 2;
    }
    unsigned char digest[64];
    double start = seconds_now(CLOCK_MONOTONIC);
    double processor_start = seconds_now(CLOCK_PROCESS_CPUTIME_ID);
    if (sha512) {
        crypto_hash_sha512(digest, content.data(), content.size());
    } else {
        tarnwick::Blake2b512 hash(*engine);
        hash.update(content);
        hash.finish(digest);
    }
    double elapsed = seconds_now(CLOCK_MONOTONIC) - start;
    double processor = seconds_now(CLOCK_PROCESS_CPUTIME_ID) - processor_start;
    std::printf("%.6f %.6f ", elapsed, processor);
    for (unsigned char byte : digest) {
        std::printf("%02x", byte);
    }
    if (engine) {
        std::printf(" %s", tarnwick::blake2b_engine_name(*engine));
    }
    std::printf("\n");
    return 0;
}
