// Signing of one file into its signature file (-S).
#pragma once

#include <cstdint>
#include <span>

#include "message_loading.h"
#include "records.h"

namespace tarnwick {

// The time a default trusted comment gives: the value of SOURCE_DATE_EPOCH when
// it is set (a decimal count of seconds since 1970-01-01 00:00 UTC: a claimed
// time, for reproducible signatures), else the current time. A value that is
// not such a count ends the process (status 2).
uint64_t signature_time_or_die();

// Everything about one message and the comments that can refuse a signature
// without the secret key, in the order sign() meets it: the message opens for
// reading, is no directory and, whole, fits 1 GiB where its size is known
// (check_message_or_die); then the comments, with the default trusted comment
// where none is given. Ends the process on the first refusal; otherwise hands
// back what sign() must read the message from.
HeldMessage check_signing_or_die(const char* message_path, const char* untrusted_comment,
                                 const char* trusted_comment, bool prehash);

// Signs the file at `message_path` (read from `held` when that holds it) with
// the unsealed `secret_key` record and writes the signature file at
// `signature_path`. `trusted_comment` null or empty: "timestamp:<time>\tfile:<base
// name>" with signature_time_or_die(). With `public_key` (may be null), the
// result is checked against it first. Every refusal comes before the signature
// file is touched, and the file is replaced only once it is complete.
void sign(const SecretKeyRecord& secret_key, const PublicKeyRecord* public_key,
          const char* message_path, const char* signature_path, const char* untrusted_comment,
          const char* trusted_comment, bool prehash, HeldMessage held = HeldMessage());

// Ends the process (status 2) when `signature_path` is, after links, one of the
// regular files the run reads: a message of `messages`, the secret key file or
// the public key file (null when there is none). Writing the signature there
// would destroy it.
void refuse_signature_over_inputs(const char* signature_path,
                                  std::span<const char* const> messages,
                                  const char* secret_key_path, const char* public_key_path);

// Whether two signature paths of one run lead to the same file, whether or not
// it exists yet: the same existing file after links, or the same name in the
// same directory ("x.tarnwick", "./x.tarnwick", "d/../x.tarnwick").
bool same_signature_file(const char* first, const char* second);

}  // namespace tarnwick
