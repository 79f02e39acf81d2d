// Baselines from libsodium itself over a file read in 64 KiB chunks: unkeyed
// BLAKE2b-512 (what the prehashed path computes), or with "sha512" as first
// argument SHA-512 (what Ed25519 computes over a whole message). Prints the
// digest in hex.
#include <sodium.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    bool sha512 = argc == 3 && std::string(argv[1]) == "sha512";
    if ((argc != 2 && !sha512) || sodium_init() < 0) {
        std::fprintf(stderr, "usage: tarnwick_hash_baseline [sha512] <file>\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::perror(path);
        return 2;
    }
    std::vector<unsigned char> chunk(65536);
    crypto_generichash_state blake2b;
    crypto_hash_sha512_state sha;
    crypto_generichash_init(&blake2b, nullptr, 0, 64);
    crypto_hash_sha512_init(&sha);
    size_t count;
    while ((count = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
        if (sha512) {
            crypto_hash_sha512_update(&sha, chunk.data(), count);
        } else {
            crypto_generichash_update(&blake2b, chunk.data(), count);
        }
    }
    std::fclose(file);
    unsigned char digest[64];
    if (sha512) {
        crypto_hash_sha512_final(&sha, digest);
    } else {
        crypto_generichash_final(&blake2b, digest, sizeof digest);
    }
    for (unsigned char byte : digest)
        std::printf("%02x", byte);
    std::printf("\n");
    return 0;
}
