/*
 * Makes the key material the tests work with. Both key pair makers fill a secret and a public
 * record, one at random and the other from a given seed and key id, then hand them to a shared
 * writer that seals the secret, writes the two files and returns their paths, the encoded public
 * key and the numeric key id. Raw key pairs and random strings come straight from libsodium, which
 * every entry point initialises first.
 */
#include "test_keys.h"

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "checked_output.h"
#include "key_generation.h"
#include "key_sealing.h"
#include "memory.h"
#include "output_file.h"
#include "password.h"
#include "records.h"

namespace tarnwick {
namespace {

// The header spells the seed size out as a number; this stops the build if it differs from what
// crypto_sign_seed_keypair reads through the pointer.
static_assert(test_key_seed_size == crypto_sign_SEEDBYTES);

// sodium_init returns 1 when the library is already initialised, so repeated calls are harmless
// and just a negative result throws.
void initialise_sodium()
{
    if (sodium_init() < 0) {
        throw std::runtime_error("sodium_init");
    }
}

// Seals the plain `secret` with `password` at the given limits and writes it and
// `public_record` as <directory>/<name>.key and <directory>/<name>.pub.
TestKeyPair write_test_key_pair(const std::string& directory, const std::string& name,
                                const std::string& password, SecretKeyRecord& secret,
                                const PublicKeyRecord& public_record, uint64_t ops, uint64_t mem)
{
    TestKeyPair pair;
    pair.secret_key_path = directory + "/" + name + ".key";
    pair.public_key_path = directory + "/" + name + ".pub";

    Guarded<char[]> first = secure_alloc_array_or_die<char>(password_buffer_size);
    Guarded<char[]> second = secure_alloc_array_or_die<char>(password_buffer_size);
    std::snprintf(first.get(), password_buffer_size, "%s", password.c_str());
    std::snprintf(second.get(), password_buffer_size, "%s", password.c_str());
    // Sealing takes over both password copies and changes `secret` in place. It must come before
    // the record is written below, or the file would hold the plain key.
    seal_secret_key_from(secret, std::move(first), std::move(second), ops, mem);

    OutputFile file;
    open_output_file_or_die(file, pair.secret_key_path.c_str(), 0600);
    xfprintf(file.stream, "untrusted comment: test key %s\n", name.c_str());
    // The record is the file's second line, after the comment, which is where secret_key_file_u64
    // looks for it.
    write_base64_line(file.stream, record_bytes(secret), sizeof secret);
    close_output_file_or_die(file);
    write_public_key_file(pair.public_key_path.c_str(), public_record);

    char text[base64_encoded_capacity(public_key_record_size)];
    base64_encode(text, sizeof text, record_bytes(public_record), sizeof public_record);
    pair.public_key_text = text;
    pair.key_id = key_id_value(public_record.key_id);
    return pair;
}

}  // namespace

TestKeyPair make_test_key_pair(const std::string& directory, const std::string& name,
                               const std::string& password, uint64_t ops, uint64_t mem)
{
    initialise_sodium();
    SecretKeyRecord secret = {};
    PublicKeyRecord public_record = {};
    make_key_pair_records(secret, public_record);
    return write_test_key_pair(directory, name, password, secret, public_record, ops, mem);
}

TestKeyPair make_test_key_pair_from_seed(const std::string& directory, const std::string& name,
                                         const std::string& password,
                                         const uint8_t (&seed)[test_key_seed_size],
                                         const KeyId& key_id, uint64_t ops, uint64_t mem)
{
    initialise_sodium();
    SecretKeyRecord secret = {};
    PublicKeyRecord public_record = {};
    set_tag(secret.signature_algorithm, tag_ed25519);
    set_tag(secret.kdf_algorithm, tag_scrypt);
    set_tag(secret.checksum_algorithm, tag_blake2b);
    // The same key id goes into both records, so that the two files belong together.
    secret.sealed.key_id = key_id;
    // libsodium's secret key is the seed followed by the public key.
    crypto_sign_seed_keypair(public_record.public_key, secret.sealed.secret_key, seed);
    set_tag(public_record.signature_algorithm, tag_ed25519);
    public_record.key_id = key_id;
    return write_test_key_pair(directory, name, password, secret, public_record, ops, mem);
}

Ed25519Key::Ed25519Key()
{
    initialise_sodium();
    crypto_sign_keypair(public_key, secret_key);
}

std::string random_bytes(size_t size)
{
    initialise_sodium();
    std::string bytes(size, '\0');
    randombytes_buf(bytes.data(), size);
    return bytes;
}

}  // namespace tarnwick
