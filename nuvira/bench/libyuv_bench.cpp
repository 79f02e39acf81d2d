// nuvira's rows against libyuv's, the common peer, on the same frames and in
// one run: for every frame format nuvira converts (the default formula and
// the three standards in both ranges, NV12 and NV21, each output layout)
// nuvira's SSSE3 rows against libyuv's conversion of the same layout and
// standard with libyuv held to SSSE3 (MaskCpuFlags), and, apart, both on
// the best instruction set this CPU has. libyuv.sh runs it interleaved and
// prints the ratios. Linked with libyuv for this comparison alone: no
// program links it.
//
// libyuv names packed pixels by a 32-bit word's bytes from the top, so its
// "RAW" is R,G,B in memory (nuvira's RGB24), its "RGB24" B,G,R (BGR24), its
// "ABGR" R,G,B,A (RGBA) and its "ARGB" B,G,R,A (BGRA). Its functions for NV12
// with V first (NV21) and a matrix with U and V swapped (the kYvu constants)
// make the rest, as its own header's macros do (NV12ToRAWMatrix is
// NV21ToRGB24Matrix with kYvu). Before a pair is timed, both convert the same
// frame (random bytes) and must agree within a few units on every byte, as
// two roundings of one formula do and a swapped layout or chroma order
// (differences past 100) never does: 3 for BT.601 limited range, 1-2 for the
// full ranges, 5 for the default formula against BT.601 full range, and 15
// and 18 in B for BT.709 and BT.2020 limited range, whose B libyuv's rows
// take less exactly (by 13 and 16 with chroma within 16..240). The share of
// bytes that differ and the largest difference are counters of the libyuv
// rows.

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "nv12_to_rgb.h"

namespace nuvira {
namespace {

using Bytes = std::vector<std::uint8_t>;

// libyuv's flags of an SSSE3 CPU without SSE4.1 or AVX2, and of this CPU.
constexpr int libyuv_ssse3 =
    libyuv::kCpuInitialized | libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3;
constexpr int libyuv_all = -1;

// One of nuvira's frame formats and libyuv's conversion of it.
struct Pairing {
    std::string name;
    FrameFormat format;
    // libyuv's NV12ToARGBMatrix's shape: luma, its stride, chroma, its stride,
    // output, its stride, constants, width, height.
    int (*convert)(const std::uint8_t*, int, const std::uint8_t*, int, std::uint8_t*, int,
                   const libyuv::YuvConstants*, int, int);
    const libyuv::YuvConstants* constants;
    int tolerance;  // the largest difference a byte may show
};

// A standard's (or the default formula's) libyuv constants, for U first
// (kYuv) and for V first (kYvu); the default formula has none in libyuv and
// is timed against full-range BT.601 (JPEG), the nearest: the same work for
// libyuv, whose rows run every matrix alike.
struct Constants {
    const char* name;
    bool standard;
    Matrix matrix;
    Range range;
    const libyuv::YuvConstants *yuv, *yvu;
    int tolerance;
};

const Constants constants[] = {
    {"default", false, Matrix::bt601, Range::full, &libyuv::kYuvJPEGConstants,
     &libyuv::kYvuJPEGConstants, 8},
    {"bt601_limited", true, Matrix::bt601, Range::limited, &libyuv::kYuvI601Constants,
     &libyuv::kYvuI601Constants, 4},
    {"bt601_full", true, Matrix::bt601, Range::full, &libyuv::kYuvJPEGConstants,
     &libyuv::kYvuJPEGConstants, 4},
    {"bt709_limited", true, Matrix::bt709, Range::limited, &libyuv::kYuvH709Constants,
     &libyuv::kYvuH709Constants, 20},
    {"bt709_full", true, Matrix::bt709, Range::full, &libyuv::kYuvF709Constants,
     &libyuv::kYvuF709Constants, 4},
    {"bt2020_limited", true, Matrix::bt2020, Range::limited, &libyuv::kYuv2020Constants,
     &libyuv::kYvu2020Constants, 20},
    {"bt2020_full", true, Matrix::bt2020, Range::full, &libyuv::kYuvV2020Constants,
     &libyuv::kYvuV2020Constants, 4},
};

std::vector<Pairing> pairings()
{
    using Convert = decltype(Pairing::convert);
    // Per layout: libyuv's function for U-first chroma with the kYuv
    // constants and whether the layout takes the swapped pair instead (the
    // R-first layouts: RAW and ABGR are RGB24 and ARGB of swapped chroma).
    struct Layout {
        const char* name;
        PixelFormat pixels;
        bool swapped;
    };
    const Layout layouts[] = {{"rgb24", PixelFormat::rgb24, true},
                              {"bgr24", PixelFormat::bgr24, false},
                              {"rgba", PixelFormat::rgba, true},
                              {"bgra", PixelFormat::bgra, false}};
    std::vector<Pairing> all;
    for (const Constants& c : constants)
        for (bool nv21 : {false, true})
            for (const Layout& l : layouts) {
                FrameFormat f;
                f.standard = c.standard;
                f.matrix = c.matrix;
                f.range = c.range;
                f.nv21 = nv21;
                f.pixels = l.pixels;
                // libyuv's NV21 functions read V first: for NV21 frames, and
                // for NV12 frames into the R-first layouts (the swapped pair).
                const bool libyuv_nv21 = nv21 != l.swapped;
                const bool four = pixel_bytes(l.pixels) == 4;
                Convert convert =
                    four ? (libyuv_nv21 ? libyuv::NV21ToARGBMatrix : libyuv::NV12ToARGBMatrix)
                         : (libyuv_nv21 ? libyuv::NV21ToRGB24Matrix : libyuv::NV12ToRGB24Matrix);
                all.push_back({std::string(c.name) + (nv21 ? "_nv21_" : "_nv12_") + l.name, f,
                               convert, l.swapped ? c.yvu : c.yuv, c.tolerance});
            }
    return all;
}

// A frame of varied content, as nuvira_bench's.
Bytes random_frame(int width, int height)
{
    Bytes nv12(nv12_frame_bytes(width, height));
    std::uint32_t x = 1;
    for (auto& b : nv12) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return nv12;
}

int run_libyuv(const Pairing& p, const Bytes& nv12, Bytes& out, int width, int height)
{
    const int n = static_cast<int>(pixel_bytes(p.format.pixels));
    return p.convert(nv12.data(), width, nv12.data() + static_cast<std::size_t>(width) * height,
                     width, out.data(), width * n, p.constants, width, height);
}

// libyuv held to the flags (an SSSE3 CPU's, or this CPU's own), checked.
bool hold_libyuv_to(benchmark::State& state, int flags)
{
    libyuv::MaskCpuFlags(flags);
    if (flags == libyuv_ssse3 &&
        (!libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3) || libyuv::TestCpuFlag(libyuv::kCpuHasAVX2) ||
         libyuv::TestCpuFlag(libyuv::kCpuHasSSE41))) {
        state.SkipWithError("libyuv cannot be held to SSSE3 on this CPU");
        return false;
    }
    return true;
}

// Both conversions of the frame; false (and the benchmark skipped) where
// they do not agree within the pairing's tolerance. The counters, on both
// sides of a pair (every benchmark has the same ones, as the CSV output
// needs): the percentage of bytes that differ and the largest difference.
bool agree(benchmark::State& state, const Pairing& p, ConversionPath path, const Bytes& nv12,
           int width, int height)
{
    Bytes ours(output_frame_bytes(p.format, width, height)), theirs(ours.size());
    if (convert_frame_on(path, p.format, nv12.data(), ours.data(), width, height) != 0 ||
        run_libyuv(p, nv12, theirs, width, height) != 0) {
        state.SkipWithError("a conversion refused the frame");
        return false;
    }
    std::size_t differ = 0;
    int largest = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const int d = std::abs(int{ours[i]} - int{theirs[i]});
        differ += d != 0;
        largest = d > largest ? d : largest;
    }
    if (largest > p.tolerance) {
        const std::string why = "libyuv's bytes differ by up to " + std::to_string(largest) +
                                ": not this format's (layout or chroma order)";
        state.SkipWithError(why.c_str());
        return false;
    }
    state.counters["differ_pct"] = 100.0 * static_cast<double>(differ) / ours.size();
    state.counters["max_diff"] = largest;
    return true;
}

