// The converter written the plain way, as the baseline of the whole-program
// comparison (compare_programs.sh): heap buffers, one fread, the per-pixel
// double loop, one fwrite. Same command line as nuvira, fewer checks.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "double_loop.h"

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    int width = std::atoi(argv[3]);
    int height = std::atoi(argv[4]);
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 || width > 16384 ||
        height > 16384)
        return 2;
    std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr)
        return 1;
    auto* src = static_cast<std::uint8_t*>(std::malloc(pixels * 3 / 2));
    auto* dst = static_cast<std::uint8_t*>(std::malloc(pixels * 3));
    int status = 1;
    if (src != nullptr && dst != nullptr &&
        std::fread(src, 1, pixels * 3 / 2, in) == pixels * 3 / 2) {
        nuvira::convert_double_loop(src, dst, width, height);
        std::FILE* out = std::fopen(argv[2], "wb");
        if (out != nullptr) {
            bool ok = std::fwrite(dst, 1, pixels * 3, out) == pixels * 3;
            status = std::fclose(out) == 0 && ok ? 0 : 1;
        }
    }
    std::fclose(in);
    std::free(src);
    std::free(dst);
    return status;
}
