// tarnwick: Ed25519 key pairs with a password-sealed secret key, file signing
// with signed comments, and verification. The entry point parses the options
// into one mode and hands over to the run of that mode.
#include <getopt.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "checked_output.h"
#include "error_exit.h"
#include "key_generation.h"
#include "key_loading.h"
#include "memory.h"
#include "password.h"
#include "records.h"
#include "signing.h"
#include "text.h"
#include "trusted_keys.h"
#include "usage.h"
#include "verification.h"
#include "whole_file.h"

namespace tarnwick {
namespace {

constexpr char version_text[] = "tarnwick " TARNWICK_VERSION;  // the project version, from CMake
constexpr char default_public_key_path[] = "tarnwick.pub";
constexpr char default_key_comment[] = "tarnwick encrypted secret key";
constexpr char default_signature_comment[] = "signature from tarnwick secret key";
constexpr char secret_key_file_name[] = "tarnwick.key";

enum class Mode {
    none,
    generate,
    sign,
    verify,
    recreate,
    change_password
};

// The parsed command line; an option that was not given stays null / false / 0.
struct CommandLine {
    Mode mode = Mode::none;
    const char* message_path = nullptr;
    const char* signature_path = nullptr;
    const char* public_key_path = nullptr;      // the last -p: the file -G and -R write
    std::vector<KeySource> key_sources;         // every -p, -k and -P, in order: the keys read
    const char* password_descriptor = nullptr;  // -d, checked before the run
    Heap<char> secret_key_path;                 // the -s copy or the default path
    const char* comment = nullptr;
    const char* trusted_comment = nullptr;
    bool prehash = false;
    bool output = false;
    int quiet = 0;
    bool force = false;
    bool checksum_list = false;            // -L: -m names a signed checksum list
    bool allow_outside = false;            // -a: listed names may lead outside the directory
    const char* list_algorithm = nullptr;  // -A: the algorithm of untagged 128-digit lines
    int first_argument = 0;                // optind after parsing
    char** argv = nullptr;
    int argc = 0;
};

[[noreturn]] void show_usage()
{
    std::fputs(usage_text, stdout);
    // A usage text that did not reach standard output says so; the status is
    // that of the usage either way.
    close_standard_output_or_die();
    std::exit(exit_failure);
}

Heap<char> home_directory()
{
    const char* home = std::getenv("HOME");
    return Heap<char>(home != nullptr ? strdup_or_die(home) : nullptr);
}

// "<directory>/<name>" as a new string.
Heap<char> join_path(Heap<char> directory, const char* name)
{
    char* joined = nullptr;
    if (asprintf(&joined, "%s%c%s", directory.get(), '/', name) < 0 || joined == nullptr) {
        exit_with_error("asprintf()");
    }
    return Heap<char>(joined);
}

Heap<char> default_secret_key_path()
{
    if (const char* config_directory = std::getenv("TARNWICK_CONFIG_DIR")) {
        return join_path(Heap<char>(strdup_or_die(config_directory)), secret_key_file_name);
    }
    if (Heap<char> home = home_directory()) {
        return join_path(join_path(std::move(home), ".tarnwick"), secret_key_file_name);
    }
    return Heap<char>(strdup_or_die(secret_key_file_name));
}

void enter_mode(CommandLine& command_line, Mode mode)
{
    if (command_line.mode != Mode::none && command_line.mode != mode) {
        show_usage();
    }
    command_line.mode = mode;
}

// Parses the options into `command_line`. False when -v has printed the
// version, which ends the run.
bool parse_options(int argc, char** argv, CommandLine& command_line)
{
    // The two long options are the usual names of -h and -v.
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'v'},
        {nullptr, 0, nullptr, 0},
    };
    int letter;
    while ((letter = getopt_long(argc, argv, "GSVRCHhLaA:c:d:fk:m:oP:p:qQs:t:vx:", long_options,
                                 nullptr)) != -1) {
        switch (letter) {
        case 'G': enter_mode(command_line, Mode::generate); break;
        case 'S': enter_mode(command_line, Mode::sign); break;
        case 'V': enter_mode(command_line, Mode::verify); break;
        case 'R': enter_mode(command_line, Mode::recreate); break;
        case 'C': enter_mode(command_line, Mode::change_password); break;
        case 'h': show_usage();
        case 'v': std::puts(version_text); return false;
        case 'c': command_line.comment = optarg; break;
        case 'd': command_line.password_descriptor = optarg; break;
        case 'f': command_line.force = true; break;
        case 'k': command_line.key_sources.push_back({KeySourceKind::list, optarg}); break;
        case 'm': command_line.message_path = optarg; break;
        case 'o': command_line.output = true; break;
        case 'P': command_line.key_sources.push_back({KeySourceKind::text, optarg}); break;
        case 'p':
            command_line.public_key_path = optarg;
            command_line.key_sources.push_back({KeySourceKind::file, optarg});
            break;
        case 'q': command_line.quiet = 1; break;
        case 'Q': command_line.quiet = 2; break;
        case 's': command_line.secret_key_path.reset(strdup_or_die(optarg)); break;
        case 't': command_line.trusted_comment = optarg; break;
        case 'x': command_line.signature_path = optarg; break;
        case 'H': command_line.prehash = true; break;
        case 'L': command_line.checksum_list = true; break;
        case 'a': command_line.allow_outside = true; break;
        case 'A': command_line.list_algorithm = optarg; break;
        default: break;  // getopt has reported it; parsing goes on
        }
    }
    command_line.first_argument = optind;
    command_line.argc = argc;
    command_line.argv = argv;
    return true;
}

