// The converter written the plain way, as the baseline of the whole-program
// comparison (compare_programs.sh): heap buffers, one fread, the per-pixel
// double loop, one fwrite. Same command line as nuvira, fewer checks.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The cast drops the fraction before the clamp, so 254.9 becomes 254 and -0.7 becomes 0.
std::uint8_t clamp_channel(double value)
{
    int v = static_cast<int>(value);
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    int width = std::atoi(argv[3]);
    int height = std::atoi(argv[4]);
    // The cap keeps pixels * 3 at or below 16384 * 16384 * 3 = 805306368, which fits even a 32-bit
    // size_t.
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 || width > 16384 || height > 16384)
        return 2;
    std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr)
        return 1;
    auto* src = static_cast<std::uint8_t*>(std::malloc(pixels * 3 / 2));
    auto* dst = static_cast<std::uint8_t*>(std::malloc(pixels * 3));
    // Stays 1 through a failed allocation, a short read or an output that cannot be opened; just a
    // full write and a good close make it 0.
    int status = 1;
    if (src != nullptr && dst != nullptr && std::fread(src, 1, pixels * 3 / 2, in) == pixels * 3 / 2) {
        const std::uint8_t* chroma = src + pixels;
        for (int i = 0; i < height; ++i) {
            for (int j = 0; j < width; ++j) {
                int y = src[static_cast<std::size_t>(i) * width + j];
                // Each 2x2 block shares one U,V pair. With width 4, row 3 and column 3 give k = 1
                // * 4 + 1 * 2 = 6, so U is chroma[6] and V is chroma[7].
                std::size_t k = static_cast<std::size_t>(i / 2) * width + (j / 2) * 2;
                int u = chroma[k] - 128;
                int v = chroma[k + 1] - 128;
                std::uint8_t* out = dst + (static_cast<std::size_t>(i) * width + j) * 3;
                out[0] = clamp_channel(y + 1.370705 * v);
                out[1] = clamp_channel((y - 0.337633 * u) - 0.698001 * v);
                out[2] = clamp_channel(y + 1.732446 * u);
            }
        }
        std::FILE* out = std::fopen(argv[2], "wb");
        if (out != nullptr) {
            bool ok = std::fwrite(dst, 1, pixels * 3, out) == pixels * 3;
            // fclose stands first in the condition so that the file is closed even after a short
            // write.
            status = std::fclose(out) == 0 && ok ? 0 : 1;
        }
    }
    std::fclose(in);
    // free accepts null, so a failed malloc needs no branch of its own here.
    std::free(src);
    std::free(dst);
    return status;
}
