#include "blake2b.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <limits>

#if TARNWICK_LIBB2_PORTABLE
// libb2's portable code under its own names, which its archive exports beside
// the processor-specific variants it picks among (not declared in blake2.h;
// the build links them only when the archive has them).
extern "C" {
int blake2b_init_ref(blake2b_state* state, size_t digest_size);
int blake2b_update_ref(blake2b_state* state, const uint8_t* bytes, size_t size);
int blake2b_final_ref(blake2b_state* state, uint8_t* digest, size_t digest_size);
}
#endif

namespace tarnwick {
namespace {

constexpr Blake2bEngine linked_engines[] = {
    Blake2bEngine::libsodium,
#if TARNWICK_LIBB2
    Blake2bEngine::libb2,
#endif
#if TARNWICK_LIBB2_PORTABLE
    Blake2bEngine::libb2_portable,
#endif
};
constexpr size_t engine_count = std::size(linked_engines);

// Another engine replaces libsodium's only when its time is below this share
// of the fastest so far: within it they are as fast as a timing can tell.
constexpr double replace_margin = 0.97;

// Timing rounds: the first warms the caches and each library's set-up (libb2
// picks its code for the processor at its first call) and is not counted.
// With two rounds counted, one process in about 45 took libb2's engine on the
// AMD EPYC machine (blake2b.h) while other work ran there, where libsodium's
// is 10 percent faster on 64 KiB in every quiet run: four make that rarer.
constexpr int timing_rounds = 5;

// The processor time this thread has used, in seconds: unlike the wall clock
// it leaves out the time the thread waits for a core on a busy machine.
double thread_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Seconds of processor time that `engine` takes to hash `sample`.
double time_engine(Blake2bEngine engine, std::span<const uint8_t> sample)
{
    uint8_t digest[blake2b_512_size];
    double start = thread_seconds();
    Blake2b512 hash(engine);
    hash.update(sample);
    hash.finish(digest);
    return thread_seconds() - start;
}

// The timing's input. BLAKE2b's time does not depend on the bytes, so it is
// zeros: left in .bss and only read, its pages stay the kernel's one zero
// page, not resident memory of the process (a const array would sit in
// .rodata and add 64 KiB to the peak of a streamed -V -H).
uint8_t timing_sample[blake2b_timing_sample_size];

// Each engine hashes the same sample, in turn, timing_rounds times; the least
// time of each counted round decides.
Blake2bEngine time_engines()
{
    if (engine_count == 1) {
        return Blake2bEngine::libsodium;
    }
    const std::span<const uint8_t> sample(timing_sample);
    double least[engine_count];
    std::fill(std::begin(least), std::end(least), std::numeric_limits<double>::infinity());
    for (int round = 0; round < timing_rounds; ++round) {
        for (size_t engine = 0; engine < engine_count; ++engine) {
            double seconds = time_engine(linked_engines[engine], sample);
            if (round > 0) {
                least[engine] = std::min(least[engine], seconds);
            }
        }
    }
    // libsodium's is the first; any other replaces the fastest so far only by
    // the margin.
    size_t fastest = 0;
    for (size_t engine = 1; engine < engine_count; ++engine) {
        if (least[engine] < replace_margin * least[fastest]) {
            fastest = engine;
        }
    }
    return linked_engines[fastest];
}

}  // namespace

std::span<const Blake2bEngine> blake2b_engines()
{
    return linked_engines;
}

const char* blake2b_engine_name(Blake2bEngine engine)
{
    switch (engine) {
    case Blake2bEngine::libsodium: return "libsodium";
#if TARNWICK_LIBB2
    case Blake2bEngine::libb2: return "libb2";
#endif
#if TARNWICK_LIBB2_PORTABLE
    case Blake2bEngine::libb2_portable: return "libb2-portable";
#endif
    }
    return "";
}

Blake2bEngine blake2b_engine_for(uint64_t length)
{
    return length < blake2b_timing_threshold ? Blake2bEngine::libsodium : fastest_blake2b_engine();
}

Blake2bEngine fastest_blake2b_engine()
{
    static const Blake2bEngine fastest = time_engines();
    return fastest;
}

// The calls fail only for digest or key sizes out of range, which these are
// not: a failure is a fault of the build, and ends the process.
Blake2b512::Blake2b512(Blake2bEngine engine) : engine_(engine)
{
    int status = -1;
    switch (engine_) {
    case Blake2bEngine::libsodium:
        status = crypto_generichash_init(&libsodium_state_, nullptr, 0, blake2b_512_size);
        break;
#if TARNWICK_LIBB2
    case Blake2bEngine::libb2: status = blake2b_init(&libb2_state_, blake2b_512_size); break;
#endif
#if TARNWICK_LIBB2_PORTABLE
    case Blake2bEngine::libb2_portable:
        status = blake2b_init_ref(&libb2_state_, blake2b_512_size);
        break;
#endif
    }
    if (status != 0) {
        std::abort();
    }
}

void Blake2b512::update(std::span<const uint8_t> bytes)
{
    if (bytes.empty()) {
        return;  // an empty span may have no address to pass
    }
    int status = -1;
    switch (engine_) {
    case Blake2bEngine::libsodium:
        status = crypto_generichash_update(&libsodium_state_, bytes.data(), bytes.size());
        break;
#if TARNWICK_LIBB2
    case Blake2bEngine::libb2:
        status = blake2b_update(&libb2_state_, bytes.data(), bytes.size());
        break;
#endif
#if TARNWICK_LIBB2_PORTABLE
    case Blake2bEngine::libb2_portable:
        status = blake2b_update_ref(&libb2_state_, bytes.data(), bytes.size());
        break;
#endif
    }
    if (status != 0) {
        std::abort();
    }
}

void Blake2b512::finish(std::span<uint8_t, blake2b_512_size> digest)
{
    int status = -1;
    switch (engine_) {
    case Blake2bEngine::libsodium:
        status = crypto_generichash_final(&libsodium_state_, digest.data(), digest.size());
        break;
#if TARNWICK_LIBB2
    case Blake2bEngine::libb2:
        status = blake2b_final(&libb2_state_, digest.data(), digest.size());
        break;
#endif
#if TARNWICK_LIBB2_PORTABLE
    case Blake2bEngine::libb2_portable:
        status = blake2b_final_ref(&libb2_state_, digest.data(), digest.size());
        break;
#endif
    }
    if (status != 0) {
        std::abort();
    }
}

void blake2b_512(std::span<uint8_t, blake2b_512_size> digest, std::span<const uint8_t> bytes)
{
    Blake2b512 hash(blake2b_engine_for(bytes.size()));
    hash.update(bytes);
    hash.finish(digest);
}

}  // namespace tarnwick
