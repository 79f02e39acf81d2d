#include "picture_stream.h"

namespace tintra {

namespace {

// The first picture's first two bytes decide the kind; they stay in the
// buffer for its reading. False when the input is empty or cannot be read.
bool decide_kind(PictureStream& stream)
{
    ImageInput& in = stream.input;
    input_fill(in, 2);
    if (in.held == in.at)
        return false;
    const bool p6 = in.held - in.at >= 2 && in.buffer[in.at] == 'P' && in.buffer[in.at + 1] == '6';
    stream.kind = p6 ? StreamKind::ppm : StreamKind::raw;
    return true;
}

// A picture begins at the next byte: it gets its number and its bytes are
// counted from here.
void begin_picture(PictureStream& stream)
{
    ++stream.pictures;
    stream.input.consumed = 0;
}

StreamPicture read_ppm_of_stream(PictureStream& stream, FrameBuffer frame_buffer)
{
    ImageInput& in = stream.input;
    StreamPicture picture;
    int c = input_peek(in);
    while (image_blank(c)) {
        input_next(in);
        c = input_peek(in);
    }
    if (c < 0 && !in.failed) {
        picture.end = true;
        return picture;
    }
    begin_picture(stream);
    picture.image.ppm = true;
    if (c < 0 || input_next(in) != 'P' || input_next(in) != '6') {
        picture.image.error = in.failed ? ImageError::read : ImageError::header;
        picture.image.bytes_read = in.consumed;
        return picture;
    }
    picture.image = read_ppm_picture(in, frame_buffer, stream.shape);
    return picture;
}

StreamPicture read_raw_of_stream(PictureStream& stream, FrameBuffer frame_buffer)
{
    ImageInput& in = stream.input;
    StreamPicture picture;
    if (input_peek(in) < 0 && !in.failed) {
        picture.end = true;
        return picture;
    }
    begin_picture(stream);
    picture.image = read_raw_picture(in, frame_buffer, stream.shape);
    if (picture.image.error == ImageError::truncated && stream.pictures == 1)
        picture.image.error = ImageError::not_an_image;
    return picture;
}

}  // namespace

StreamPicture read_stream_picture(PictureStream& stream, FrameBuffer frame_buffer)
{
    if (stream.kind == StreamKind::undecided && !decide_kind(stream)) {
        StreamPicture picture;
        if (stream.input.failed) {
            begin_picture(stream);
            picture.image.error = ImageError::read;
        } else {
            picture.end = true;
        }
        return picture;
    }
    if (stream.kind == StreamKind::ppm)
        return read_ppm_of_stream(stream, frame_buffer);
    return read_raw_of_stream(stream, frame_buffer);
}

}  // namespace tintra
