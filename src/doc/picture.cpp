#include "doc/picture.h"

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <png.h>
#include <pugixml.hpp>
#include <sodium.h>
#include <webp/decode.h>

#include "doc/block.h"
#include "doc/document.h"
#include "utils/text.h"

namespace olvane::doc {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string lower(std::string_view s) { return utils::lower_ascii(s); }

bool looks_like_svg(std::string_view s) {
    if (starts_with(s, "\xEF\xBB\xBF")) s.remove_prefix(3);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
    if (!starts_with(s, "<")) return false;
    // The root element must be svg; a prologue, doctype or comments may come first.
    return s.substr(0, 4096).find("<svg") != std::string_view::npos;
}

// ── PNG: a full decode, row by row, so every chunk's CRC and the image data are read ──

struct PngInput {
    std::string_view bytes;
    std::size_t at = 0;
};

void png_from_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
    if (length > in->bytes.size() - in->at) png_error(png, "truncated");
    std::memcpy(out, in->bytes.data() + in->at, length);
    in->at += length;
}

void png_quiet(png_structp, png_const_charp) {}

// A picture that does not decode is reported once, by the book; libpng's own text is not printed.
[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// libpng reports errors by longjmp: this frame holds no object with a
// destructor, and the row buffer is released on both ways out.
bool png_decodes(PngInput* in, unsigned& width, unsigned& height) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    png_bytep row = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        png_free(png, row);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, in, png_from_memory);
    png_read_info(png, info);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 rows = png_get_image_height(png, info);
    width = png_get_image_width(png, info);
    height = rows;
    row = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < rows; ++y) png_read_row(png, row, nullptr);
    png_read_end(png, nullptr);
    png_free(png, row);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// ── JPEG: the marker segments up to the scan must be whole, a frame header must
// come before it, and the data must end with the end-of-image marker ──

bool jpeg_decodes(std::string_view b, unsigned& width, unsigned& height) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    if (b.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) return false;
    std::size_t i = 2;
    bool frame = false;
    while (true) {
        if (i >= b.size() || at(i) != 0xFF) return false;
        while (i < b.size() && at(i) == 0xFF) ++i;  // fill bytes
        if (i >= b.size()) return false;
        const unsigned marker = at(i++);
        if (marker == 0xD9) return false;  // the image ended before any scan
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (i + 2 > b.size()) return false;
        const std::size_t length = (static_cast<std::size_t>(at(i)) << 8) | at(i + 1);
        if (length < 2 || i + length > b.size()) return false;
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (length < 8) return false;
            height = (at(i + 3) << 8) | at(i + 4);
            width = (at(i + 5) << 8) | at(i + 6);
            const unsigned components = at(i + 7);
            if (width == 0 || components == 0 || length != 8 + 3 * components) return false;
            frame = true;
        }
        if (marker == 0xDA) {
            if (!frame) return false;
            return b.find("\xFF\xD9", i + length) != std::string_view::npos;
        }
        i += length;
    }
}

// ── GIF: the header, colour tables and blocks must be whole, with at least one image ──

bool gif_decodes(std::string_view b, unsigned& width, unsigned& height) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
    if (b.size() < 13) return false;
    width = at(6) | (at(7) << 8);  // the logical screen
    height = at(8) | (at(9) << 8);
    std::size_t i = 13;
    if (at(10) & 0x80) i += 3u * (1u << ((at(10) & 7) + 1));
    auto skip_sub_blocks = [&]() {
        while (i < b.size()) {
            const std::size_t n = at(i++);
            if (n == 0) return true;
            i += n;
        }
        return false;
    };
    bool image = false;
    while (i < b.size()) {
        const unsigned kind = at(i++);
        if (kind == 0x3B) return image;
        if (kind == 0x21) {
            if (i >= b.size()) return false;
            ++i;  // the extension's label
            if (!skip_sub_blocks()) return false;
        } else if (kind == 0x2C) {
            if (i + 9 > b.size()) return false;
            const unsigned flags = at(i + 8);
            i += 9;
            if (flags & 0x80) i += 3u * (1u << ((flags & 7) + 1));
            if (i >= b.size()) return false;
            ++i;  // the LZW code size
            if (!skip_sub_blocks()) return false;
            image = true;
        } else {
            return false;
        }
    }
    // Many writers leave out the trailer; the images before it are whole.
    return image;
}

