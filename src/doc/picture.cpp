#include "doc/picture.h"

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gif_lib.h>
#include <png.h>
#include <pugixml.hpp>
#include <sodium.h>
#include <webp/decode.h>

// libjpeg's header needs FILE and size_t declared before it.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include "doc/block.h"
#include "doc/document.h"
#include "utils/text.h"

namespace olvane::doc {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string lower(std::string_view s) { return utils::lower_ascii(s); }

// Sizes are read from the header, before anything is decoded: a few bytes can claim any size.
bool within_budget(std::uint64_t width, std::uint64_t height, std::string* why) {
    if (width * height <= kMaxPicturePixels) return true;
    if (why)
        *why = "a picture of " + std::to_string(width) + " × " + std::to_string(height) + " pixels, more than " +
               std::to_string(kMaxPicturePixels / 1'000'000) + " megapixels,";
    return false;
}

std::string_view local_name(std::string_view name) {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool xml_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The name of the first element, after a prologue, doctype, comments and
// processing instructions, when it starts within the first 4 KiB. XML names
// are case-sensitive: "sVg" is no SVG element, whatever follows it.
std::string_view first_element_name(std::string_view s) {
    if (starts_with(s, "\xEF\xBB\xBF")) s.remove_prefix(3);
    s = s.substr(0, 4096);
    for (;;) {
        while (!s.empty() && xml_blank(s.front())) s.remove_prefix(1);
        if (!starts_with(s, "<")) return {};
        std::string_view end;
        if (starts_with(s, "<?")) end = "?>";
        else if (starts_with(s, "<!--")) end = "-->";
        else if (starts_with(s, "<!")) end = ">";
        if (end.empty()) break;
        const std::size_t at = s.find(end, 2);
        if (at == std::string_view::npos) return {};
        s.remove_prefix(at + end.size());
    }
    s.remove_prefix(1);
    std::size_t n = 0;
    while (n < s.size() && !xml_blank(s[n]) && s[n] != '>' && s[n] != '/') ++n;
    return n == s.size() ? std::string_view() : s.substr(0, n);
}

// The sniff and the cleaner read the same element: the document's first,
// whose local name must be "svg".
bool looks_like_svg(std::string_view s) { return local_name(first_element_name(s)) == "svg"; }

// ── PNG: a full decode, row by row, so every chunk's CRC and the image data are read ──

// The pixel size a decoder read, for the writers' print-resolution checks.
struct PixelSize {
    unsigned width = 0;
    unsigned height = 0;
};

struct PngInput {
    std::string_view bytes;
    std::string* why;
    PixelSize* size;
    std::size_t at = 0;
    // Outside the frame that calls setjmp: a local set after it would not be
    // reliably seen when libpng jumps back.
    png_bytep row = nullptr;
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
bool png_decodes(PngInput* in) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_free(png, in->row);
        in->row = nullptr;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, in, png_from_memory);
    png_read_info(png, info);
    if (!within_budget(png_get_image_width(png, info), png_get_image_height(png, info), in->why)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    *in->size = {png_get_image_width(png, info), png_get_image_height(png, info)};
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    in->row = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, in->row, nullptr);
    png_read_end(png, nullptr);
    png_free(png, in->row);
    in->row = nullptr;
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// ── JPEG: a full decode with libjpeg, row by row ──

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// Warnings are counted, not printed; a warning about damaged data refuses the picture.
void jpeg_quiet(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code != JWRN_EXTRANEOUS_DATA) ++info->err->num_warnings;
}

// A progressive picture of a few bytes can hold thousands of scans, each a pass over the whole image.
constexpr int kMaxJpegScans = 500;

void jpeg_scan_limit(j_common_ptr info) {
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->progressive_mode && d->input_scan_number > kMaxJpegScans) jpeg_fail(info);
}

// Everything the decoder holds lives in its own pools, released by
// jpeg_destroy_decompress on both ways out; this frame holds no object with a destructor.
bool jpeg_decodes_into(jpeg_decompress_struct* d, JpegError* error, std::string_view b, std::string* why,
                       PixelSize* size) {
    if (setjmp(error->jump)) return false;
    jpeg_create_decompress(d);
    // A progressive picture keeps all its coefficients: within the pixel budget this is enough.
    d->mem->max_memory_to_use = 512L << 20;
    jpeg_progress_mgr progress{};
    progress.progress_monitor = jpeg_scan_limit;
    d->progress = &progress;
    jpeg_mem_src(d, reinterpret_cast<const unsigned char*>(b.data()), static_cast<unsigned long>(b.size()));
    if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK) return false;
    if (!within_budget(d->image_width, d->image_height, why)) return false;
    *size = {d->image_width, d->image_height};
    // Arithmetic coding decodes here but not in every reader that gets the picture.
    if (d->arith_code) return false;
    jpeg_start_decompress(d);
    JSAMPARRAY row = (*d->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(d), JPOOL_IMAGE,
                                             d->output_width * static_cast<JDIMENSION>(d->output_components), 1);
    while (d->output_scanline < d->output_height)
        if (jpeg_read_scanlines(d, row, 1) != 1) return false;
    jpeg_finish_decompress(d);
    return d->err->num_warnings == 0;
}

