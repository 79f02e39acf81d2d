#include "frame_buffer.h"

#include <sys/mman.h>

namespace nuvira {

FrameBuffer::FrameBuffer(std::size_t size) : size_(size)
{
    if (size == 0)
        return;
    // size <= INT32_MAX, so rounded + huge_page fits even a 32-bit size_t.
    std::size_t rounded = (size + huge_page - 1) / huge_page * huge_page;
    std::size_t length = rounded + huge_page;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return;
    base_ = p;
    length_ = length;
    std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(p) + huge_page - 1) & ~(huge_page - 1);
    data_ = reinterpret_cast<std::uint8_t*>(at);
    // The hint covers whole huge pages, or the last one could not be huge.
#ifdef MADV_HUGEPAGE
    madvise(data_, rounded, MADV_HUGEPAGE);
#endif
}

FrameBuffer::~FrameBuffer()
{
    if (base_ != nullptr)
        munmap(base_, length_);
}

void FrameBuffer::prefault() const
{
#ifdef MADV_POPULATE_WRITE
    madvise(data_, size_, MADV_POPULATE_WRITE);
#endif
}

}  // namespace nuvira
