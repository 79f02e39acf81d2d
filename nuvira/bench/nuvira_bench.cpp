// Speed of the NV12 to RGB conversion at three frame sizes: the plain double
// loop (the baseline), the kernel on each row path, and memcpy of the same
// output bytes (the memory floor).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "double_loop.h"
#include "nv12_to_rgb.h"
#include "scaled_frame.h"

namespace nuvira {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A frame with varied content and a touched output buffer of the right size.
struct Frame {
    int width, height;
    Bytes nv12, rgb;

    explicit Frame(const benchmark::State& state)
        : width(static_cast<int>(state.range(0))), height(static_cast<int>(state.range(1))),
          nv12(nv12_frame_bytes(width, height)), rgb(rgb_frame_bytes(width, height), 1)
    {
        std::uint32_t x = 1;
        for (auto& b : nv12) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<std::uint8_t>(x >> 24);
        }
    }
};

void finish(benchmark::State& state, const Frame& f)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(f.rgb.size()));
}

void double_loop(benchmark::State& state)
{
    Frame f(state);
    for (auto _ : state) {
        convert_double_loop(f.nv12.data(), f.rgb.data(), f.width, f.height);
        benchmark::ClobberMemory();
    }
    finish(state, f);
}

// The kernel on one row path, after checking it against the double loop.
void kernel_on(benchmark::State& state, ConversionPath path)
{
    Frame f(state);
    Bytes want(f.rgb.size());
    convert_double_loop(f.nv12.data(), want.data(), f.width, f.height);
    nv12_to_rgb_on(path, f.nv12.data(), f.rgb.data(), f.width, f.height);
    if (f.rgb != want) {
        state.SkipWithError("kernel output differs from the double loop");
        return;
    }
    for (auto _ : state) {
        nv12_to_rgb_on(path, f.nv12.data(), f.rgb.data(), f.width, f.height);
        benchmark::ClobberMemory();
    }
    finish(state, f);
}

// A frame format on one path at 1920x1080, in the same run as the default
// formula (kernel_<path>), which formats.sh divides it by.
void format_on(benchmark::State& state, ConversionPath path, FrameFormat format)
{
    Frame f(state);
    // Rows padded to the stride, if any: the frame's bytes repeated.
    Bytes in(input_frame_bytes(format, f.width, f.height));
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = f.nv12[i % f.nv12.size()];
    Bytes out(output_frame_bytes(format, f.width, f.height), 1);
    for (auto _ : state) {
        convert_frame_on(path, format, in.data(), out.data(), f.width, f.height);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(out.size()));
}

struct NamedFormat {
    const char* name;
    FrameFormat format;
};

std::vector<NamedFormat> named_formats()
{
    std::vector<NamedFormat> formats;
    const char* matrices[] = {"bt601", "bt709", "bt2020"};
    for (int m = 0; m < 3; ++m)
        for (Range range : {Range::limited, Range::full}) {
            FrameFormat f;
            f.standard = true;
            f.matrix = static_cast<Matrix>(m);
            f.range = range;
            static std::string names[6];
            std::string& name = names[m * 2 + static_cast<int>(range)];
            name = std::string(matrices[m]) + (range == Range::limited ? "_limited" : "_full");
            formats.push_back({name.c_str(), f});
        }
    FrameFormat f;
    f.nv21 = true;
    formats.push_back({"nv21", f});
    f.nv21 = false;
    f.pixels = PixelFormat::bgr24;
    formats.push_back({"bgr24", f});
    f.pixels = PixelFormat::rgba;
    formats.push_back({"rgba", f});
    f.pixels = PixelFormat::bgra;
    formats.push_back({"bgra", f});
    f.pixels = PixelFormat::rgb24;
    f.stride = 2048;
    formats.push_back({"stride2048", f});
    return formats;
}

// A 1280x720 frame filled to 240x240 (--fill 240x240: its centred 720x720
// resized 3:1) on one path, in the same run as the whole frame's conversion
// on that path (kernel_<path>/1280/720), which formats.sh divides it by; and,
// apart, the resize alone (the NV12 planes, without the conversion).
void fill_on(benchmark::State& state, ConversionPath path, bool convert)
{
    Frame f(state);
    GeometryRequest request;
    request.fill = true;
    request.width = 240;
    request.height = 240;
    FrameGeometry g;
    if (resolve_geometry(request, f.width, f.height, g) != GeometryCheck::ok) {
        state.SkipWithError("the fill does not fit the frame");
        return;
    }
    Bytes memory(frame_scaler_bytes(g) + 64);
    void* aligned = memory.data() + (64 - reinterpret_cast<std::uintptr_t>(memory.data()) % 64);
    FrameScaler scaler;
    make_frame_scaler(scaler, aligned, path, FrameFormat{}, f.width, f.height, g);
    Bytes out(convert ? rgb_frame_bytes(240, 240) : nv12_frame_bytes(240, 240), 1);
    for (auto _ : state) {
        if (convert)
            convert_scaled_frame(scaler, f.nv12.data(), out.data());
        else
            scale_frame(scaler, f.nv12.data(), out.data());
        benchmark::ClobberMemory();
    }
}

void memcpy_floor(benchmark::State& state)
{
    Frame f(state);
    Bytes from(f.rgb.size(), 2);
    for (auto _ : state) {
        std::memcpy(f.rgb.data(), from.data(), f.rgb.size());
        benchmark::ClobberMemory();
    }
    finish(state, f);
}

void frame_sizes(benchmark::internal::Benchmark* b)
{
    b->Args({640, 480})->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
}

}  // namespace
}  // namespace nuvira

// Registered here rather than by macro so that the kernel runs once per row
// path this CPU has, the one nv12_to_rgb picks marked "best".
int main(int argc, char** argv)
{
    using namespace nuvira;
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("double_loop", double_loop)->Apply(frame_sizes);
    for (ConversionPath path : all_conversion_paths) {
        if (!conversion_path_available(path))
            continue;
        std::string name = std::string("kernel_") + conversion_path_name(path);
        if (path == best_conversion_path())
            name += "_best";
        benchmark::RegisterBenchmark(name.c_str(), kernel_on, path)->Apply(frame_sizes);
    }
    benchmark::RegisterBenchmark("memcpy_floor", memcpy_floor)->Apply(frame_sizes);
    for (ConversionPath path : all_conversion_paths) {
        if (!conversion_path_available(path))
            continue;
        for (const NamedFormat& n : named_formats()) {
            std::string name = std::string("format_") + conversion_path_name(path) + "_" + n.name;
            benchmark::RegisterBenchmark(name.c_str(), format_on, path, n.format)
                ->Args({1920, 1080})
                ->Unit(benchmark::kMicrosecond);
        }
    }
    for (ConversionPath path : all_conversion_paths) {
        if (!conversion_path_available(path))
            continue;
        for (bool convert : {true, false}) {
            std::string name =
                std::string(convert ? "fill_" : "resize_") + conversion_path_name(path);
            benchmark::RegisterBenchmark(name.c_str(), fill_on, path, convert)
                ->Args({1280, 720})
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