bool jpeg_decodes(std::string_view b, std::string* why, PixelSize* size) {
    jpeg_decompress_struct d{};
    JpegError error{};
    d.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_fail;
    error.manager.emit_message = jpeg_quiet;
    const bool ok = jpeg_decodes_into(&d, &error, b, why, size);
    jpeg_destroy_decompress(&d);
    return ok;
}

// ── GIF: every frame decoded with giflib, line by line ──

struct GifInput {
    std::string_view bytes;
    std::size_t at = 0;
};

int gif_from_memory(GifFileType* gif, GifByteType* out, int length) {
    auto* in = static_cast<GifInput*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(length, 0)), in->bytes.size() - in->at);
    std::memcpy(out, in->bytes.data() + in->at, n);
    in->at += n;
    return static_cast<int>(n);
}

struct GifClose {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// The frames of an animation together: each is a pass of the decoder.
constexpr std::uint64_t kMaxGifFramePixels = 4 * kMaxPicturePixels;

bool gif_decodes(std::string_view b, std::string* why, PixelSize* size) {
    GifInput in{b};
    int error = 0;
    std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&in, gif_from_memory, &error));
    if (!gif) return false;
    if (!within_budget(static_cast<std::uint64_t>(gif->SWidth), static_cast<std::uint64_t>(gif->SHeight), why))
        return false;
    *size = {static_cast<unsigned>(gif->SWidth), static_cast<unsigned>(gif->SHeight)};  // the logical screen
    std::vector<GifPixelType> line;
    std::uint64_t decoded = 0;
    bool image = false;
    while (true) {
        GifRecordType record;
        // Many writers leave out the trailer; the frames before it are whole.
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return image && in.at == b.size();
        if (record == TERMINATE_RECORD_TYPE) return image;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* data = nullptr;
            if (DGifGetExtension(gif.get(), &code, &data) == GIF_ERROR) return false;
            while (data)
                if (DGifGetExtensionNext(gif.get(), &data) == GIF_ERROR) return false;
        } else if (record == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return false;
            const auto width = static_cast<std::uint64_t>(gif->Image.Width);
            const auto height = static_cast<std::uint64_t>(gif->Image.Height);
            if (!within_budget(width, height, why)) return false;
            decoded += width * height;
            if (decoded > kMaxGifFramePixels) {
                if (why) *why = "an animation of more than " + std::to_string(kMaxGifFramePixels / 1'000'000) +
                                " megapixels in all its frames";
                return false;
            }
            line.resize(static_cast<std::size_t>(width));
            for (std::uint64_t y = 0; y < height; ++y)
                if (DGifGetLine(gif.get(), line.data(), static_cast<int>(width)) == GIF_ERROR) return false;
            image = true;
        } else {
            return false;
        }
    }
}

bool webp_decodes(std::string_view b, std::string* why, PixelSize* size) {
    int width = 0, height = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(b.data());
    if (!WebPGetInfo(data, b.size(), &width, &height) || width <= 0 || height <= 0) return false;
    if (!within_budget(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), why)) return false;
    uint8_t* rgba = WebPDecodeRGBA(data, b.size(), &width, &height);
    if (!rgba) return false;
    WebPFree(rgba);
    *size = {static_cast<unsigned>(width), static_cast<unsigned>(height)};
    return true;
}

// ── SVG ──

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

// What is done with one element met by the cleaner.
enum class Verdict { Keep, Drop, Refuse };

// Cleans the element's own attributes and says whether it stays; Refuse when it refers to another file.
Verdict clean_svg_child(pugi::xml_node child) {
    const std::string name = lower(local_name(child.name()));
    bool drop = name == "script" || name == "foreignobject" || name == "iframe" || name == "object" || name == "embed";
    // An animation that sets an address or a handler can bring script back in.
    if (name == "set" || name == "animate") {
        const std::string target = lower(local_name(child.attribute("attributeName").value()));
        if (target == "href" || starts_with(target, "on")) drop = true;
    }
    if (name == "style") {
        const auto ref = css_reference(child.text().get());
        if (ref == Reference::File) return Verdict::Refuse;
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
            if (ref == Reference::File && !script_address(a.value())) return Verdict::Refuse;
            if (ref != Reference::Inside) {
                // A link may go; a picture or use of something remote shows nothing.
                if (name == "a") child.remove_attribute(a);
                else drop = true;
            }
            a = next_attribute;
        }
    }
    if (drop) return Verdict::Drop;
    for (pugi::xml_attribute a = child.first_attribute(); a;) {
        const pugi::xml_attribute next_attribute = a.next_attribute();
        const std::string attribute = lower(local_name(a.name()));
        bool remove = starts_with(attribute, "on") || script_address(a.value());
        if (!remove) {
            const auto ref = css_reference(a.value());
            if (ref == Reference::File) return Verdict::Refuse;
            remove = ref == Reference::Remote;
        }
        if (remove) child.remove_attribute(a);
        a = next_attribute;
    }
    return Verdict::Keep;
}

