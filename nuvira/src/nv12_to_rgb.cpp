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
    case ConversionPath::sse2: return true;
    case ConversionPath::avx2: return __builtin_cpu_supports("avx2");
    case ConversionPath::avx512:
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
#endif
#if NUVIRA_ROWS_NEON
    case ConversionPath::neon: return (getauxval(AT_HWCAP) & HWCAP_NEON) != 0;
#endif
    default: return false;
    }
}

ConversionPath best_conversion_path()
{
    for (ConversionPath path :
         {ConversionPath::avx512, ConversionPath::avx2, ConversionPath::sse2, ConversionPath::neon})
        if (conversion_path_available(path))
            return path;
    return ConversionPath::portable;
}

namespace {

// The row function of a path; a path this build or this CPU lacks gives the
// portable rows.
RowPairFunction choose_row_pair_function(ConversionPath path)
{
    if (!conversion_path_available(path))
        return convert_row_pair_portable;
    switch (path) {
#if NUVIRA_ROWS_X86
    case ConversionPath::sse2: return convert_row_pair_sse2;
    case ConversionPath::avx2: return convert_row_pair_avx2;
    case ConversionPath::avx512: return convert_row_pair_avx512;
#endif
#if NUVIRA_ROWS_NEON
    case ConversionPath::neon: return convert_row_pair_neon;
#endif
    default: return convert_row_pair_portable;
    }
}

}  // namespace

int nv12_to_rgb_on(ConversionPath path, const std::uint8_t* src, std::uint8_t* dst, int width,
                   int height)
{
    if (src == nullptr || dst == nullptr || check_frame_size(width, height) != FrameSizeCheck::ok)
        return -1;
    const RowPairFunction convert_row_pair = choose_row_pair_function(path);
    // Even dimensions: every pair of luma rows has its whole chroma row.
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    const std::uint8_t* chroma = src + w * h;
    for (std::size_t i = 0; i < h; i += 2) {
        const std::uint8_t* y0 = src + i * w;
        std::uint8_t* o0 = dst + i * w * 3;
        convert_row_pair(y0, y0 + w, chroma + (i / 2) * w, o0, o0 + w * 3, w / 2);
    }
    return 0;
}

int nv12_to_rgb(const std::uint8_t* src, std::uint8_t* dst, int width, int height)
{
    return nv12_to_rgb_on(best_conversion_path(), src, dst, width, height);
}

}  // namespace nuvira
