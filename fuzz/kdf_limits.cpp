// The step from a secret key's stored scrypt limits to scrypt's parameters, on
// any pair of limits. Checked:
// - limits are accepted exactly up to the largest that sealing writes;
// - for every pair, N = 2^n_log2 with 1 <= n_log2 < 63, r = 8 and p >= 1, and
//   the work N r p stays within a quarter of the operation count (raised to
//   its minimum of 32768), which is what the count stands for;
// - for accepted limits, the block table stays within 1 GiB and all the memory
//   the derivation takes within 1.5 GiB;
// - wherever the derivation is cheap enough to run here, its key stream is
//   the one libsodium's crypto_pwhash_scryptsalsa208sha256 gives for the same
//   limits: keys sealed through either open with the other.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "key_derivation.h"
#include "records.h"

using namespace tarnwick;

namespace {

uint64_t take_u64(const uint8_t* data)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; i--) {
        value = value << 8 | data[i];
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (sodium_init() < 0) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 16) {
        return 0;
    }
    const uint64_t ops = take_u64(data);
    const uint64_t mem = take_u64(data + 8);
    const bool accepted = kdf_limits_acceptable(ops, mem);
    FUZZ_CHECK(accepted == (ops <= 33554432 && mem <= 1073741824));

    const ScryptParameters parameters = scrypt_parameters(ops, mem);
    FUZZ_CHECK(parameters.n_log2 >= 1 && parameters.n_log2 < 63);
    FUZZ_CHECK(parameters.r == 8);
    FUZZ_CHECK(parameters.p >= 1);
    const uint64_t raised_ops = ops < 32768 ? 32768 : ops;
    const unsigned __int128 work =
        static_cast<unsigned __int128>(uint64_t{1} << parameters.n_log2) * parameters.r *
        parameters.p;
    FUZZ_CHECK(work <= raised_ops / 4);
    if (accepted) {
        FUZZ_CHECK(128 * uint64_t{parameters.r} * (uint64_t{1} << parameters.n_log2) <= 1073741824);
        FUZZ_CHECK(scrypt_memory(parameters) <= 1610612736);
    }

    // Cheap: at most 2^14 block operations, a few milliseconds.
    if (work <= 16384 && parameters.n_log2 <= 20) {
        static const uint8_t salt[salt_size] = {1, 2, 3};
        const char* password = "correct horse";
        uint8_t ours[104];
        uint8_t theirs[104];
        FUZZ_CHECK(derive_key_stream(ours, sizeof ours, password, salt, ops, mem) == 0);
        FUZZ_CHECK(crypto_pwhash_scryptsalsa208sha256(theirs, sizeof theirs, password,
                                                      std::strlen(password), salt, ops,
                                                      static_cast<size_t>(mem)) == 0);
        FUZZ_CHECK(std::memcmp(ours, theirs, sizeof ours) == 0);
    }
    return 0;
}
