/*
 * Writes a picture's 8-bit RGB bytes to a PNG file and reads them back through libpng's simplified
 * API; both functions return 0, or -1 with the path and libpng's message in error.
 */
#include "panel_picture.h"

#include <png.h>

#include <cstring>

namespace panelmodel {

int write_png(const std::string& path, const Picture& picture, std::string& error)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGB;
    // Stride 0 means packed rows, so rgb must hold width * height * 3 bytes.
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
    // Set before the size is computed: PNG_IMAGE_SIZE follows the format, so 3 by 2 pixels take 18
    // bytes.
    image.format = PNG_FORMAT_RGB;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) == 0) {
        error = path + ": " + image.message;
        png_image_free(&image);
        return -1;
    }
    return 0;
}

}  // namespace panelmodel
