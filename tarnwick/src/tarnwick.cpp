// tarnwick: Ed25519 key pairs with a password-sealed secret key, file signing
// with signed comments, and verification. The entry point parses the options
// into one mode and hands over to the run of that mode.
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "checked_io.hpp"
#include "key_generation.hpp"
#include "key_loading.hpp"
#include "signing.hpp"
#include "verification.hpp"

namespace {

constexpr char version_text[] = "tarnwick " TARNWICK_VERSION;  // the project version, from CMake
constexpr char default_public_key_path[] = "tarnwick.pub";
constexpr char default_key_comment[] = "tarnwick encrypted secret key";
constexpr char default_signature_comment[] = "signature from tarnwick secret key";
constexpr char secret_key_file_name[] = "tarnwick.key";

enum class Mode { none, generate, sign, verify, recreate };

// The parsed command line; an option that was not given stays null / false / 0.
struct CommandLine {
    Mode mode = Mode::none;
    const char* message_path = nullptr;
    const char* signature_path = nullptr;
    const char* public_key_path = nullptr;
    const char* public_key_text = nullptr;
    char* secret_key_path = nullptr;  // owned: the -s copy or the default path
    const char* comment = nullptr;
    const char* trusted_comment = nullptr;
    bool prehash = false;
    bool output = false;
    int quiet = 0;
    bool force = false;
    int first_argument = 0;  // optind after parsing
    char** argv = nullptr;
    int argc = 0;
};

[[noreturn]] void show_usage() {
    std::puts(
        "Usage:\n"
        "tarnwick -G [-p pubkey] [-s seckey]\n"
        "tarnwick -S [-H] [-x sigfile] [-s seckey] [-c untrusted_comment] [-t trusted_comment] "
        "-m file [file ...]\n"
        "tarnwick -V [-x sigfile] [-p pubkeyfile | -P pubkey] [-o] [-q] -m file\n"
        "tarnwick -R -s seckey -p pubkeyfile\n"
        "\n"
        "-G                generate a new key pair\n"
        "-S                sign files\n"
        "-V                verify that a signature is valid for a given file\n"
        "-m <file>         file to sign/verify\n"
        "-o                combined with -V, output the file content after verification\n"
        "-H                combined with -S, pre-hash in order to sign large files\n"
        "-p <pubkeyfile>   public key file (default: ./tarnwick.pub)\n"
        "-P <pubkey>       public key, as a base64 string\n"
        "-s <seckey>       secret key file (default: ~/.tarnwick/tarnwick.key)\n"
        "-x <sigfile>      signature file (default: <file>.tarnwick)\n"
        "-c <comment>      add a one-line untrusted comment\n"
        "-t <comment>      add a one-line trusted comment\n"
        "-q                quiet mode, suppress output\n"
        "-Q                pretty quiet mode, only print the trusted comment\n"
        "-R                recreate a public key file from a secret key file\n"
        "-f                force. Combined with -G, overwrite a previous key pair\n"
        "-v                display version number\n");
    std::exit(exit_failure);
}

char* home_directory() {
    const char* home = std::getenv("HOME");
    return home != nullptr ? strdup_or_die(home) : nullptr;
}

// "<directory>/<name>" as a new string; the directory is freed.
char* join_path(char* directory, const char* name) {
    char* joined = nullptr;
    if (asprintf(&joined, "%s%c%s", directory, '/', name) < 0 || joined == nullptr) {
        exit_with_error("asprintf()");
    }
    std::free(directory);
    return joined;
}

char* default_secret_key_path() {
    if (const char* config_directory = std::getenv("TARNWICK_CONFIG_DIR")) {
        return join_path(strdup_or_die(config_directory), secret_key_file_name);
    }
    if (char* home = home_directory()) {
        return join_path(join_path(home, ".tarnwick"), secret_key_file_name);
    }
    return strdup_or_die(secret_key_file_name);
}

void enter_mode(CommandLine& command_line, Mode mode) {
    if (command_line.mode != Mode::none && command_line.mode != mode) {
        show_usage();
    }
    command_line.mode = mode;
}

// An absent or empty text gives the fallback.
const char* or_default(const char* text, const char* fallback) {
    return text != nullptr && text[0] != '\0' ? text : fallback;
}

int generate_run(const CommandLine& command_line) {
    return generate_key_pair(command_line.secret_key_path,
                             command_line.public_key_path != nullptr ? command_line.public_key_path
                                                                     : default_public_key_path,
                             or_default(command_line.comment, default_key_comment),
                             command_line.force);
}

int recreate_run(const CommandLine& command_line) {
    return recreate_public_key(command_line.secret_key_path,
                               command_line.public_key_path != nullptr
                                   ? command_line.public_key_path
                                   : default_public_key_path,
                               command_line.force);
}

int sign_run(const CommandLine& command_line) {
    if (command_line.message_path == nullptr) {
        show_usage();
    }
    char* built_signature_path = nullptr;
    const char* signature_path = command_line.signature_path;
    if (signature_path == nullptr || signature_path[0] == '\0') {
        built_signature_path = signature_file_name(command_line.message_path);
        signature_path = built_signature_path;
    }
    const char* comment = or_default(command_line.comment, default_signature_comment);
    uint8_t* public_key = nullptr;
    if (command_line.public_key_path != nullptr || command_line.public_key_text != nullptr) {
        public_key = load_public_key(command_line.public_key_path, command_line.public_key_text);
    }
    uint8_t* secret_key = load_secret_key(command_line.secret_key_path);
    sign(secret_key, public_key, command_line.message_path, signature_path, comment,
         command_line.trusted_comment, command_line.prehash);
    std::free(built_signature_path);
    for (int i = command_line.first_argument; i < command_line.argc; i++) {
        char* path = signature_file_name(command_line.argv[i]);
        sign(secret_key, public_key, command_line.argv[i], path, comment,
             command_line.trusted_comment, command_line.prehash);
        std::free(path);
    }
    sodium_free(secret_key);
    if (public_key != nullptr) {
        sodium_free(public_key);
    }
    return 0;
}

int verify_run(const CommandLine& command_line) {
    if (command_line.message_path == nullptr) {
        show_usage();
    }
    const char* public_key_path = command_line.public_key_path;
    if (public_key_path == nullptr && command_line.public_key_text == nullptr) {
        public_key_path = default_public_key_path;
    }
    uint8_t* public_key = load_public_key(public_key_path, command_line.public_key_text);
    char* built_signature_path = nullptr;
    const char* signature_path = command_line.signature_path;
    if (signature_path == nullptr || signature_path[0] == '\0') {
        built_signature_path = signature_file_name(command_line.message_path);
        signature_path = built_signature_path;
    }
    int status = verify_file(public_key, command_line.message_path, signature_path,
                             command_line.quiet, command_line.output);
    std::free(built_signature_path);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine command_line;
    command_line.secret_key_path = default_secret_key_path();
    int option;
    while ((option = getopt(argc, argv, "GSVRHhc:fm:oP:p:qQs:t:vx:")) != -1) {
        switch (option) {
            case 'G': enter_mode(command_line, Mode::generate); break;
            case 'S': enter_mode(command_line, Mode::sign); break;
            case 'V': enter_mode(command_line, Mode::verify); break;
            case 'R': enter_mode(command_line, Mode::recreate); break;
            case 'h': show_usage();
            case 'v':
                std::puts(version_text);
                std::free(command_line.secret_key_path);
                return 0;
            case 'c': command_line.comment = optarg; break;
            case 'f': command_line.force = true; break;
            case 'm': command_line.message_path = optarg; break;
            case 'o': command_line.output = true; break;
            case 'P': command_line.public_key_text = optarg; break;
            case 'p': command_line.public_key_path = optarg; break;
            case 'q': command_line.quiet = 1; break;
            case 'Q': command_line.quiet = 2; break;
            case 's':
                std::free(command_line.secret_key_path);
                command_line.secret_key_path = strdup_or_die(optarg);
                break;
            case 't': command_line.trusted_comment = optarg; break;
            case 'x': command_line.signature_path = optarg; break;
            case 'H': command_line.prehash = true; break;
            default: break;  // getopt has reported it; parsing goes on
        }
    }
    command_line.first_argument = optind;
    command_line.argc = argc;
    command_line.argv = argv;

    if (sodium_init() != 0) {
        std::fprintf(stderr, "Unable to initialize the Sodium library\n");
        return exit_failure;
    }
    int status = 0;
    switch (command_line.mode) {
        case Mode::none: show_usage();
        case Mode::generate: status = generate_run(command_line); break;
        case Mode::recreate: status = recreate_run(command_line); break;
        case Mode::sign: status = sign_run(command_line); break;
        case Mode::verify: status = verify_run(command_line); break;
    }
    std::free(command_line.secret_key_path);
    return status;
}
