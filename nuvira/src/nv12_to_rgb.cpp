// The plane level of the conversion: frame checks, the choice of row
// function, and the walk through the frame's pairs of rows.
#include "nv12_to_rgb.h"

#include <initializer_list>

#include "rows.h"

#if NUVIRA_ROWS_NEON
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace nuvira {

// Positivity is tested first because height divides below. Size is tested before parity, so a
// frame that is both odd and too big gets too_large. The two floor divisions lose nothing: at
// height 1080, INT32_MAX / 3 / 1080 is 662803, the largest width whose RGB frame still fits.
FrameSizeCheck check_frame_size(int width, int height)
{
    if (width <= 0 || height <= 0)
        return FrameSizeCheck::not_positive;
    // width * height * 3 <= INT32_MAX, decided without forming the product.
    if (width > INT32_MAX / 3 / height)
        return FrameSizeCheck::too_large;
    if (width % 2 != 0 || height % 2 != 0)
        return FrameSizeCheck::odd;
    return FrameSizeCheck::ok;
}

std::size_t nv12_frame_bytes(int width, int height)
{
    // Both sides are even, so the halving is exact: 4x2 gives 8 / 2 * 3 = 12 bytes, 8 of luma and
    // 4 of chroma.
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) / 2 * 3;
}

std::size_t rgb_frame_bytes(int width, int height)
{
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
}

const char* conversion_path_name(ConversionPath path)
{
    switch (path) {
    case ConversionPath::portable: return "portable";
    case ConversionPath::sse2: return "sse2";
    case ConversionPath::ssse3: return "ssse3";
    case ConversionPath::avx2: return "avx2";
    case ConversionPath::avx512: return "avx512";
    case ConversionPath::neon: return "neon";
    }
    return "unknown";
}

