// load_message and hash_message on a file that changes while they read it:
// the input gives the file's content and what happens at each of the loader's
// read calls (the file cut short, grown or rewritten, a short read, an
// interrupted read, a read error), and whether the file reads with size 0 as
// /proc files do. The loader's reads and fstat calls pass through wrappers
// (linked with --wrap) that make those things happen to the real file.
//
// Checked against what the reads delivered (not against the loaders' code):
// - a whole message is loaded only when the reads delivered exactly the size
//   the file had when it was opened, and then it is those bytes; a file that
//   ended early is "incomplete", one that grew adds nothing;
// - a file read to its end (size 0) is loaded as everything delivered;
// - the digest is BLAKE2b-512 of everything delivered;
// - a read error is reported as one, and nothing else fails;
// - what was loaded stays as it was when the file changes afterwards.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "message_loading.h"

using namespace tarnwick;

extern "C" ssize_t __real_read(int fd, void* buffer, size_t count);
extern "C" int __real_fstat(int fd, struct stat* status);
extern "C" int __real_fstat64(int fd, struct stat64* status);

namespace {

enum Mode {
    whole,          // load_message, the file's own size
    whole_unsized,  // load_message, fstat reports size 0
    digest,         // hash_message
    mode_count
};

enum Action {
    cut_short,  // the file truncated to a length
    grow,       // bytes appended
    rewrite,    // one byte changed in place
    interrupt,  // the read fails with EINTR
    fail,       // the read fails with EIO
    action_count
};

struct Event {
    unsigned call;  // the loader's read call it happens at, from 0
    Action action;
    unsigned argument;
};

// The file under test and what the wrappers do to it.
struct Scene {
    std::string path;
    int fd = -1;  // our own descriptor of the file
    dev_t device = 0;
    ino_t inode = 0;
    bool armed = false;
    bool unsized = false;
    size_t read_cap = 1;  // the most one read delivers
    unsigned calls = 0;
    std::vector<Event> events;
    std::string delivered;  // every byte the loader's reads returned
    bool read_error = false;
};
Scene scene;

bool is_scene_file(int fd)
{
    struct stat status;
    return fd != scene.fd && __real_fstat(fd, &status) == 0 && status.st_dev == scene.device &&
           status.st_ino == scene.inode;
}

uint64_t file_size()
{
    struct stat status;
    FUZZ_CHECK(__real_fstat(scene.fd, &status) == 0);
    return static_cast<uint64_t>(status.st_size);
}

// Applies the events of this call; -1 with errno set when one fails the read.
int apply_events(unsigned call)
{
    int result = 0;
    for (const Event& event : scene.events) {
        if (event.call != call) {
            continue;
        }
        uint64_t size = file_size();
        switch (event.action) {
        case cut_short:
            FUZZ_CHECK(ftruncate(scene.fd, static_cast<off_t>(event.argument % (size + 1))) == 0);
            break;
        case grow: {
            std::string bytes(event.argument % 300 + 1, static_cast<char>(event.argument >> 8));
            FUZZ_CHECK(pwrite(scene.fd, bytes.data(), bytes.size(), static_cast<off_t>(size)) ==
                       static_cast<ssize_t>(bytes.size()));
            break;
        }
        case rewrite:
            if (size > 0) {
                char byte = static_cast<char>(event.argument >> 8);
                off_t at = static_cast<off_t>(event.argument % size);
                FUZZ_CHECK(pwrite(scene.fd, &byte, 1, at) == 1);
            }
            break;
        case interrupt:
            errno = EINTR;
            result = -1;
            break;
        case fail:
            errno = EIO;
            result = -1;
            scene.read_error = true;
            break;
        case action_count: break;
        }
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

Event take_event(const uint8_t*& data, size_t& size)
{
    Event event{data[0] % 16u, static_cast<Action>(data[1] % action_count),
                static_cast<unsigned>(data[2]) | static_cast<unsigned>(data[3]) << 8};
    data += 4;
    size -= 4;
    return event;
}

std::string bytes_of(const SignedData& data)
{
    return std::string(reinterpret_cast<const char*>(data.bytes), data.length);
}

}  // namespace

extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t count)
{
    if (!scene.armed || !is_scene_file(fd)) {
        return __real_read(fd, buffer, count);
    }
    if (apply_events(scene.calls++) != 0) {
        return -1;
    }
    ssize_t got = __real_read(fd, buffer, count < scene.read_cap ? count : scene.read_cap);
    if (got > 0) {
        scene.delivered.append(static_cast<const char*>(buffer), static_cast<size_t>(got));
    }
    return got;
}

extern "C" int __wrap_fstat(int fd, struct stat* status)
{
    int result = __real_fstat(fd, status);
    if (result == 0 && scene.armed && scene.unsized && is_scene_file(fd)) {
        status->st_size = 0;  // as a /proc file reports itself
    }
    return result;
}

// The loaders are built with 64-bit file offsets, where the C library's
// headers turn their fstat calls into fstat64.
extern "C" int __wrap_fstat64(int fd, struct stat64* status)
{
    int result = __real_fstat64(fd, status);
    if (result == 0 && scene.armed && scene.unsized && is_scene_file(fd)) {
        status->st_size = 0;
    }
    return result;
}

namespace {
// The file and its directory go when the run ends.
void remove_scene()
{
    unlink(scene.path.c_str());
    rmdir(scene.path.substr(0, scene.path.rfind('/')).c_str());
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (sodium_init() < 0) {
        std::abort();
    }
    // In memory where the system has a tmpfs there: each run rewrites the file.
    char shared_memory[] = "/dev/shm/fuzz-message-loaders.XXXXXX";
    char temporary[] = "/tmp/fuzz-message-loaders.XXXXXX";
    char* directory = mkdtemp(shared_memory);
    if (directory == nullptr) {
        directory = mkdtemp(temporary);
    }
    FUZZ_CHECK(directory != nullptr);
    scene.path = std::string(directory) + "/message";
    scene.fd = open(scene.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(scene.fd != -1);
    struct stat status;
    FUZZ_CHECK(__real_fstat(scene.fd, &status) == 0);
    scene.device = status.st_dev;
    scene.inode = status.st_ino;
    std::atexit(remove_scene);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    const Mode mode = static_cast<Mode>(data[0] % mode_count);
    const size_t event_count = data[1] % 8u;
    scene.read_cap = (static_cast<size_t>(data[2]) + 1) * 61;
    data += 3;
    size -= 3;
    scene.events.clear();
    for (size_t i = 0; i < event_count && size >= 4; i++) {
        scene.events.push_back(take_event(data, size));
    }
    const std::string content(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(ftruncate(scene.fd, 0) == 0);
    FUZZ_CHECK(pwrite(scene.fd, content.data(), content.size(), 0) ==
               static_cast<ssize_t>(content.size()));

    scene.unsized = mode == whole_unsized;
    scene.calls = 0;
    scene.delivered.clear();
    scene.read_error = false;
    scene.armed = true;
    SignedData loaded;
    MessageLoadError error = mode == digest
                                 ? hash_message(scene.path.c_str(), loaded)
                                 : load_message(scene.path.c_str(), MessageAccess::copied, loaded);
    scene.armed = false;

    if (scene.read_error) {
        FUZZ_CHECK(error == MessageLoadError::read_failed);
        FUZZ_CHECK(loaded.bytes == nullptr && loaded.length == 0);
        return 0;
    }
    // The file's size when it was opened: nothing happens before the first read.
    const bool read_to_end = mode != whole || content.empty();
    if (!read_to_end && scene.delivered.size() < content.size()) {
        FUZZ_CHECK(error == MessageLoadError::incomplete);
        FUZZ_CHECK(loaded.bytes == nullptr && loaded.length == 0);
        return 0;
    }
    FUZZ_CHECK(error == MessageLoadError::none);
    FUZZ_CHECK(!loaded.mapping);
    std::string expected = scene.delivered;
    if (mode == digest) {
        uint8_t hash[prehash_size];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const uint8_t*>(expected.data()),
                           expected.size(), nullptr, 0);
        expected.assign(reinterpret_cast<const char*>(hash), sizeof hash);
    } else if (!read_to_end) {
        FUZZ_CHECK(expected.size() == content.size());  // nothing read beyond it
    }
    FUZZ_CHECK(bytes_of(loaded) == expected);
    // The loaded bytes are the process's own: the file changing now leaves them.
    FUZZ_CHECK(ftruncate(scene.fd, 0) == 0);
    FUZZ_CHECK(bytes_of(loaded) == expected);
    return 0;
}
