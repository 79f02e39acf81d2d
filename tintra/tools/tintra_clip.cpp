// tintra_clip: a clip of 240x240 binary PPM pictures on standard output, one
// after another, as a camera's converter would write them: for the stream
// benchmark (tintra/bench/stream.sh) and for trying "tintra stream" without
// a camera. A host tool, not installed.
//
//   tintra_clip still|box|motion COUNT
//     still   the same picture COUNT times: a colour ramp
//     box     a yellow 40x40 box moving over the ramp, 3 pixels right and 2
//             down a picture, turning back at the edges
//     motion  a pattern that moves, every pixel different from the one
//             before in the panel's 16-bit colours (red's top bit turns
//             every picture)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr int side = 240;
constexpr int box_side = 40;
constexpr char header[] = "P6\n240 240\n255\n";

enum class Clip {
    still,
    box,
    motion
};

// Where the box's top-left corner is in picture k: 3 and 2 pixels a picture,
// back and forth between 0 and side - box_side.
int bounce(long travelled)
{
    constexpr long span = side - box_side;
    const long at = travelled % (2 * span);
    return static_cast<int>(at <= span ? at : 2 * span - at);
}

void draw(Clip clip, long k, unsigned char* rgb)
{
    const int box_x = bounce(3 * k), box_y = bounce(2 * k);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            unsigned char* p = rgb + 3 * (y * side + x);
            if (clip == Clip::motion) {
                p[0] = static_cast<unsigned char>(((2 * x + 3 * k) & 0xFF) ^ (k & 1 ? 0x80 : 0));
                p[1] = static_cast<unsigned char>((2 * y + 5 * k) & 0xFF);
                p[2] = static_cast<unsigned char>((x + y + 7 * k) & 0xFF);
            } else if (clip == Clip::box && x >= box_x && x < box_x + box_side && y >= box_y &&
                       y < box_y + box_side) {
                p[0] = 255;
                p[1] = 255;
                p[2] = 0;
            } else {
                p[0] = static_cast<unsigned char>(x);
                p[1] = static_cast<unsigned char>(y);
                p[2] = static_cast<unsigned char>((x + y) / 2);
            }
        }
    }
}

int usage()
{
    std::fputs("usage: tintra_clip still|box|motion COUNT\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return usage();
    const std::string_view name = argv[1];
    Clip clip = Clip::still;
    if (name == "box")
        clip = Clip::box;
    else if (name == "motion")
        clip = Clip::motion;
    else if (name != "still")
        return usage();
    char* end = nullptr;
    const long count = std::strtol(argv[2], &end, 10);
    if (*end != '\0' || count < 0)
        return usage();
    static unsigned char rgb[3 * side * side];
    for (long k = 0; k < count; ++k) {
        draw(clip, k, rgb);
        if (std::fwrite(header, 1, sizeof header - 1, stdout) != sizeof header - 1 ||
            std::fwrite(rgb, 1, sizeof rgb, stdout) != sizeof rgb)
            return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