// Cheap enough to ask on every frame: a flag read (x86-64) or an auxiliary
// vector lookup (ARM).
bool conversion_path_available(ConversionPath path)
{
    switch (path) {
    case ConversionPath::portable: return true;
#if NUVIRA_ROWS_X86
    // SSE2 is part of the x86-64 baseline, so there is nothing to ask the CPU.
    case ConversionPath::sse2: return true;
    case ConversionPath::ssse3: return __builtin_cpu_supports("ssse3");
    case ConversionPath::avx2: return __builtin_cpu_supports("avx2");
    case ConversionPath::avx512:
        // The two extensions are reported separately, and a CPU can have the first without the
        // second.
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
#endif
#if NUVIRA_ROWS_NEON
    case ConversionPath::neon: return (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
#endif
    // A path whose case was not compiled in ends here, which lets best_conversion_path list the
    // paths of every architecture without conditionals.
    default: return false;
    }
}

ConversionPath best_conversion_path()
{
    // The first available path wins, so the order of this list is the ranking.
    for (ConversionPath path : {ConversionPath::avx512, ConversionPath::avx2, ConversionPath::ssse3,
                                ConversionPath::sse2, ConversionPath::neon})
        if (conversion_path_available(path))
            return path;
    return ConversionPath::portable;
}

int nv12_to_rgb_on(ConversionPath path, const std::uint8_t* src, std::uint8_t* dst, int width,
                   int height)
{
    return convert_frame_on(path, FrameFormat{}, src, dst, width, height);
}

StandardCoefficients standard_coefficients(Matrix matrix, Range range)
{
    // These weights stay for any matrix other than the two tested below.
    double kr = 0.299, kb = 0.114;
    if (matrix == Matrix::bt709) {
        kr = 0.2126;
        kb = 0.0722;
    } else if (matrix == Matrix::bt2020) {
        kr = 0.2627;
        kb = 0.0593;
    }
    const double kg = 1 - kr - kb;
    // Limited range: luma 16..235 (219 steps) and chroma 16..240 (224 steps
    // about 128) stretched to 0..255.
    const double luma = range == Range::limited ? 255.0 / 219.0 : 1.0;
    const double chroma = range == Range::limited ? 255.0 / 224.0 : 1.0;
    // The order must match the fields of StandardCoefficients: luma, r_v, g_u, g_v, b_u. For bt601
    // in limited range, r_v is 2 * 0.701 * 255 / 224, about 1.596.
    return {luma, 2 * (1 - kr) * chroma, 2 * kb * (1 - kb) / kg * chroma,
            2 * kr * (1 - kr) / kg * chroma, 2 * (1 - kb) * chroma};
}

namespace {

std::size_t stride_of(const FrameFormat& format, int width)
{
    // A stride of 0 means rows packed at the width. The cast would turn a negative stride into a
    // huge one, so check_frame_layout has to come first.
    return static_cast<std::size_t>(format.stride == 0 ? width : format.stride);
}

}  // namespace

FrameSizeCheck check_frame_layout(const FrameFormat& format, int width, int height)
{
    // Passing this makes height at least 2, so neither height / 2 nor height can be a zero divisor
    // below.
    const FrameSizeCheck size = check_frame_size(width, height);
    if (size != FrameSizeCheck::ok)
        return size;
    // Since width is positive by now, this also refuses negative strides.
    if (format.stride != 0 && format.stride < width)
        return FrameSizeCheck::stride_too_small;
    // stride * height / 2 * 3 (height is even) and width * height * bytes,
    // each <= INT32_MAX, decided without forming the products.
    const int stride = format.stride == 0 ? width : format.stride;
    // The second test can refuse what check_frame_size took when a pixel has more than 3 bytes: at
    // 4 bytes and height 32768 the widest row is 16383 pixels, against 21845 at 3.
    if (stride > INT32_MAX / 3 / (height / 2) ||
        width > INT32_MAX / static_cast<int>(pixel_bytes(format.pixels)) / height)
        return FrameSizeCheck::layout_too_large;
    return FrameSizeCheck::ok;
}

std::size_t input_frame_bytes(const FrameFormat& format, int width, int height)
{
    // The stride may be odd, but the even height keeps the halving exact: stride 5 and height 2
    // give 15 bytes.
    return stride_of(format, width) * static_cast<std::size_t>(height) / 2 * 3;
}

std::size_t output_frame_bytes(const FrameFormat& format, int width, int height)
{
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
           pixel_bytes(format.pixels);
}

int convert_frame_on(ConversionPath path, const FrameFormat& format, const std::uint8_t* src,
                     std::uint8_t* dst, int width, int height)
{
    if (src == nullptr || dst == nullptr ||
        check_frame_layout(format, width, height) != FrameSizeCheck::ok)
        return -1;
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    const std::size_t stride = stride_of(format, width);
    const std::size_t out_row = w * pixel_bytes(format.pixels);
    // Chroma begins after h full strides, so the padding of the last luma row is skipped too.
    const std::uint8_t* chroma = src + stride * h;
    // Every format runs on the rows of its form, at any stride, on the path
    // asked for where this build and CPU have it.
    const RowPairFunction convert_row_pair =
        choose_row_pair(conversion_path_available(path) ? path : ConversionPath::portable, format);
    // Each pass takes two luma rows and the one chroma row they share: i = 2 reads luma rows 2 and
    // 3 with chroma row 1. The even height keeps row i + 1 inside the frame, and w / 2 is the
    // number of U,V pairs in a row. Output rows are written without padding, whatever the input
    // stride.
    for (std::size_t i = 0; i < h; i += 2)
        convert_row_pair(src + i * stride, src + (i + 1) * stride, chroma + (i / 2) * stride,
                         dst + i * out_row, dst + (i + 1) * out_row, w / 2);
    return 0;
}

int convert_frame(const FrameFormat& format, const std::uint8_t* src, std::uint8_t* dst, int width,
                  int height)
{
    return convert_frame_on(best_conversion_path(), format, src, dst, width, height);
}

int nv12_to_rgb(const std::uint8_t* src, std::uint8_t* dst, int width, int height)
{
    return nv12_to_rgb_on(best_conversion_path(), src, dst, width, height);
}

}  // namespace nuvira
