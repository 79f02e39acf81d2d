// Unkeyed BLAKE2b-512, the prehash of -H signatures and the checksum lists'
// BLAKE2b, computed by the fastest on this machine of the implementations the
// build links. libsodium's (crypto_generichash, with AVX2 code where the
// processor has it) is always there; x86-64 builds also link libb2 (Debian's
// libb2-1): its code for the processor (SSE2, SSSE3, SSE4.1, AVX or XOP,
// picked at run time: "libb2") and, where its archive has it, its portable
// 64-bit code ("libb2-portable"). All compute the one function, so the
// choice changes the speed only, never a digest: every signature made with
// any verifies with the others.
//
// Which is fastest depends on the processor. Over 1 GiB in memory on one
// x86-64 machine (AMD EPYC, Zen 3, AVX2): libsodium's 1.19 s, libb2's 1.31 s
// (its AVX code), its portable code 1.37 s, and coreutils' b2sum read and
// hashed a cached 1 GiB file in 1.45 s. On another (with AVX-512) b2sum took
// 0.64 times the time of libsodium's hash alone, which libsodium's vector
// code does not reach there and plain 64-bit code may. So each process times
// the engines once, on its first large hash, and keeps the fastest.
#pragma once

#include <sodium.h>
#if TARNWICK_LIBB2
#include <blake2.h>
#endif

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnwick {

inline constexpr size_t blake2b_512_size = 64;

enum class Blake2bEngine {
    libsodium,
#if TARNWICK_LIBB2
    libb2,
#endif
#if TARNWICK_LIBB2_PORTABLE
    libb2_portable,
#endif
};

// The engines this build links, libsodium's first.
std::span<const Blake2bEngine> blake2b_engines();
const char* blake2b_engine_name(Blake2bEngine engine);

// Below this many bytes a hash takes libsodium's engine without timing any:
// the timing (blake2b_timing_sample_size hashed five times by each engine,
// 1.2 ms for three on the machine above) would cost about what the fastest
// engine could save on them (8 MiB take 9.3 ms there; the engines differ by
// 10 to 15 percent).
inline constexpr uint64_t blake2b_timing_threshold = uint64_t{8} << 20;
inline constexpr size_t blake2b_timing_sample_size = 64 * 1024;
// A length for a hash whose input is not known in advance (a pipe).
inline constexpr uint64_t unknown_length = UINT64_MAX;

// The engine for a hash of about `length` bytes: libsodium's below
// blake2b_timing_threshold, else fastest_blake2b_engine().
Blake2bEngine blake2b_engine_for(uint64_t length);
// The fastest engine on this machine: each engine hashes the same sample in
// turn, and the least processor time each took decides; another than
// libsodium's is taken only when it is at least 3 percent faster. Timed at the first call of the
// process, the same answer after.
Blake2bEngine fastest_blake2b_engine();

// One BLAKE2b-512 hash, streamed: update with the input in pieces of any
// sizes, then finish once.
class Blake2b512 {
public:
    explicit Blake2b512(Blake2bEngine engine);
    void update(std::span<const uint8_t> bytes);
    void finish(std::span<uint8_t, blake2b_512_size> digest);

private:
    Blake2bEngine engine_;
    crypto_generichash_state libsodium_state_;
#if TARNWICK_LIBB2
    blake2b_state libb2_state_;
#endif
};

// BLAKE2b-512 of `bytes`, by blake2b_engine_for their length.
void blake2b_512(std::span<uint8_t, blake2b_512_size> digest, std::span<const uint8_t> bytes);

}  // namespace tarnwick
