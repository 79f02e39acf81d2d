// The fuzz input as a read-only stream, for the readers that take a FILE*.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace fuzz {

// A stream over the `size` bytes at `data` (which it reads in place), closed
// when this goes out of scope. Aborts when the stream cannot be made.
class InputStream {
public:
    InputStream(const std::uint8_t* data, std::size_t size);
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    FILE* get() const { return file_; }

private:
    FILE* file_;
};

}  // namespace fuzz
