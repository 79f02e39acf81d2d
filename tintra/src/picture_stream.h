// Stream mode's input: pictures one after another on one descriptor, each
// as image mode reads one, taken one at a time into the in-memory frame;
// touches no device.
#pragma once

#include "image.h"

namespace tintra {

// What the stream's first picture made of the stream.
enum class StreamKind {
    undecided,  // no picture read yet
    ppm,        // binary PPMs ("P6"), with blanks allowed between them and after the last
    raw,        // raw RGB24 frames of the frame's shape (240x240: 172800 bytes) each
};

struct PictureStream {
    ImageInput input;    // the caller sets its descriptor and wait mask
    FrameShape shape{};  // the frames', which a raw frame fills and a PPM is centred on
    StreamKind kind = StreamKind::undecided;
    unsigned long pictures = 0;  // pictures begun: the number of the last one read
};

struct StreamPicture {
    // The input ended (or held only blanks, in a stream of PPMs) where a
    // picture would begin: no picture was begun.
    bool end = false;
    // Otherwise picture number `pictures`: error none, and the frame holds
    // it; or what is wrong with it, as image mode reports it.
    ImageResult image{};
};

// Reads the next picture of `stream` into `frame_buffer`, which must be all
// zero (black). The first picture decides the kind of the stream: one that
// begins with "P6" opens a stream of PPMs, anything else one of raw frames.
// In a stream of PPMs every picture begins with "P6" (anything else where a
// picture begins, a raw frame's bytes too, is a bad header) and is read as
// image mode reads a PPM; its bytes end with its pixels. In a stream of raw
// frames each picture is the next raw frame's bytes (172800 of 240x240): fewer before the input
// ends are ImageError::truncated, and for the first picture
// ImageError::not_an_image (neither kind), as image mode says. header_bytes
// and bytes_read count from the picture's first byte. On an error the frame
// holds what was drawn so far.
StreamPicture read_stream_picture(PictureStream& stream, FrameBuffer frame_buffer);

}  // namespace tintra
