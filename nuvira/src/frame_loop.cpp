#include "frame_loop.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "frame_buffer.h"
#include "frame_output.h"
#include "nv12_to_rgb.h"
#include "scaled_frame.h"

namespace nuvira {

namespace {

// The binary PPM header of one frame ("P6", width, height, 255); returns its
// length.
int ppm_header(char* buf, std::size_t size, int width, int height)
{
    return std::snprintf(buf, size, "P6\n%d %d\n255\n", width, height);
}

}  // namespace

FrameLoopResult convert_frames(const CommandLine& cl, FrameInput& input)
{
    FrameLoopResult result;
    // Refused before anything is read or written, so the file stays as it was.
    if (output_is_input(cl.output, input.fd())) {
        result.error = FrameLoopError::output_is_input;
        return result;
    }
    widen_pipe(input.fd());

    // The picture's size: the frame's, or the geometry's output.
    FrameGeometry geometry;
    if (resolve_geometry(cl.geometry, cl.width, cl.height, geometry) != GeometryCheck::ok) {
        result.error = FrameLoopError::conversion;
        return result;
    }
    const bool whole = whole_frame(geometry, cl.width, cl.height);
    // The output buffer holds the PPM header in front of the pixels, so a
    // frame goes out in one write.
    char header[64] = "";
    const std::size_t header_size =
        cl.ppm ? static_cast<std::size_t>(
                     ppm_header(header, sizeof header, geometry.out_width, geometry.out_height))
               : 0;
    const std::size_t input_size = input_frame_bytes(cl.format, cl.width, cl.height);
    const std::size_t output_size =
        header_size + output_frame_bytes(cl.format, geometry.out_width, geometry.out_height);
    // A scaler's plans and rows, made once for every frame (none for the
    // whole frame, which converts as it is).
    const std::size_t scaler_size = whole ? 0 : frame_scaler_bytes(geometry);
    FrameBuffer scaler_memory(scaler_size);
    FrameScaler scaler;
    if (!whole) {
        if (scaler_size != 0 && scaler_memory.data() == nullptr) {
            result.error = FrameLoopError::allocation;
            return result;
        }
        make_frame_scaler(scaler, scaler_memory.data(), best_conversion_path(), cl.format, cl.width,
                          cl.height, geometry);
    }
    FrameBuffer nv12(input_size);
    if (nv12.data() == nullptr) {
        result.error = FrameLoopError::allocation;
        return result;
    }
    FrameBuffer rgb(output_size);
    if (rgb.data() == nullptr) {
        result.error = FrameLoopError::allocation;
        return result;
    }
    std::memcpy(rgb.data(), header, header_size);
    rgb.prefault();

    FrameOutput output;
    for (std::size_t frames = 0;; ++frames) {
        // One read call for a regular file, straight into the frame buffer;
        // the kernel faults in the pages it fills, so a short file touches
        // no more.
        std::size_t got = read_up_to(input.fd(), nv12.data(), input_size);
        if (input.stream() && frames > 0 && got == 0)
            break;
        if (got < input_size) {
            // The complete frames before a cut-short one stay written.
            if (output.opened && !finish_frame_output(output)) {
                result.error = FrameLoopError::write_output;
                return result;
            }
            result.error = FrameLoopError::incomplete_input;
            result.expected = input_size;
            result.got = got;
            return result;
        }
        if (!whole)
            convert_scaled_frame(scaler, nv12.data(), rgb.data() + header_size);
        else if (convert_frame(cl.format, nv12.data(), rgb.data() + header_size, cl.width,
                               cl.height) != 0) {
            result.error = FrameLoopError::conversion;
            return result;
        }
        // Opened only now, once the first frame is read and converted.
        if (!output.opened && !open_frame_output(output, cl.output)) {
            result.error = FrameLoopError::open_output;
            return result;
        }
        result.standard_output = output.standard_output;
        if (!write_all(output.fd(), rgb.data(), output_size)) {
            result.error = FrameLoopError::write_output;
            return result;
        }
        if (!input.stream())
            break;
    }
    input.close();
    if (!finish_frame_output(output))
        result.error = FrameLoopError::write_output;
    return result;
}

}  // namespace nuvira
