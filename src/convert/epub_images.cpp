/*
 * Turns checked pictures into the form the package stores: PNG, JPEG, GIF and SVG bytes pass
 * through unchanged, and WebP is re-encoded as PNG. Raw bytes go through doc::check_picture first,
 * and the `kind` it reports picks the branch, the extension and the media type. For WebP, libwebp
 * decodes into one RGBA buffer and libpng writes that buffer into a string. An unknown kind or a
 * failed conversion gives nullopt.
 */
#include "convert/epub_images.h"

#include <csetjmp>
#include <vector>

#include <png.h>
#include <webp/decode.h>


namespace olvane::convert::epub {

namespace {

void png_append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

// Passed explicitly because libpng's default flush would treat the io pointer as a FILE*, while
// here it is a std::string.
void png_no_flush(png_structp) {}

// libpng reports errors by longjmp, so this frame holds no object with a
// destructor: everything it owns is released on both ways out.
bool write_rgba_png(std::string* out, png_bytep* rows, png_uint_32 width, png_uint_32 height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // An error in the libpng calls below jumps back here. `out` may then hold half a PNG, which
    // webp_to_png drops.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, png_append, png_no_flush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::optional<std::string> webp_to_png(std::string_view webp) {
    int width = 0, height = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(webp.data());
    if (!WebPGetInfo(data, webp.size(), &width, &height) || width <= 0 || height <= 0) return std::nullopt;
    uint8_t* rgba = WebPDecodeRGBA(data, webp.size(), &width, &height);
    if (!rgba) return std::nullopt;
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    // The rows point into the decoded buffer at 4 bytes a pixel: with width 100, row 2 starts at
    // byte 800. So the buffer is freed only after the PNG is written.
    for (int y = 0; y < height; ++y) rows[static_cast<std::size_t>(y)] = rgba + static_cast<std::size_t>(y) * width * 4;
    std::string out;
    const bool written =
        write_rgba_png(&out, rows.data(), static_cast<png_uint_32>(width), static_cast<png_uint_32>(height));
    WebPFree(rgba);
    if (!written) return std::nullopt;
    return out;
}

std::optional<Picture> package_picture(const doc::Picture& checked) {
    if (checked.kind == "png") return Picture{checked.bytes, "png", "image/png"};
    if (checked.kind == "jpg") return Picture{checked.bytes, "jpg", "image/jpeg"};
    if (checked.kind == "gif") return Picture{checked.bytes, "gif", "image/gif"};
    if (checked.kind == "svg") return Picture{checked.bytes, "svg", "image/svg+xml"};
    if (checked.kind == "webp") {
        auto png = webp_to_png(checked.bytes);
        if (!png) return std::nullopt;
        return Picture{std::move(*png), "png", "image/png"};
    }
    return std::nullopt;
}

std::optional<Picture> picture_from_bytes(std::string bytes, std::string* why) {
    auto checked = doc::check_picture(std::move(bytes), why);
    if (!checked) return std::nullopt;
    return package_picture(*checked);
}

}  // namespace olvane::convert::epub