bool webp_decodes(std::string_view b, unsigned& pixels_wide, unsigned& pixels_high) {
    int width = 0, height = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(b.data());
    if (!WebPGetInfo(data, b.size(), &width, &height) || width <= 0 || height <= 0) return false;
    uint8_t* rgba = WebPDecodeRGBA(data, b.size(), &width, &height);
    if (!rgba) return false;
    WebPFree(rgba);
    pixels_wide = unsigned(width);
    pixels_high = unsigned(height);
    return true;
}

// ── SVG ──

std::string_view local_name(std::string_view name) {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// An address without the spaces and controls a browser skips in it, lower case.
std::string bare_address(std::string_view value) {
    std::string out;
    for (char c : value)
        if (static_cast<unsigned char>(c) > 0x20) out += c;
    return lower(out);
}

bool script_address(std::string_view value) {
    const std::string a = bare_address(value);
    return starts_with(a, "javascript:") || starts_with(a, "vbscript:");
}

// A picture a reading system shows from the SVG itself; an SVG in a data URL
// could carry script again, so only raster pictures are kept.
bool embedded_raster(const std::string& a) {
    for (std::string_view kind : {"data:image/png", "data:image/jpeg", "data:image/jpg", "data:image/gif",
                                  "data:image/webp"})
        if (starts_with(a, kind) && a.size() > kind.size() && (a[kind.size()] == ';' || a[kind.size()] == ','))
            return true;
    return false;
}

enum class Reference { Inside, Remote, File };

Reference reference_kind(std::string_view value) {
    const std::string a = bare_address(value);
    if (a.empty() || a.front() == '#' || embedded_raster(a)) return Reference::Inside;
    // Other data (an SVG inside the SVG) is not looked into: it goes like a remote picture.
    if (starts_with(a, "data:")) return Reference::Remote;
    if (starts_with(a, "http:") || starts_with(a, "https:") || starts_with(a, "//") || starts_with(a, "ftp:"))
        return Reference::Remote;
    return Reference::File;
}

// The worst reference of the url(…) values in CSS text.
std::optional<Reference> css_reference(std::string_view css) {
    const std::string text = lower(css);
    std::optional<Reference> worst;
    auto note = [&](Reference r) {
        if (r != Reference::Inside && (!worst || r == Reference::File)) worst = r;
    };
    if (text.find("@import") != std::string::npos) note(Reference::File);
    for (std::size_t at = text.find("url("); at != std::string::npos; at = text.find("url(", at + 4)) {
        const std::size_t end = text.find(')', at);
        std::string_view arg = std::string_view(css).substr(at + 4, end == std::string::npos ? std::string::npos
                                                                                           : end - at - 4);
        while (!arg.empty() && (arg.front() == ' ' || arg.front() == '"' || arg.front() == '\'')) arg.remove_prefix(1);
        while (!arg.empty() && (arg.back() == ' ' || arg.back() == '"' || arg.back() == '\'')) arg.remove_suffix(1);
        note(reference_kind(arg));
    }
    return worst;
}

// Cleans one element and everything in it; false when it refers to another file.
bool clean_svg_element(pugi::xml_node element) {
    for (pugi::xml_node child = element.first_child(); child;) {
        const pugi::xml_node next = child.next_sibling();
        if (child.type() == pugi::node_element) {
            const std::string name = lower(local_name(child.name()));
            bool drop = name == "script" || name == "foreignobject" || name == "iframe" || name == "object" ||
                        name == "embed";
            // An animation that sets an address or a handler can bring script back in.
            if (name == "set" || name == "animate") {
                const std::string target = lower(local_name(child.attribute("attributeName").value()));
                if (target == "href" || starts_with(target, "on")) drop = true;
            }
            if (name == "style") {
                const auto ref = css_reference(child.text().get());
                if (ref == Reference::File) return false;
                if (ref == Reference::Remote) drop = true;
            }
            if (!drop) {
                for (pugi::xml_attribute a = child.first_attribute(); a;) {
                    const pugi::xml_attribute next_attribute = a.next_attribute();
                    if (lower(local_name(a.name())) != "href") {
                        a = next_attribute;
                        continue;
                    }
                    const Reference ref = reference_kind(a.value());
                    if (ref == Reference::File && !script_address(a.value())) return false;
                    if (ref != Reference::Inside) {
                        // A link may go; a picture or use of something remote shows nothing.
                        if (name == "a") child.remove_attribute(a);
                        else drop = true;
                    }
                    a = next_attribute;
                }
            }
            if (drop) {
                element.remove_child(child);
            } else {
                for (pugi::xml_attribute a = child.first_attribute(); a;) {
                    const pugi::xml_attribute next_attribute = a.next_attribute();
                    const std::string attribute = lower(local_name(a.name()));
                    bool remove = starts_with(attribute, "on") || script_address(a.value());
                    if (!remove) {
                        const auto ref = css_reference(a.value());
                        if (ref == Reference::File) return false;
                        remove = ref == Reference::Remote;
                    }
                    if (remove) child.remove_attribute(a);
                    a = next_attribute;
                }
                if (!clean_svg_element(child)) return false;
            }
        }
        child = next;
    }
    return true;
}

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, std::size_t size) override { out.append(static_cast<const char*>(data), size); }
};

