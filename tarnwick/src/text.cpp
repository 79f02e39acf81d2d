/*
 * Small string and path helpers over C strings. Those that build a new name return memory owned by
 * a Heap or std::string, while base_name points into its argument and strip_line_end edits in
 * place.
 */
#include "text.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace tarnwick {
bool is_standard_input_path(const char* path)
{
    return std::strcmp(path, standard_input_path) == 0;
}

bool read_line(char* buffer, size_t size, FILE* file)
{
    return std::fgets(buffer, static_cast<int>(size), file) != nullptr;
}

void strip_line_end(char* text)
{
    // Counting down from the length with i > 0 keeps the unsigned index from wrapping on empty
    // text.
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

Heap<char> signature_file_name(const char* path)
{
    size_t path_length = std::strlen(path);
    Heap<char> name(static_cast<char*>(alloc_or_die(path_length + sizeof signature_suffix)));
    std::memcpy(name.get(), path, path_length);
    // The suffix's sizeof counts its NUL, which ends the name: "a.txt" takes 5 + 10 bytes.
    std::memcpy(name.get() + path_length, signature_suffix, sizeof signature_suffix);
    return name;
}

std::string key_id_text(const KeyId& key_id)
{
    char text[2 * key_id_size + 1];
    std::snprintf(text, sizeof text, "%llX", key_id_value(key_id));
    return text;
}

int create_parent_directory(const char* path)
{
    Heap<char> copy(strdup_or_die(path));
    char* slash = std::strrchr(copy.get(), '/');
    // For "/key" the parent is the root, so nothing is made.
    if (slash == nullptr || slash == copy.get()) {
        return 0;
    }
    *slash = '\0';
    // Makes one level only: "a/b/key" needs "a" to exist.
    return mkdir(copy.get(), 0700) != 0 && errno != EEXIST ? -1 : 0;
}

}  // namespace tarnwick
