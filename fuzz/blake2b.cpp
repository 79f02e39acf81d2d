// BLAKE2b-512 by every engine tarnwick links (blake2b.h: libsodium's, and
// libb2's two on x86-64) on any bytes, split into updates in any way. The input:
// a byte whose low three bits give a count of piece lengths (1 to 8), that
// many 16-bit little-endian lengths (0 for an empty update), then the
// message, fed to each engine in pieces of those lengths in turn, each length
// at least once (what is left at the end as the last piece). Checked: each engine's digest, and
// blake2b_512's of the whole message, is libsodium's one-shot
// crypto_generichash of it, so a prehashed signature or a checksum verifies
// whichever engine made it.
#include "blake2b.h"

#include <sodium.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "check.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (sodium_init() < 0) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const size_t piece_count = (data[0] & 7) + 1;
    if (size < 1 + 2 * piece_count) {
        return 0;
    }
    size_t pieces[8];
    for (size_t i = 0; i < piece_count; ++i) {
        pieces[i] = data[1 + 2 * i] | size_t{data[2 + 2 * i]} << 8;
    }
    const std::span<const uint8_t> message(data + 1 + 2 * piece_count, size - 1 - 2 * piece_count);

    uint8_t expected[blake2b_512_size];
    FUZZ_CHECK(crypto_generichash(expected, sizeof expected, message.data(), message.size(),
                                  nullptr, 0) == 0);
    // Lengths that are all 0 would never end the message: they are taken once,
    // and the message then in one update.
    const bool all_empty =
        std::all_of(pieces, pieces + piece_count, [](size_t n) { return n == 0; });
    for (Blake2bEngine engine : blake2b_engines()) {
        Blake2b512 hash(engine);
        size_t done = 0;
        for (size_t step = 0; done < message.size() || step < piece_count; ++step) {
            size_t length = std::min(pieces[step % piece_count], message.size() - done);
            if (all_empty && step == piece_count) {
                length = message.size() - done;
            }
            hash.update(message.subspan(done, length));
            done += length;
        }
        uint8_t digest[blake2b_512_size];
        hash.finish(digest);
        FUZZ_CHECK(std::memcmp(digest, expected, sizeof digest) == 0);
    }
    uint8_t whole[blake2b_512_size];
    blake2b_512(whole, message);
    FUZZ_CHECK(std::memcmp(whole, expected, sizeof whole) == 0);
    return 0;
}
