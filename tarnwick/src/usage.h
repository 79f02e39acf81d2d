// The usage text that tarnwick prints, as it prints it, for the program and
// for the tests that compare what it prints. Its lines before the last block
// are fixed; the options added since follow there (the manual page has them in
// full).
#pragma once

namespace tarnwick {

// Adjacent literals join into one string, so a line of output ends only where "\n" stands: the -S
// synopsis runs over two literals, and the blank that closes the first keeps its options apart
// from "-m". Descriptions start after 18 characters, as "-p <pubkeyfile>" takes 15 and three
// blanks follow; a new option should keep to that column. The defaults are written out by hand:
// ".tarnwick" repeats signature_suffix in text.h, and changing one does not change the other. "-m
// -" is listed with -x because a default signature path is the message path plus that suffix,
// which for "-" would give "-.tarnwick".
inline constexpr char usage_text[] =
    "Usage:\n"
    "tarnwick -G [-p pubkey] [-s seckey]\n"
    "tarnwick -S [-H] [-x sigfile] [-s seckey] [-c untrusted_comment] [-t trusted_comment] "
    "-m file [file ...]\n"
    "tarnwick -V [-x sigfile] [-p pubkeyfile | -P pubkey] [-o] [-q] -m file\n"
    "tarnwick -R -s seckey -p pubkeyfile\n"
    "tarnwick -C [-s seckey]\n"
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
    "-C                change the password of a secret key\n"
    "-f                force. Combined with -G, overwrite a previous key pair\n"
    "-v                display version number\n"
    "\n"
    "tarnwick -V [-p pubkeyfile ... -k keylist ... | -P pubkey ...] [-q | -Q] -m file [file ...]\n"
    "-d <fd>           read the passwords from file descriptor <fd>, not standard input\n"
    "-k <keylist>      combined with -V or -S, a file of public keys, one per line\n"
    "-m -              the file on standard input, with -x (-S also needs -d)\n"
    "tarnwick -V -L [-a] [-A algorithm] [-p pubkeyfile ...] -m list [name ...]\n"
    "-L                combined with -V, -m is a signed checksum list: check the files it lists\n"
    "-a                combined with -L, also names that lead outside the current directory\n"
    "-A <algorithm>    combined with -L, sha256, sha512 or blake2b for untagged lines\n"
    "\n";

}  // namespace tarnwick
