// Signing (-S): a run settles every file it will sign before the password is
// asked, then signs them in order into their signature files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "message_loading.h"
#include "records.h"
#include "trusted_keys.h"

namespace tarnwick {

// The time a default trusted comment gives: the value of SOURCE_DATE_EPOCH when
// it is set (a decimal count of seconds since 1970-01-01 00:00 UTC: a claimed
// time, for reproducible signatures), else the current time. A value that is
// not such a count ends the process (status 2).
uint64_t signature_time_or_die();

// What a -S run is asked to do, as the command line gives it.
struct SigningRequest {
    std::span<const char* const>
        messages;  // the -m file, then the further files ("-": standard input)
    const char* signature_path = nullptr;  // -x, for the -m file; null or empty: none
    const char* untrusted_comment = nullptr;
    const char* trusted_comment = nullptr;  // -t; null or empty: a default for each file
    bool prehash = false;
    const char* secret_key_path = nullptr;   // files a signature must not replace
    std::span<const char* const> key_files;  // -p and -k, the public key files read
};

// One file of the run, settled: how its message is read, where its signature
// goes, and its trusted comment.
struct SigningJob {
    const char* message_path = nullptr;
    std::string signature_path;
    std::string trusted_comment;
    HeldMessage held;  // a pipe or FIFO opened once; otherwise read by its path
};

// A run, settled: its jobs in command-line order and what they share.
struct SigningRun {
    std::vector<SigningJob> jobs;
    const char* untrusted_comment = nullptr;
    bool prehash = false;
};

// Settles every job of the request, ending the process (status 2) on the first
// that cannot be done, before any password is asked: for each file in order,
// the message opens for reading, is no directory and, whole, fits 1 GiB where
// its size is known; its signature path is the -x value (the -m file) or the
// message path with ".tarnwick" appended, which only a regular file has (a pipe
// names no place for it); that path is no file the run reads nor another job's
// signature file, and it can be written; then the comments are single lines
// that read back whole. Without -t each trusted comment is
// "timestamp:<time>\tfile:<name>", the time read once for the run, the name the
// message's base name or, for a message that is not a regular file, the
// signature file's base name less a ".tarnwick" or ".sig" ending. Standard
// input ("-") is such a message: read from where it stands to its end, it is
// signed only as the -m file with -x. Progress texts go to standard error when
// a signature file is standard output.
SigningRun settle_signing_run_or_die(const SigningRequest& request);

// Signs the job's message with the unsealed `secret_key` and writes its
// signature file, replaced only once complete. With `keys` (may be null), the
// result is checked before anything is written with the key of the set that
// has the secret key's key id: "Verification would fail with the given public
// key" when that key does not verify it (or the one key of the set has another
// id), "None of the <N> public keys has the secret key's key id <id>:
// verification would fail" when none of several has it (status 2).
void sign_job(const SigningRun& run, SigningJob& job, const SecretKeyRecord& secret_key,
              const PublicKeySet* keys);

}  // namespace tarnwick