void nuvira_on(benchmark::State& state, ConversionPath path, Pairing p, int flags)
{
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const Bytes nv12 = random_frame(width, height);
    if (!hold_libyuv_to(state, flags) || !agree(state, p, path, nv12, width, height))
        return;
    Bytes out(output_frame_bytes(p.format, width, height), 1);
    for (auto _ : state) {
        convert_frame_on(path, p.format, nv12.data(), out.data(), width, height);
        benchmark::ClobberMemory();
    }
}

void libyuv_on(benchmark::State& state, ConversionPath path, Pairing p, int flags)
{
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const Bytes nv12 = random_frame(width, height);
    if (!hold_libyuv_to(state, flags) || !agree(state, p, path, nv12, width, height))
        return;
    Bytes out(output_frame_bytes(p.format, width, height), 1);
    for (auto _ : state) {
        run_libyuv(p, nv12, out, width, height);
        benchmark::ClobberMemory();
    }
}

void register_pair(const std::string& side, ConversionPath path, const Pairing& p, int flags,
                   int width, int height)
{
    for (bool ours : {true, false}) {
        const std::string name = (ours ? "nuvira_" : "libyuv_") + side + "/" + p.name;
        benchmark::RegisterBenchmark(name.c_str(), ours ? nuvira_on : libyuv_on, path, p, flags)
            ->Args({width, height})
            ->Unit(benchmark::kMicrosecond);
    }
}

}  // namespace
}  // namespace nuvira

// Every format at 1920x1080 on SSSE3 (nuvira_ssse3/<format>, libyuv_ssse3/
// <format>); BT.601 limited range to RGB24, the pair libyuv's NV12ToRAW
// converts, also at 1280x720 and 3840x2160; and that pair on the best of both
// (nuvira_best, libyuv_best). Every format also at 640x480 for the smoke test
// (the pairings checked in a second), which libyuv.sh leaves out.
int main(int argc, char** argv)
{
    using namespace nuvira;
    benchmark::Initialize(&argc, argv);
    if (!conversion_path_available(ConversionPath::ssse3)) {
        std::fprintf(stderr, "this CPU has no SSSE3\n");
        return 1;
    }
    const std::vector<Pairing> all = pairings();
    for (const Pairing& p : all) {
        register_pair("ssse3", ConversionPath::ssse3, p, libyuv_ssse3, 1920, 1080);
        register_pair("ssse3", ConversionPath::ssse3, p, libyuv_ssse3, 640, 480);
        if (p.name == "bt601_limited_nv12_rgb24") {
            for (auto [w, h] : {std::pair{1280, 720}, std::pair{3840, 2160}})
                register_pair("ssse3", ConversionPath::ssse3, p, libyuv_ssse3, w, h);
            for (auto [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}, std::pair{3840, 2160}})
                register_pair("best", best_conversion_path(), p, libyuv_all, w, h);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
