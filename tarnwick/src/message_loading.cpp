#include "message_loading.h"

#include <sodium.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "checked_io.h"
#include "records.h"

namespace tarnwick {
namespace {

constexpr uint64_t whole_message_limit = 1073741824;  // 1 GiB, inclusive

// Asks for transparent huge pages over the whole 2 MiB pages of a large buffer:
// filling a buffer of up to 1 GiB then takes 512 times fewer page faults. Only
// a hint; where it is not granted nothing changes.
void advise_huge_pages(uint8_t* buffer, size_t size)
{
    constexpr uintptr_t huge_page = 2 << 20;
    uintptr_t start = (reinterpret_cast<uintptr_t>(buffer) + huge_page - 1) & ~(huge_page - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + size) & ~(huge_page - 1);
    if (end > start) {
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
}

}  // namespace

SignedData read_message(const char* path)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr || fseeko(file, 0, SEEK_END) != 0) {
        exit_with_error(path);
    }
    off_t size = ftello(file);
    if (size < 0) {
        exit_with_error(path);
    }
    if (static_cast<uint64_t>(size) > whole_message_limit) {
        exit_with_message("Data has to be smaller than 1 GB. Or use the -H option.");
    }
    SignedData message;
    message.bytes.reset(static_cast<uint8_t*>(alloc_or_die(static_cast<size_t>(size))));
    message.length = static_cast<uint64_t>(size);
    advise_huge_pages(message.bytes.get(), static_cast<size_t>(size));
    std::rewind(file);
    if (size > 0 && std::fread(message.bytes.get(), static_cast<size_t>(size), 1, file) != 1) {
        exit_with_message("Error while loading the message");
    }
    close_or_die(file);
    return message;
}

SignedData prehash_message(const char* path)
{
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        exit_with_error(path);
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, prehash_size);
    Heap<uint8_t[]> chunk(static_cast<uint8_t*>(alloc_or_die(message_chunk_size)));
    size_t count;
    while ((count = std::fread(chunk.get(), 1, message_chunk_size, file)) > 0) {
        crypto_generichash_update(&state, chunk.get(), count);
    }
    if (!std::feof(file)) {
        exit_with_error(path);
    }
    chunk.reset();
    close_or_die(file);
    SignedData digest;
    digest.bytes.reset(static_cast<uint8_t*>(alloc_or_die(prehash_size)));
    digest.length = prehash_size;
    crypto_generichash_final(&state, digest.bytes.get(), prehash_size);
    return digest;
}

SignedData load_signed_data(const char* path, bool prehashed)
{
    return prehashed ? prehash_message(path) : read_message(path);
}

SignedData global_signature_data(const SignatureRecord& record, const char* trusted_comment)
{
    size_t comment_length = std::strlen(trusted_comment);
    SignedData data;
    data.length = sizeof record.signature + comment_length;
    data.bytes.reset(static_cast<uint8_t*>(alloc_or_die(data.length)));
    std::memcpy(data.bytes.get(), record.signature, sizeof record.signature);
    std::memcpy(data.bytes.get() + sizeof record.signature, trusted_comment, comment_length);
    return data;
}

}  // namespace tarnwick
