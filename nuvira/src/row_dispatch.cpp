// The one choice of row function: the path picks the family, the format its
// entry (row_forms.h names the forms).
#include "rows.h"

namespace nuvira {

namespace {

const RowFamily& family_of(ConversionPath path)
{
    switch (path) {
#if NUVIRA_ROWS_X86
    case ConversionPath::sse2: return sse2_rows;
    case ConversionPath::ssse3: return ssse3_rows;
    case ConversionPath::avx2: return avx2_rows;
    case ConversionPath::avx512: return avx512_rows;
#endif
#if NUVIRA_ROWS_NEON
    case ConversionPath::neon: return neon_rows;
#endif
    default: return portable_rows;
    }
}

}  // namespace

RowPairFunction choose_row_pair(ConversionPath path, const FrameFormat& format)
{
    return family_of(path)
        .rows[row_form(format)][format.nv21 ? 1 : 0][static_cast<int>(format.pixels)];
}

const ResizeRows& choose_resize_rows(ConversionPath path)
{
    return family_of(path).resize;
}

}  // namespace nuvira
