// The frame buffers of a run: one for the input frame, one for the output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nuvira {

// A frame buffer in its own anonymous mapping, unmapped when it goes out of
// scope. A fresh multi-megabyte buffer costs one page fault per 4 KiB page on
// first touch, which on small boards and virtual machines costs more than the
// conversion itself. So the buffer is aligned to 2 MiB and asked for huge
// pages (one fault per 2 MiB where the kernel offers transparent huge pages),
// and prefault() maps its pages in one call where the kernel can (Linux 5.14+)
// instead of one fault at a time. Both are hints: where they fail, pages
// simply fault in on first use.
class FrameBuffer {
public:
    static constexpr std::size_t huge_page = std::size_t(2) << 20;

    // size at most INT32_MAX; data() is null when the mapping failed, or
    // for a size of 0, which maps nothing.
    explicit FrameBuffer(std::size_t size);
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;
    ~FrameBuffer();

    std::uint8_t* data() const { return data_; }

    // Maps every page of the buffer now, where the kernel can.
    void prefault() const;

private:
    std::size_t size_;
    void* base_ = nullptr;
    std::size_t length_ = 0;
    std::uint8_t* data_ = nullptr;
};

}  // namespace nuvira
