#include "key_generation.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "checked_output.h"
#include "error_exit.h"
#include "key_loading.h"
#include "key_sealing.h"
#include "memory.h"
#include "output_file.h"
#include "password.h"
#include "records.h"
#include "text.h"

namespace tarnwick {
namespace {

// The comment becomes the first line of the secret key file, which the loader
// reads as one line of at most 1023 bytes: refuse what would not come back whole.
void check_key_comment(const char* comment)
{
    if (std::strpbrk(comment, "\r\n") != nullptr) {
        exit_with_message("The comment must be a single line (no CR or LF)");
    }
    if (std::strlen(comment) > max_untrusted_comment_length) {
        exit_with_message("The comment is too long (at most 1003 bytes)");
    }
}

constexpr char same_key_file_message[] = "The public and secret key files must be different files";

// Returns only when nothing has the name `path`; otherwise explains and ends
// the process with status 1.
void refuse_existing_key_file(const char* path)
{
    // Whatever is there counts, even a file that cannot be read or a dangling
    // link: replacing it takes -f.
    struct stat status;
    if (lstat(path, &status) != 0) {
        return;
    }
    print_diagnostic(
        "Key generation aborted:\n%s already exists.\n\nIf you really want to overwrite "
        "the existing key pair, add the -f switch to \nforce this operation.\n",
        path);
    std::exit(exit_refused);
}

// The public key file is named first when both exist.
void refuse_existing_key_files(const char* public_key_path, const char* secret_key_path)
{
    refuse_existing_key_file(public_key_path);
    refuse_existing_key_file(secret_key_path);
}

// Writing both key files to one file would leave only the second.
void refuse_one_file_for_both_keys(const char* public_key_path, const char* secret_key_path)
{
    if (wholefile::same_file(public_key_path, secret_key_path)) {
        exit_with_message(same_key_file_message);
    }
}

// Asks for the new password and its confirmation; ends the process unless both
// are read and equal.
void ask_new_password_or_die(char* password, char* confirmation)
{
    std::fputs("Please enter a password to protect the secret key.\n\n", progress_stream());
    get_password_or_die(password, password_buffer_size, "Password: ");
    get_password_or_die(confirmation, password_buffer_size, "Password (one more time): ");
    close_password_descriptor();  // the last prompt of -G and of -C
    size_t length = std::strlen(password);
    if (std::strlen(confirmation) != length || sodium_memcmp(password, confirmation, length) != 0) {
        exit_with_message("Passwords don't match");
    }
    // Allowed (a key for unattended use), but anyone who reads the file can sign.
    if (length == 0) {
        print_diagnostic("Warning: the password is empty: whoever can read the secret key file "
                         "can sign with it\n");
    }
}

// Makes the secret key file's directory (one level, 0700) when it is missing,
// before the paths are checked: the default ~/.tarnwick/ is made so.
void make_secret_key_directory(const char* path)
{
    if (create_parent_directory(path) == -1) {
        print_diagnostic("Warning: you may have to create the parent directory\n");
    }
}

// Every refusal the key files' paths can give without the password: the
// secret key file only ever replaced whole, the public key file as any file.
void check_key_file_paths(const char* secret_key_path, const char* public_key_path)
{
    check_output_file_or_die(secret_key_path, OutputKind::secret_key);
    check_output_file_or_die(public_key_path, OutputKind::remade);
}

// Writes the secret key file, owner-only: the comment line, then the sealed
// record. The file is the user's own and 0600 whatever file it replaces, which
// could be another user's or readable by others, and only ever replaces one
// whole. It is finished but not yet committed.
void write_secret_key_file(OutputFile& file, const char* path, const char* comment,
                           const SecretKeyRecord& record)
{
    open_output_file_or_die(file, path, 0600, wholefile::Attributes::callers_own,
                            OutputKind::secret_key);
    xfprintf(file.stream, "%s%s\n", untrusted_comment_prefix, comment);
    write_base64_line(file.stream, record_bytes(record), sizeof record);
    finish_output_file_or_die(file);
}

// The public key file's two lines: the key id comment line, then the record.
void write_public_key(FILE* stream, const PublicKeyRecord& record)
{
    xfprintf(stream, "%starnwick public key %llX\n", untrusted_comment_prefix,
             key_id_value(record.key_id));
    write_base64_line(stream, record_bytes(record), sizeof record);
}

// Tells where the keys went and the command line that verifies with the new
// public key.
void report_new_key_pair(const char* secret_key_path, const char* public_key_path,
                         const PublicKeyRecord& public_record)
{
    FILE* report = progress_stream();
    std::fprintf(report, "The secret key was saved as %s - Keep it secret!\n", secret_key_path);
    std::fprintf(report, "The public key was saved as %s - That one can be public.\n\n",
                 public_key_path);
    std::fputs("Files signed using this key pair can be verified with the following command:\n\n",
               report);
    std::fputs("tarnwick -Vm <file> -P ", report);
    write_base64_line(report, record_bytes(public_record), sizeof public_record);
    std::fputc('\n', report);
}

}  // namespace

void make_key_pair_records(SecretKeyRecord& secret, PublicKeyRecord& public_record)
{
    randombytes_buf(secret.sealed.key_id.bytes, key_id_size);
    crypto_sign_keypair(public_record.public_key, secret.sealed.secret_key);
    set_tag(secret.signature_algorithm, tag_ed25519);
    set_tag(secret.kdf_algorithm, tag_scrypt);
    set_tag(secret.checksum_algorithm, tag_blake2b);
    public_record.key_id = secret.sealed.key_id;
    set_tag(public_record.signature_algorithm, tag_ed25519);
}

void write_public_key_file(const char* path, const PublicKeyRecord& record)
{
    OutputFile file;
    open_output_file_or_die(file, path, 0666);
    write_public_key(file.stream, record);
    close_output_file_or_die(file);
}

void generate_key_pair(const char* secret_key_path, const char* public_key_path,
                       const char* comment, bool force)
{
    check_key_comment(comment);
    keep_secrets_out_of_core_dumps();
    Guarded<char[]> password = secure_alloc_array_or_die<char>(password_buffer_size);
    Guarded<char[]> confirmation = secure_alloc_array_or_die<char>(password_buffer_size);
    Guarded<SecretKeyRecord> secret = secure_alloc_record_or_die<SecretKeyRecord>();
    Guarded<PublicKeyRecord> public_record = secure_alloc_record_or_die<PublicKeyRecord>();
    if (!force) {
        refuse_existing_key_files(public_key_path, secret_key_path);
    }
    make_secret_key_directory(secret_key_path);
    refuse_one_file_for_both_keys(public_key_path, secret_key_path);
    check_key_file_paths(secret_key_path, public_key_path);
    make_key_pair_records(*secret, *public_record);
    ask_new_password_or_die(password.get(), confirmation.get());
    seal_secret_key(*secret, std::move(password), std::move(confirmation));
    // The files may have appeared while the password was typed.
    if (!force) {
        refuse_existing_key_files(public_key_path, secret_key_path);
    }
    // Both files are complete and on disk before either replaces an old one, so
    // a failed or killed run leaves the old pair as it was.
    OutputFile secret_file;
    write_secret_key_file(secret_file, secret_key_path, comment, *secret);
    secret.reset();  // wiped as soon as its file is written
    OutputFile public_file;
    open_output_file_or_die(public_file, public_key_path, 0666);
    write_public_key(public_file.stream, *public_record);
    finish_output_file_or_die(public_file);
    // Paths through a directory made just now are compared only here.
    if (same_output_file(secret_file, public_file)) {
        exit_with_message(same_key_file_message);
    }
    commit_output_file_or_die(secret_file);
    commit_output_file_or_die(public_file);
    report_new_key_pair(secret_key_path, public_key_path, *public_record);
}

void recreate_public_key(const char* secret_key_path, const char* public_key_path, bool force)
{
    if (!force) {
        refuse_existing_key_file(public_key_path);
    }
    refuse_one_file_for_both_keys(public_key_path, secret_key_path);
    check_output_file_or_die(public_key_path, OutputKind::remade);
    Guarded<SecretKeyRecord> secret = load_secret_key(secret_key_path);
    PublicKeyRecord public_record;
    std::memcpy(public_record.signature_algorithm, secret->signature_algorithm, tag_size);
    public_record.key_id = secret->sealed.key_id;
    // An Ed25519 secret key is its 32-byte seed followed by its public key.
    std::memcpy(public_record.public_key,
                secret->sealed.secret_key + ed25519_secret_key_size - ed25519_public_key_size,
                ed25519_public_key_size);
    secret.reset();  // wiped as soon as the public part is copied
    write_public_key_file(public_key_path, public_record);
}

void change_password(const char* secret_key_path)
{
    char comment_line[comment_line_size] = {};
    check_output_file_or_die(secret_key_path, OutputKind::secret_key);
    Guarded<SecretKeyRecord> secret =
        load_secret_key(secret_key_path, "Current password: ", comment_line, PromptsAfter::more);
    Guarded<char[]> password = secure_alloc_array_or_die<char>(password_buffer_size);
    Guarded<char[]> confirmation = secure_alloc_array_or_die<char>(password_buffer_size);
    ask_new_password_or_die(password.get(), confirmation.get());
    // A fresh salt and the limits of a new key; the key, its id and so every
    // public key file and signature stay as they are.
    seal_secret_key(*secret, std::move(password), std::move(confirmation));
    // The new file replaces the old one only once it is complete and on disk,
    // keeping its permission bits, owner and group: a failed or killed run
    // leaves the old file, still sealed with the old password. It is never
    // rewritten in place.
    OutputFile file;
    open_output_file_or_die(file, secret_key_path, 0600, wholefile::Attributes::keep_replaced,
                            OutputKind::secret_key);
    xfprintf(file.stream, "%s\n", comment_line);
    write_base64_line(file.stream, record_bytes(*secret), sizeof *secret);
    secret.reset();  // wiped as soon as its file is written
    close_output_file_or_die(file);
    std::fprintf(progress_stream(), "The password of the secret key %s was changed.\n",
                 secret_key_path);
}

}  // namespace tarnwick