// An absent or empty text gives the fallback.
const char* or_default(const char* text, const char* fallback)
{
    return text != nullptr && text[0] != '\0' ? text : fallback;
}

// The public key file written by -G and -R: the -p value, else tarnwick.pub.
const char* written_public_key_path(const CommandLine& command_line)
{
    return command_line.public_key_path != nullptr ? command_line.public_key_path
                                                   : default_public_key_path;
}

// Progress texts go to standard error when a file the run writes is its
// standard output, so that file holds nothing but its records.
void keep_progress_out_of(const char* written_path)
{
    if (is_standard_output(written_path)) {
        send_progress_to_standard_error();
    }
}

void generate_run(const CommandLine& command_line)
{
    keep_progress_out_of(command_line.secret_key_path.get());
    keep_progress_out_of(written_public_key_path(command_line));
    generate_key_pair(command_line.secret_key_path.get(), written_public_key_path(command_line),
                      or_default(command_line.comment, default_key_comment), command_line.force);
}

void change_password_run(const CommandLine& command_line)
{
    keep_progress_out_of(command_line.secret_key_path.get());
    change_password(command_line.secret_key_path.get());
}

void recreate_run(const CommandLine& command_line)
{
    keep_progress_out_of(written_public_key_path(command_line));
    recreate_public_key(command_line.secret_key_path.get(), written_public_key_path(command_line),
                        command_line.force);
}

// The files a -S or -V run reads: -m's, then every further argument.
std::vector<const char*> messages_of(const CommandLine& command_line)
{
    std::vector<const char*> messages{command_line.message_path};
    messages.insert(messages.end(), command_line.argv + command_line.first_argument,
                    command_line.argv + command_line.argc);
    return messages;
}

// The paths of the public key files and key lists given (-p and -k), which a
// signature must not replace.
std::vector<const char*> key_file_paths(const CommandLine& command_line)
{
    std::vector<const char*> paths;
    for (const KeySource& source : command_line.key_sources) {
        if (source.kind != KeySourceKind::text) {
            paths.push_back(source.value);
        }
    }
    return paths;
}

// Settles every file first, so that a run that cannot sign its fourth file
// signs none and costs no password; then signs them in order with the key
// unsealed once.
void sign_run(const CommandLine& command_line)
{
    if (command_line.message_path == nullptr) {
        show_usage();
    }
    const std::vector<const char*> messages = messages_of(command_line);
    // Standard input carries the message: the password needs a descriptor of
    // its own, known before anything is read.
    for (const char* message : messages) {
        if (is_standard_input_path(message) && password_descriptor() == STDIN_FILENO) {
            exit_with_message("-m - reads the message from standard input, so the password "
                              "cannot come from it: give the password on another descriptor "
                              "with -d");
        }
    }
    PublicKeySet keys;
    const bool checked = !command_line.key_sources.empty();
    if (checked) {
        keys = load_public_key_set_or_die(command_line.key_sources);
    }
    const std::vector<const char*> key_files = key_file_paths(command_line);
    SigningRequest request;
    request.messages = messages;
    request.signature_path = command_line.signature_path;
    request.untrusted_comment = or_default(command_line.comment, default_signature_comment);
    request.trusted_comment = command_line.trusted_comment;
    request.prehash = command_line.prehash;
    request.secret_key_path = command_line.secret_key_path.get();
    request.key_files = key_files;
    SigningRun run = settle_signing_run_or_die(request);
    Guarded<SecretKeyRecord> secret_key = load_secret_key(command_line.secret_key_path.get());
    for (SigningJob& job : run.jobs) {
        sign_job(run, job, *secret_key, checked ? &keys : nullptr);
    }
}

// Whether -o would write the file to verify into itself: the message and
// standard output are one regular file (for "-", standard input is).
bool output_is_the_message(const char* message_path)
{
    if (!is_standard_input_path(message_path)) {
        return is_standard_output_file(message_path);
    }
    struct stat status;
    return fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode) &&
           wholefile::same_open_file(STDIN_FILENO, STDOUT_FILENO);
}

// Refuses what a -V run over its files cannot do, before any file is read:
// -x and -o name one file, and standard input has no default signature path.
void check_verification_files_or_die(const CommandLine& command_line,
                                     const std::vector<const char*>& messages)
{
    const bool named_signature =
        command_line.signature_path != nullptr && command_line.signature_path[0] != '\0';
    if (messages.size() == 1) {
        if (is_standard_input_path(messages[0]) && !named_signature) {
            exit_with_message("-: Standard input has no default signature path: give one with -x");
        }
        return;
    }
    if (named_signature) {
        exit_with_message("-x cannot be given with several files: each is verified against its "
                          "own <file>.tarnwick");
    }
    if (command_line.output) {
        exit_with_message(
            "-o cannot be given with several files: it passes one file on to standard output");
    }
    for (const char* message : messages) {
        if (is_standard_input_path(message)) {
            exit_with_message("-: Standard input has no default signature path: verify it alone, "
                              "with -x");
        }
    }
}

