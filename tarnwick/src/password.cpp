#include "password.h"

#include <sodium.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "checked_io.h"
#include "records.h"

namespace tarnwick {
namespace {

// Starting limits of a new key's derivation.
constexpr uint64_t seal_ops_limit = 33554432;    // 2^25
constexpr uint64_t seal_mem_limit = 1073741824;  // 2^30, 1 GiB
// A failed derivation is retried with both limits halved only while the failed
// attempt used at least these.
constexpr uint64_t seal_min_ops_limit = 65536;
constexpr uint64_t seal_min_mem_limit = 33554432;  // 32 MiB

// The attributes that switch echo back on, for the signal handler: set before
// echo is switched off, read only by the handler while it is installed.
struct termios echo_on_attributes;

constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t interrupting_signal_count = std::size(interrupting_signals);

void restore_echo_and_end(int signal_number)
{
    // tcsetattr, sigaction and raise are async-signal-safe.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &echo_on_attributes);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    // Delivered with its default action as soon as this handler returns, so the
    // process ends with the signal's usual status.
    raise(signal_number);
}

// Installs the echo-restoring handler for each interrupting signal that is not
// ignored (an ignored signal would not have ended the process either).
void install_echo_guard(struct sigaction* previous)
{
    struct sigaction guard {};
    guard.sa_handler = restore_echo_and_end;
    sigemptyset(&guard.sa_mask);
    for (int signal_number : interrupting_signals) {
        sigaddset(&guard.sa_mask, signal_number);
    }
    for (size_t i = 0; i < interrupting_signal_count; i++) {
        sigaction(interrupting_signals[i], nullptr, &previous[i]);
        if (previous[i].sa_handler != SIG_IGN) {
            sigaction(interrupting_signals[i], &guard, nullptr);
        }
    }
}

void remove_echo_guard(const struct sigaction* previous)
{
    for (size_t i = 0; i < interrupting_signal_count; i++) {
        sigaction(interrupting_signals[i], &previous[i], nullptr);
    }
}

// Reads one line from standard input straight into `buffer`, one byte per
// read(2): no stdio buffer ever holds the password, and nothing past the line
// end is taken from the input, so the next prompt reads the next line and the
// rest of an overlong line stays unread. Stops after a LF (stored), at end of
// input, or when size - 1 bytes are stored (the caller has zero-filled the
// buffer, so the text is terminated). False when end of input comes before
// the first byte, or on a read error.
bool read_password_line(char* buffer, size_t size)
{
    size_t stored = 0;
    while (stored < size - 1) {
        ssize_t count = read(STDIN_FILENO, buffer + stored, 1);
        if (count < 0 && errno == EINTR) {
            continue;  // a stop and continue at the prompt
        }
        if (count < 0) {
            return false;
        }
        if (count == 0) {
            break;
        }
        stored++;
        if (buffer[stored - 1] == '\n') {
            break;
        }
    }
    return stored > 0;
}

}  // namespace

void keep_secrets_out_of_core_dumps()
{
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        exit_with_error("prctl(PR_SET_DUMPABLE)");
    }
}

int prompt_line(char* buffer, size_t size, const char* prompt)
{
    std::memset(buffer, 0, size);
    if (size < 2 || size > INT_MAX) {
        return -1;
    }
    xfprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    if (!read_password_line(buffer, size)) {
        return -1;
    }
    strip_line_end(buffer);
    size_t length = std::strlen(buffer);
    if (length == size - 1) {
        xfprintf(stderr, "(truncated to %u characters)\n", static_cast<unsigned>(size));
    } else if (length == 0) {
        xfprintf(stderr, "(empty)\n");
    } else {
        xfprintf(stderr, "\n");
    }
    return 0;
}

int get_password(char* buffer, size_t size, const char* prompt)
{
    keep_secrets_out_of_core_dumps();
    std::fflush(stdout);
    std::fflush(stderr);
    bool echo_guarded = false;
    struct sigaction previous[interrupting_signal_count];
    struct termios attributes;
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &attributes) == 0) {
        echo_on_attributes = attributes;
        echo_on_attributes.c_lflag |= ECHO;
        install_echo_guard(previous);
        echo_guarded = true;
        attributes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &attributes);
    }
    int result = prompt_line(buffer, size, prompt);
    std::fflush(stdout);
    std::fflush(stderr);
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &attributes) == 0) {
        attributes.c_lflag |= ECHO;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &attributes);
    }
    if (echo_guarded) {
        remove_echo_guard(previous);
    }
    return result;
}

void xor_into(uint8_t* buffer, const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; i++) {
        buffer[i] ^= data[i];
    }
}

void compute_key_checksum(uint8_t (&out)[key_checksum_size], const SecretKeyRecord& record)
{
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, key_checksum_size);
    crypto_generichash_update(&state, record.signature_algorithm, tag_size);
    crypto_generichash_update(&state, record.sealed.key_id.bytes, key_id_size);
    crypto_generichash_update(&state, record.sealed.secret_key, ed25519_secret_key_size);
    crypto_generichash_final(&state, out, key_checksum_size);
}

void seal_secret_key(SecretKeyRecord& record, Guarded<char[]> password,
                     Guarded<char[]> confirmation)
{
    seal_secret_key_from(record, std::move(password), std::move(confirmation), seal_ops_limit,
                         seal_mem_limit);
}

void seal_secret_key_from(SecretKeyRecord& record, Guarded<char[]> password,
                          Guarded<char[]> confirmation, uint64_t ops_limit, uint64_t mem_limit)
{
    std::printf("Deriving a key from the password in order to encrypt the secret key... ");
    std::fflush(stdout);
    Guarded<uint8_t[]> key_stream = secure_alloc_array_or_die<uint8_t>(sizeof(SealedKeyBlock));
    randombytes_buf(record.salt, sizeof record.salt);
    uint64_t ops = ops_limit;
    uint64_t mem = mem_limit;
    while (crypto_pwhash_scryptsalsa208sha256(key_stream.get(), sizeof(SealedKeyBlock),
                                              password.get(), std::strlen(password.get()),
                                              record.salt, ops, static_cast<size_t>(mem)) != 0) {
        if (ops < seal_min_ops_limit || mem < seal_min_mem_limit) {
            exit_with_error("Unable to complete key derivation - More memory would be needed");
        }
        ops >>= 1;
        mem >>= 1;
    }
    password.reset();
    confirmation.reset();
    if (mem != mem_limit) {
        print_diagnostic(
            "Warning: due to limited memory the KDF used less memory than the default\n");
    }
    store_u64_le(record.ops_limit, ops);
    store_u64_le(record.mem_limit, mem);
    compute_key_checksum(record.sealed.checksum, record);
    xor_into(record_bytes(record.sealed), key_stream.get(), sizeof(SealedKeyBlock));
    key_stream.reset();
    std::puts("done\n");
}

}  // namespace tarnwick
