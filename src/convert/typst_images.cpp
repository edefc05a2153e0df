#include "convert/typst_images.h"

#include <sodium.h>

namespace olvane::convert {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool looks_like_svg(std::string_view bytes) {
    std::string_view s = bytes;
    if (starts_with(s, "\xEF\xBB\xBF")) s.remove_prefix(3);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
    if (!starts_with(s, "<")) return false;
    // The root element must be svg; a prologue, doctype or comments may come first.
    std::string_view head = s.substr(0, 4096);
    return head.find("<svg") != std::string_view::npos;
}

}  // namespace

std::optional<std::string> sniff_image_extension(std::string_view b) {
    if (starts_with(b, "\x89PNG\r\n\x1a\n")) return "png";
    if (starts_with(b, "\xFF\xD8\xFF")) return "jpg";
    if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return "gif";
    if (b.size() >= 12 && starts_with(b, "RIFF") && b.substr(8, 4) == "WEBP") return "webp";
    if (looks_like_svg(b)) return "svg";
    return std::nullopt;
}

std::optional<std::string> add_data_url_image(std::string_view src, std::vector<TypstImage>& images) {
    if (!starts_with(src, "data:image")) return std::nullopt;
    const std::size_t comma = src.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view payload = src.substr(comma + 1);
    if (payload.empty() || sodium_init() < 0) return std::nullopt;
    std::string bytes(payload.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), payload.data(), payload.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != payload.data() + payload.size())
        return std::nullopt;
    bytes.resize(length);
    // The media type in the address is only a claim; the bytes decide.
    auto ext = sniff_image_extension(bytes);
    if (!ext) return std::nullopt;
    std::string name = "img_" + std::to_string(images.size() + 1) + "." + *ext;
    images.push_back({name, std::move(bytes)});
    return name;
}

}  // namespace olvane::convert
