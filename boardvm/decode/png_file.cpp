/*
 * Moves pictures between memory and PNG files through libpng's simplified API, and compares two of
 * them at the panel's 16-bit colour depth.
 */
#include "png_file.h"

#include <png.h>

#include <cstring>

namespace boardvm {

int write_png(const std::string& path, const Picture& picture, std::string& error)
{
    png_image image;
    // libpng expects the structure zeroed, with the version set, before the first call on it.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGB;
    // A row stride of 0 means rows packed without padding, which is how `rgb` holds them.
    if (png_image_write_to_file(&image, path.c_str(), 0, picture.rgb.data(), 0, nullptr) == 0) {
        error = path + ": " + image.message;
        return -1;
    }
    return 0;
}

int read_png(const std::string& path, Picture& picture, std::string& error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        error = path + ": " + image.message;
        return -1;
    }
    // The format is set after the header is read, since that call fills in the file's own, and
    // before PNG_IMAGE_SIZE, which depends on it.
    image.format = PNG_FORMAT_RGB;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    // With no background given, libpng composes transparent pixels onto the buffer, so the zero
    // fill turns them black. On failure `picture` already has the new size.
    if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) == 0) {
        error = path + ": " + image.message;
        png_image_free(&image);
        return -1;
    }
    return 0;
}

namespace {

std::uint16_t rgb565_at(const Picture& p, std::size_t pixel)
{
    const std::uint8_t* c = &p.rgb[pixel * 3];
    // 0x10, 0x20, 0x30 becomes 2, 8, 6, packed as 0x1106; green 0x21 would give the same value.
    return static_cast<std::uint16_t>((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3);
}

}  // namespace

PictureDifference compare_rgb565(const Picture& a, const Picture& b)
{
    PictureDifference d;
    std::size_t pixels = static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height);
    for (std::size_t i = 0; i < pixels; ++i) {
        std::uint16_t va = rgb565_at(a, i), vb = rgb565_at(b, i);
        if (va == vb)
            continue;
        if (d.pixels++ == 0) {
            d.first_x = static_cast<int>(i % static_cast<std::size_t>(a.width));
            d.first_y = static_cast<int>(i / static_cast<std::size_t>(a.width));
            d.first_a = va;
            d.first_b = vb;
        }
    }
    return d;
}

}  // namespace boardvm