// Cleans everything inside `holder`; false when something refers to another file.
// Walks with its own stack: a picture may nest as deep as its parser allowed.
bool clean_svg_tree(pugi::xml_node holder) {
    std::vector<pugi::xml_node> pending{holder};
    while (!pending.empty()) {
        pugi::xml_node element = pending.back();
        pending.pop_back();
        for (pugi::xml_node child = element.first_child(); child;) {
            const pugi::xml_node next = child.next_sibling();
            if (child.type() == pugi::node_element) {
                switch (clean_svg_child(child)) {
                    case Verdict::Refuse: return false;
                    case Verdict::Drop: element.remove_child(child); break;
                    case Verdict::Keep: pending.push_back(child); break;
                }
            }
            child = next;
        }
    }
    return true;
}

// Whether elements nest deeper than `limit` levels under `root` (the root is level 1).
bool nested_deeper_than(pugi::xml_node root, std::size_t limit) {
    std::vector<std::pair<pugi::xml_node, std::size_t>> pending{{root, 1}};
    while (!pending.empty()) {
        const auto [element, depth] = pending.back();
        pending.pop_back();
        if (depth > limit) return true;
        for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
            if (child.type() == pugi::node_element) pending.emplace_back(child, depth + 1);
    }
    return false;
}

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, std::size_t size) override { out.append(static_cast<const char*>(data), size); }
};

std::optional<std::string> clean_svg(const std::string& bytes, std::string* why) {
    pugi::xml_document xml;
    // Doctypes are kept in the tree only to be refused: entity declarations live in them.
    if (!xml.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_doctype, pugi::encoding_auto))
        return std::nullopt;
    for (pugi::xml_node n = xml.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_doctype) return std::nullopt;
    const pugi::xml_node root = xml.document_element();
    if (local_name(root.name()) != "svg") return std::nullopt;
    // Readers that parse SVG with libxml2's defaults stop at this depth, and
    // renderers walk the tree recursively.
    if (nested_deeper_than(root, kMaxSvgDepth)) {
        if (why) *why = "a picture nested more than " + std::to_string(kMaxSvgDepth) + " elements deep";
        return std::nullopt;
    }
    // The root's own attributes are cleaned like every other element's.
    pugi::xml_document wrapper;
    pugi::xml_node holder = wrapper.append_child("holder");
    holder.append_copy(root);
    if (!clean_svg_tree(holder) || !holder.first_child()) return std::nullopt;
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

std::optional<Picture> check_picture(std::string bytes, std::string* why) {
    // A data URL's media type is only a claim; the bytes decide.
    auto kind = picture_kind(bytes);
    if (!kind) return std::nullopt;
    bool decodes = false;
    PixelSize size;
    if (*kind == "png") {
        PngInput in{bytes, why, &size};
        decodes = png_decodes(&in);
    } else if (*kind == "jpg") {
        decodes = jpeg_decodes(bytes, why, &size);
    } else if (*kind == "gif") {
        decodes = gif_decodes(bytes, why, &size);
    } else if (*kind == "webp") {
        decodes = webp_decodes(bytes, why, &size);
    } else if (*kind == "svg") {
        auto cleaned = clean_svg(bytes, why);
        if (!cleaned) return std::nullopt;
        bytes = std::move(*cleaned);
        decodes = true;
    }
    if (!decodes) return std::nullopt;
    return Picture{std::move(bytes), std::move(*kind), size.width, size.height};
}

std::size_t check_pictures(std::vector<Block>& blocks, std::vector<std::string>* reasons) {
    std::size_t left_out = 0;
    for (auto it = blocks.begin(); it != blocks.end();) {
        left_out += check_pictures(it->children, reasons);
        if (it->kind == BlockKind::Image && it->image.src && lower(it->image.src->substr(0, 5)) == "data:") {
            auto bytes = data_url_bytes(*it->image.src);
            std::string why;
            auto picture = bytes ? check_picture(std::move(*bytes), &why) : std::nullopt;
            if (!picture) {
                if (reasons) reasons->push_back(why.empty() ? "a picture that does not decode" : why);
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

std::size_t check_pictures(Document& document, std::vector<std::string>* reasons) {
    return check_pictures(document.blocks, reasons);
}

}  // namespace olvane::doc