std::optional<std::string> clean_svg(const std::string& bytes) {
    pugi::xml_document xml;
    // Doctypes are kept in the tree only to be refused: entity declarations live in them.
    if (!xml.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_auto))
        return std::nullopt;
    for (pugi::xml_node n = xml.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_doctype) return std::nullopt;
    const pugi::xml_node root = xml.document_element();
    if (lower(local_name(root.name())) != "svg") return std::nullopt;
    // The root's own attributes are cleaned like every other element's.
    pugi::xml_document wrapper;
    pugi::xml_node holder = wrapper.append_child("holder");
    holder.append_copy(root);
    if (!clean_svg_element(holder) || !holder.first_child()) return std::nullopt;
    StringWriter writer;
    writer.out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    holder.first_child().print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return writer.out;
}

}  // namespace

std::optional<std::string> picture_kind(std::string_view b) {
    if (starts_with(b, "\x89PNG\r\n\x1a\n")) return "png";
    if (starts_with(b, "\xFF\xD8\xFF")) return "jpg";
    if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return "gif";
    if (b.size() >= 12 && starts_with(b, "RIFF") && b.substr(8, 4) == "WEBP") return "webp";
    if (looks_like_svg(b)) return "svg";
    return std::nullopt;
}

std::optional<std::string> data_url_bytes(std::string_view src) {
    if (lower(src.substr(0, 5)) != "data:") return std::nullopt;
    const std::size_t comma = src.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    if (lower(src.substr(0, comma)).find(";base64") == std::string::npos) return std::nullopt;
    const std::string_view payload = src.substr(comma + 1);
    if (payload.empty() || sodium_init() < 0) return std::nullopt;
    std::string bytes(payload.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), payload.data(), payload.size(),
                          " \t\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != payload.data() + payload.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

std::optional<Picture> check_picture(std::string bytes) {
    // A data URL's media type is only a claim; the bytes decide.
    auto kind = picture_kind(bytes);
    if (!kind) return std::nullopt;
    bool decodes = false;
    unsigned width = 0, height = 0;
    if (*kind == "png") {
        PngInput in{bytes};
        decodes = png_decodes(&in, width, height);
    } else if (*kind == "jpg") {
        decodes = jpeg_decodes(bytes, width, height);
    } else if (*kind == "gif") {
        decodes = gif_decodes(bytes, width, height);
    } else if (*kind == "webp") {
        decodes = webp_decodes(bytes, width, height);
    } else if (*kind == "svg") {
        auto cleaned = clean_svg(bytes);
        if (!cleaned) return std::nullopt;
        bytes = std::move(*cleaned);
        decodes = true;
    }
    if (!decodes) return std::nullopt;
    return Picture{std::move(bytes), std::move(*kind), width, height};
}

std::size_t check_pictures(std::vector<Block>& blocks) {
    std::size_t left_out = 0;
    for (auto it = blocks.begin(); it != blocks.end();) {
        left_out += check_pictures(it->children);
        if (it->kind == BlockKind::Image && it->image.src && lower(it->image.src->substr(0, 5)) == "data:") {
            auto bytes = data_url_bytes(*it->image.src);
            auto picture = bytes ? check_picture(std::move(*bytes)) : std::nullopt;
            if (!picture) {
                it = blocks.erase(it);
                ++left_out;
                continue;
            }
            it->image.picture = std::make_shared<const Picture>(std::move(*picture));
        }
        ++it;
    }
    return left_out;
}

std::size_t check_pictures(Document& document) { return check_pictures(document.blocks); }

}  // namespace olvane::doc
