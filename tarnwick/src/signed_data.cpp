#include "signed_data.h"

#include <pthread.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "error_exit.h"
#include "helper_thread.h"

namespace tarnwick {
namespace {

// Where a bus error in the guarded mapping goes: reading a page of a mapped
// file beyond its end (the file shrank after it was mapped), or a page the
// storage fails to deliver, raises SIGBUS in the thread that read it. Each
// thread reading the mapping sets its own jump target.
sigjmp_buf bus_error_jump;  // the hashing thread's
thread_local sigjmp_buf* bus_error_target = nullptr;
const uint8_t* volatile guarded_begin = nullptr;
const uint8_t* volatile guarded_end = nullptr;

void on_bus_error(int signal_number, siginfo_t* info, void*)
{
    auto* address = static_cast<const uint8_t*>(info->si_addr);
    sigjmp_buf* target = bus_error_target;
    if (target != nullptr && address >= guarded_begin && address < guarded_end) {
        siglongjmp(*target, 1);
    }
    // Not a read of the guarded mapping: the retried access ends the process
    // with the default action.
    signal(signal_number, SIG_DFL);
}

// The first read through each page of a new mapping costs time of its own,
// whether or not the page was in memory and its page table entry made: 2 µs
// a page on the virtual machines this was measured on (a quarter of what
// SHA-512 takes over the page), a fraction of that elsewhere. Once any thread
// has read through a page, the others read it at full speed. So for a large
// file a helper thread reads one byte of every page, from the start, ahead of
// the hash; it goes three times as fast as the hash, so that cost is paid on
// another core, and for a file not in memory its page faults bring the file
// in while the hash works on what came before.
constexpr uint64_t page_toucher_threshold = 1 << 20;  // below, a thread costs more

// The helper thread, while it reads the guarded mapping.
struct PageToucher {
    pthread_t thread{};
    bool running = false;
    std::atomic<bool> stop{false};
};
PageToucher page_toucher;  // one guarded mapping at a time

void* touch_pages(void*)
{
    sigjmp_buf jump;
    bus_error_target = &jump;
    if (sigsetjmp(jump, 1) == 0) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const uint8_t* begin = guarded_begin;
        const size_t length = static_cast<size_t>(guarded_end - begin);
        for (size_t offset = 0; offset < length; offset += page) {
            if (page_toucher.stop.load(std::memory_order_relaxed)) {
                break;
            }
            (void)*static_cast<const volatile uint8_t*>(begin + offset);
        }
    }
    // After a bus error the hash meets the same page and reports it.
    bus_error_target = nullptr;
    return nullptr;
}

// Starts the page toucher over a large guarded mapping. Where no thread can be
// made the hash reads the pages itself, as it does for small files.
void start_page_toucher(const SignedData& data)
{
    if (data.length < page_toucher_threshold) {
        return;
    }
    page_toucher.stop.store(false);
    // Signals sent to the process go to the main thread; the faults of the
    // toucher's own reads stay with it.
    page_toucher.running = start_helper_thread(page_toucher.thread, touch_pages, nullptr);
}

void stop_page_toucher()
{
    if (page_toucher.running) {
        page_toucher.stop.store(true);
        pthread_join(page_toucher.thread, nullptr);
        page_toucher.running = false;
    }
}

// Catches bus errors in a mapping while it lives; the caller sets the jump
// target with sigsetjmp(bus_error_jump, 1) right after making it, then starts
// the page toucher. The toucher is stopped before the handler goes.
class BusErrorGuard {
public:
    explicit BusErrorGuard(const SignedData& data)
    {
        guarded_begin = data.bytes;
        guarded_end = data.bytes + data.length;
        bus_error_target = &bus_error_jump;
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &previous_);
    }
    ~BusErrorGuard()
    {
        stop_page_toucher();
        sigaction(SIGBUS, &previous_, nullptr);
        bus_error_target = nullptr;
        guarded_begin = nullptr;
        guarded_end = nullptr;
    }
    BusErrorGuard(const BusErrorGuard&) = delete;
    BusErrorGuard& operator=(const BusErrorGuard&) = delete;

private:
    struct sigaction previous_ {};
};

[[noreturn]] void exit_mapping_lost(const char* path)
{
    stop_page_toucher();
    std::string message =
        std::string(path) + ": The file was truncated or could not be read while it was hashed";
    exit_with_message(message.c_str());
}

}  // namespace

void Unmap::operator()(const uint8_t* address) const
{
    munmap(const_cast<uint8_t*>(address), length);
}

SignedData global_signature_data(const SignatureRecord& record, const char* trusted_comment)
{
    size_t comment_length = std::strlen(trusted_comment);
    SignedData data;
    data.length = sizeof record.signature + comment_length;
    data.copy.reset(static_cast<uint8_t*>(alloc_or_die(data.length)));
    data.bytes = data.copy.get();
    std::memcpy(data.copy.get(), record.signature, sizeof record.signature);
    std::memcpy(data.copy.get() + sizeof record.signature, trusted_comment, comment_length);
    return data;
}

int sign_signed_data(uint8_t (&signature)[ed25519_signature_size], const SignedData& data,
                     const uint8_t (&secret_key)[ed25519_secret_key_size])
{
    // Only bytes this process owns are signed: a mapped file can change
    // between the two passes of the hash (see load_data_to_sign), and a
    // jump out of a bus error inside the signing call would skip its wipe of
    // the expanded secret key on the stack.
    if (data.mapping || data.bytes != data.copy.get()) {
        std::abort();
    }
    return crypto_sign_detached(signature, nullptr, data.bytes, data.length, secret_key);
}

int verify_signed_data(const uint8_t (&signature)[ed25519_signature_size], const SignedData& data,
                       const uint8_t (&public_key)[ed25519_public_key_size])
{
    if (!data.mapping) {
        return crypto_sign_verify_detached(signature, data.bytes, data.length, public_key);
    }
    BusErrorGuard guard(data);
    if (sigsetjmp(bus_error_jump, 1) != 0) {
        exit_mapping_lost(data.path);
    }
    start_page_toucher(data);
    return crypto_sign_verify_detached(signature, data.bytes, data.length, public_key);
}

}  // namespace tarnwick
