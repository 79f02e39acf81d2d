#include "password.h"

#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "checked_io.h"
#include "records.h"

namespace tarnwick {

namespace {

// The attributes that switch echo back on, for the signal handler: set before
// echo is switched off, read only by the handler while it is installed.
struct termios echo_on_attributes;

constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t interrupting_signal_count = std::size(interrupting_signals);

void restore_echo_and_end(int signal_number) {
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
void install_echo_guard(struct sigaction* previous) {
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

void remove_echo_guard(const struct sigaction* previous) {
    for (size_t i = 0; i < interrupting_signal_count; i++) {
        sigaction(interrupting_signals[i], &previous[i], nullptr);
    }
}

}  // namespace

int prompt_line(char* buffer, size_t size, const char* prompt) {
    std::memset(buffer, 0, size);
    if (size < 2 || size > INT_MAX) {
        return -1;
    }
    xfprintf(stderr, "%s", prompt);
    std::fflush(stderr);
    if (std::fgets(buffer, static_cast<int>(size), stdin) == nullptr) {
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

int get_password(char* buffer, size_t size, const char* prompt) {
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

void xor_into(uint8_t* buffer, const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; i++) {
        buffer[i] ^= data[i];
    }
}

void compute_key_checksum(uint8_t* out, const uint8_t* record) {
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, key_checksum_size);
    crypto_generichash_update(&state, record + secret_signature_algorithm_offset, tag_size);
    crypto_generichash_update(&state, record + secret_key_id_offset, key_id_size);
    crypto_generichash_update(&state, record + secret_secret_key_offset, ed25519_secret_key_size);
    crypto_generichash_final(&state, out, key_checksum_size);
}

void seal_secret_key(uint8_t* record, char* password, char* confirmation) {
    seal_secret_key_from(record, password, confirmation, seal_ops_limit, seal_mem_limit);
}

void seal_secret_key_from(uint8_t* record, char* password, char* confirmation,
                          uint64_t ops_limit, uint64_t mem_limit) {
    std::printf("Deriving a key from the password in order to encrypt the secret key... ");
    std::fflush(stdout);
    auto* key_stream = static_cast<uint8_t*>(secure_alloc_or_die(sealed_block_size));
    randombytes_buf(record + secret_salt_offset, salt_size);
    uint64_t ops = ops_limit;
    uint64_t mem = mem_limit;
    while (crypto_pwhash_scryptsalsa208sha256(key_stream, sealed_block_size, password,
                                              std::strlen(password), record + secret_salt_offset,
                                              ops, static_cast<size_t>(mem)) != 0) {
        if (ops < seal_min_ops_limit || mem < seal_min_mem_limit) {
            exit_with_error("Unable to complete key derivation - More memory would be needed");
        }
        ops >>= 1;
        mem >>= 1;
    }
    sodium_free(password);
    sodium_free(confirmation);
    if (mem != mem_limit) {
        std::fprintf(stderr,
                     "Warning: due to limited memory the KDF used less memory than the default\n");
    }
    store_u64_le(record + secret_ops_limit_offset, ops);
    store_u64_le(record + secret_mem_limit_offset, mem);
    compute_key_checksum(record + secret_checksum_offset, record);
    xor_into(record + sealed_block_offset, key_stream, sealed_block_size);
    sodium_free(key_stream);
    std::puts("done\n");
}

}  // namespace tarnwick