// The keys -V trusts: every -p, -k and -P, or tarnwick.pub without any.
PublicKeySet trusted_keys_or_die(const CommandLine& command_line)
{
    std::vector<KeySource> sources = command_line.key_sources;
    if (sources.empty()) {
        sources.push_back({KeySourceKind::file, default_public_key_path});
    }
    return load_public_key_set_or_die(sources);
}

// The algorithm -A names for a checksum list's untagged lines; ends the
// process (status 2) for any other text.
ChecksumAlgorithm list_algorithm_or_die(const char* name)
{
    if (name == nullptr) {
        return ChecksumAlgorithm::none;
    }
    const struct {
        const char* name;
        ChecksumAlgorithm algorithm;
    } names[] = {{"sha256", ChecksumAlgorithm::sha256},
                 {"sha512", ChecksumAlgorithm::sha512},
                 {"blake2b", ChecksumAlgorithm::blake2b}};
    for (const auto& known : names) {
        if (std::strcmp(name, known.name) == 0) {
            return known.algorithm;
        }
    }
    std::string message = std::string("-A must be sha256, sha512 or blake2b, not \"") + name + "\"";
    exit_with_message(message.c_str());
}

// Verifies the signed checksum list of -m and the files it lists (or those
// given after the options); returns the run's status.
int verify_checksum_list_run(const CommandLine& command_line, const PublicKeySet& keys)
{
    ChecksumListRequest request;
    request.list_path = command_line.message_path;
    request.signature_path = command_line.signature_path;
    request.names = std::span<const char* const>(command_line.argv + command_line.first_argument,
                                                 command_line.argv + command_line.argc);
    request.untagged = list_algorithm_or_die(command_line.list_algorithm);
    request.allow_outside = command_line.allow_outside;
    request.quiet = command_line.quiet;
    return verify_checksum_list(keys, request);
}

// What -L refuses before anything is read: -o (the list is not passed on) and
// a list on standard input.
void check_checksum_list_run_or_die(const CommandLine& command_line)
{
    if (command_line.output) {
        exit_with_message("-o cannot be given with -L: the files a checksum list names are "
                          "checked, not passed on");
    }
    if (is_standard_input_path(command_line.message_path)) {
        exit_with_message("-: -L reads the checksum list from a file");
    }
    list_algorithm_or_die(command_line.list_algorithm);
}

// Verifies the -m file, or every file given; returns the run's status.
int verify_run(const CommandLine& command_line)
{
    if (command_line.message_path == nullptr) {
        show_usage();
    }
    if (command_line.checksum_list) {
        check_checksum_list_run_or_die(command_line);
        return verify_checksum_list_run(command_line, trusted_keys_or_die(command_line));
    }
    const std::vector<const char*> messages = messages_of(command_line);
    check_verification_files_or_die(command_line, messages);
    // Writing the file into itself would never end (prehashed) or lose it.
    if (command_line.output && output_is_the_message(command_line.message_path)) {
        std::string message = std::string(command_line.message_path) +
                              ": The file to verify is standard output: -o would write it into "
                              "itself";
        exit_with_message(message.c_str());
    }
    const PublicKeySet keys = trusted_keys_or_die(command_line);
    VerificationRequest request;
    request.messages = messages;
    request.signature_path = command_line.signature_path;
    request.quiet = command_line.quiet;
    request.output = command_line.output;
    return verify_files(keys, request);
}

// Initialises libsodium and hands the command line over to the run of its mode;
// returns the exit status. Every failure ends the process inside the run, so a
// run that returns has succeeded, but for a -V of several files, whose status
// tells how they verified. A -d that cannot give passwords is refused first.
int run_mode(const CommandLine& command_line)
{
    if (command_line.password_descriptor != nullptr) {
        read_passwords_from_or_die(command_line.password_descriptor);
    }
    if (sodium_init() != 0) {
        std::fprintf(stderr, "Unable to initialize the Sodium library\n");
        return exit_failure;
    }
    switch (command_line.mode) {
    case Mode::none: show_usage();
    case Mode::generate: generate_run(command_line); break;
    case Mode::recreate: recreate_run(command_line); break;
    case Mode::sign: sign_run(command_line); break;
    case Mode::verify: return verify_run(command_line);
    case Mode::change_password: change_password_run(command_line); break;
    }
    return 0;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv)
{
    tarnwick::CommandLine command_line;
    command_line.secret_key_path = tarnwick::default_secret_key_path();
    int status = 0;
    if (tarnwick::parse_options(argc, argv, command_line)) {
        status = tarnwick::run_mode(command_line);
    }
    // A result that did not reach standard output is no success; a -V of
    // several files that failed reports that first.
    if (status == 0 || status == tarnwick::exit_refused) {
        tarnwick::close_standard_output_or_die();
    }
    return status;
}
