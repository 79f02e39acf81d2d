// The seal of a secret key: its SealedKeyBlock XORed with a key stream that
// scrypt derives from the password, the salt and the stored limits, and the
// checksum that tells a right password from a wrong one when it is unsealed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory.h"
#include "records.h"

namespace tarnwick {

// buffer[i] ^= data[i] for i below `length`.
void xor_into(uint8_t* buffer, const uint8_t* data, size_t length);
// BLAKE2b-256 of signature_algorithm, key_id and secret_key of a plain
// SecretKeyRecord.
void compute_key_checksum(uint8_t (&out)[key_checksum_size], const SecretKeyRecord& record);

// Seals a plain SecretKeyRecord in place: random salt, scrypt key stream from
// `password` starting at 2^25 / 1 GiB and halving on failure down to 2^16 /
// 32 MiB, checksum, XOR.
// Releases both password buffers once the derivation has succeeded.
void seal_secret_key(SecretKeyRecord& record, Guarded<char[]> password,
                     Guarded<char[]> confirmation);
// The same with other starting limits; the reduced-memory warning is shown when
// the limits used are below the starting ones.
void seal_secret_key_from(SecretKeyRecord& record, Guarded<char[]> password,
                          Guarded<char[]> confirmation, uint64_t ops_limit, uint64_t mem_limit);
// Derives the key stream from the password and the record's salt and limits,
// unseals the block and proves the password by the checksum, or ends the
// process ("Unable to complete key derivation - This probably means out of
// memory", "Wrong password for that key"). The password is released once the
// derivation has succeeded; "done" ends the progress text.
void unseal_secret_key_or_die(SecretKeyRecord& record, Guarded<char[]> password);

}  // namespace tarnwick
