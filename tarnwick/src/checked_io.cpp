#include "checked_io.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "records.h"

namespace tarnwick {
namespace {

constexpr char signature_suffix[] = ".tarnwick";

const char* pending_temporary_file = nullptr;

// Standard output is buffered when it is not a terminal and standard error
// never is: whatever is pending on standard output goes out first. errno is
// kept for the report that follows.
void flush_standard_output()
{
    int saved_errno = errno;
    std::fflush(stdout);
    errno = saved_errno;
}

void remove_pending_temporary_file()
{
    if (pending_temporary_file != nullptr) {
        int saved_errno = errno;
        unlink(pending_temporary_file);
        errno = saved_errno;
    }
}
}  // namespace

void set_pending_temporary_file(const char* path)
{
    pending_temporary_file = path;
}

void exit_with_error(const char* operation)
{
    remove_pending_temporary_file();
    flush_standard_output();
    std::perror(operation != nullptr ? operation : "");
    std::exit(exit_failure);
}

void exit_with_message(const char* message)
{
    remove_pending_temporary_file();
    flush_standard_output();
    std::fprintf(stderr, "%s\n", message);
    std::exit(exit_failure);
}

void print_diagnostic(const char* format, ...)
{
    flush_standard_output();
    int saved_errno = errno;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    errno = saved_errno;
}

void SodiumFree::operator()(void* block) const
{
    sodium_free(block);
}

void HeapFree::operator()(void* block) const
{
    std::free(block);
}

void* alloc_or_die(size_t size)
{
    // malloc(0) may give a null pointer; one byte keeps "0 bytes" freeable.
    void* block = std::malloc(size > 0 ? size : 1);
    if (block == nullptr) {
        exit_with_error("malloc()");
    }
    return block;
}

char* strdup_or_die(const char* text)
{
    char* copy = strdup(text);
    if (copy == nullptr) {
        exit_with_error("strdup()");
    }
    return copy;
}

void* secure_alloc_or_die(size_t size)
{
    void* block = sodium_malloc(size);
    if (block == nullptr) {
        exit_with_error("sodium_malloc()");
    }
    return block;
}

int xfprintf(FILE* stream, const char* format, ...)
{
    Guarded<char[]> buffer = secure_alloc_array_or_die<char>(xfprintf_buffer_size);
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(buffer.get(), xfprintf_buffer_size, format, args);
    va_end(args);
    if (length < 0 || static_cast<size_t>(length) > xfprintf_buffer_size - 1) {
        buffer.reset();
        exit_with_message("xfprintf() overflow");
    }
    // fwrite of zero bytes reports zero items: an empty text has nothing to write.
    if (length > 0 && std::fwrite(buffer.get(), static_cast<size_t>(length), 1, stream) != 1) {
        buffer.reset();
        exit_with_error("fwrite()");
    }
    return 0;
}

void write_bytes_or_die(FILE* stream, const void* data, size_t length)
{
    if (length > 0 && std::fwrite(data, length, 1, stream) != 1) {
        exit_with_error("fwrite()");
    }
}

int write_base64_line(FILE* stream, const uint8_t* bytes, size_t length)
{
    size_t capacity = base64_encoded_capacity(length);
    Guarded<char[]> text = secure_alloc_array_or_die<char>(capacity);
    if (base64_encode(text.get(), capacity, bytes, length) == nullptr) {
        text.reset();
        std::abort();  // cannot happen: the capacity is what base64_encode asks for
    }
    xfprintf(stream, "%s\n", text.get());
    return 0;
}

int close_or_die(FILE* stream)
{
    if (std::fclose(stream) != 0) {
        exit_with_error("fclose()");
    }
    return 0;
}

bool read_line(char* buffer, size_t size, FILE* file)
{
    return std::fgets(buffer, static_cast<int>(size), file) != nullptr;
}

void strip_line_end(char* text)
{
    for (size_t i = std::strlen(text); i > 0; i--) {
        if (text[i - 1] == '\r' || text[i - 1] == '\n') {
            text[i - 1] = '\0';
        }
    }
}

const char* base_name(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

FILE* create_private_file(const char* path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd == -1) {
        return nullptr;
    }
    FILE* stream = fdopen(fd, "w");
    if (stream == nullptr) {
        int saved_errno = errno;
        close(fd);
        errno = saved_errno;
    }
    return stream;
}

int create_parent_directory(const char* path)
{
    Heap<char> copy(strdup_or_die(path));
    char* slash = std::strrchr(copy.get(), '/');
    if (slash == nullptr || slash == copy.get()) {
        return 0;
    }
    *slash = '\0';
    return mkdir(copy.get(), 0700) != 0 && errno != EEXIST ? -1 : 0;
}

Heap<char> signature_file_name(const char* path)
{
    size_t path_length = std::strlen(path);
    Heap<char> name(static_cast<char*>(alloc_or_die(path_length + sizeof signature_suffix)));
    std::memcpy(name.get(), path, path_length);
    std::memcpy(name.get() + path_length, signature_suffix, sizeof signature_suffix);
    return name;
}

}  // namespace tarnwick
