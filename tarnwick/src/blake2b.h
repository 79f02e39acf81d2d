// Unkeyed BLAKE2b-512, the prehash of -H signatures and the checksum lists'
// BLAKE2b, computed by the faster on this machine of the implementations the
// build links. libsodium's (crypto_generichash) is always there; x86-64
// builds also link libb2 (Debian's libb2-1, which picks its SSE2, SSSE3,
// SSE4.1, AVX or XOP code for the processor at run time). Both compute the one
// function, so the choice changes the speed only, never a digest: every
// signature made with either verifies with the other.
//
// Which is faster depends on the processor: over 1 GiB in memory, libsodium's
// took 1.16 s and libb2's 1.32 s on one x86-64 machine (AMD EPYC, Zen 3),
// while on another coreutils' b2sum (code of libb2's kind) read and hashed a
// file in 0.64 times the time of libsodium's hash alone. So each process times
// both once, on its first large hash, and keeps the faster.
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
};

// The engines this build links, libsodium's first.
std::span<const Blake2bEngine> blake2b_engines();
const char* blake2b_engine_name(Blake2bEngine engine);

// Below this many bytes a hash takes libsodium's engine without timing any:
// the timing (blake2b_timing_sample_size hashed three times by each engine,
// about 0.5 ms) would cost more than the faster engine could save on them
// (4 MiB take 4.5 ms; the engines differ by 12 percent on the machine above).
inline constexpr uint64_t blake2b_timing_threshold = uint64_t{4} << 20;
inline constexpr size_t blake2b_timing_sample_size = 64 * 1024;
// A length for a hash whose input is not known in advance (a pipe).
inline constexpr uint64_t unknown_length = UINT64_MAX;

// The engine for a hash of about `length` bytes: libsodium's below
// blake2b_timing_threshold, else fastest_blake2b_engine().
Blake2bEngine blake2b_engine_for(uint64_t length);
// The faster engine on this machine: each engine hashes the same sample in
// turn, and the least processor time each took decides; libb2's is taken only
// when it is at least 3 percent faster. Timed at the first call of the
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
