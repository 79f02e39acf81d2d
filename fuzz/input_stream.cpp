#include "input_stream.h"

#include <cstdlib>

namespace fuzz {

InputStream::InputStream(const std::uint8_t* data, std::size_t size)
{
    // An empty input reads as an empty file: a stream over no bytes at all.
    static char nothing = 0;
    void* bytes = size > 0 ? const_cast<std::uint8_t*>(data) : static_cast<void*>(&nothing);
    file_ = fmemopen(bytes, size, "r");
    if (file_ == nullptr) {
        std::perror("fmemopen");
        std::abort();
    }
}

InputStream::~InputStream()
{
    std::fclose(file_);
}

}  // namespace fuzz
