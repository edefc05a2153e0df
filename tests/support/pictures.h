#pragma once
// Pictures that the picture check refuses, made from the small fixtures:
// the one table that every place taking in pictures is tested against.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"

namespace olvane::testing {

inline std::string fixture(const std::string& name) { return read_file(std::string(OLVANE_FIXTURES_DIR) + "/" + name); }

inline const std::string kSvgOpen = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                                    "width=\"10\" height=\"10\"";

struct BadPicture {
    const char* name;
    std::string bytes;
};

// A PNG whose image data was damaged: its CRC no longer matches.
inline std::string png_with_bad_crc() {
    std::string png = fixture("pdf/red.png");
    const auto idat = png.find("IDAT");
    png[idat + 6] = static_cast<char>(png[idat + 6] ^ 0x55);
    return png;
}

//! Pictures that do not decode as the kind they start like.
inline std::vector<BadPicture> bad_pictures() {
    const std::string jpg = fixture("pdf/red.jpg");
    return {
        {"a PNG signature followed by zeros", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\0')},
        {"a PNG whose data fails its CRC", png_with_bad_crc()},
        {"a PNG cut short", fixture("pdf/red.png").substr(0, 60)},
        {"a JPEG cut short", jpg.substr(0, jpg.size() / 2)},
        {"a JPEG with only its start marker", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(16, '\0')},
        {"a GIF header and nothing else", "GIF89a\x01\x00\x01\x00"},
        {"a WebP that does not decode", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + "junk"},
        {"an SVG that defines an entity",
         "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + kSvgOpen +
             "><text>&x;</text></svg>"},
        {"an SVG that links another file", kSvgOpen + "><image href=\"other.png\" width=\"5\" height=\"5\"/></svg>"},
        {"an SVG that uses a file on disk", kSvgOpen + "><use xlink:href=\"file:///etc/passwd#a\"/></svg>"},
        {"an SVG whose style imports a file", kSvgOpen + "><style>@import \"book.css\";</style></svg>"},
        {"an SVG that is not well-formed", kSvgOpen + "><rect></svg>"},
        {"an XHTML page claimed as a picture", "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>svg</body></html>"},
    };
}

inline std::string with_u16(std::string bytes, std::size_t at, unsigned value, bool big_endian) {
    bytes[at + (big_endian ? 0 : 1)] = static_cast<char>(value >> 8);
    bytes[at + (big_endian ? 1 : 0)] = static_cast<char>(value & 0xFF);
    return bytes;
}

//! The GIF fixture with its screen and its one frame claiming width × height.
inline std::string gif_claiming(unsigned width, unsigned height) {
    std::string gif = fixture("pdf/pixel.gif");
    const std::size_t frame = gif.find(',', 13);
    for (const std::size_t at : {std::size_t{6}, frame + 5}) gif = with_u16(gif, at, width, false);
    for (const std::size_t at : {std::size_t{8}, frame + 7}) gif = with_u16(gif, at, height, false);
    return gif;
}

//! The JPEG fixture with its frame header claiming width × height.
inline std::string jpeg_claiming(unsigned width, unsigned height) {
    std::string jpg = fixture("pdf/red.jpg");
    const std::size_t sof = jpg.find("\xFF\xC0");
    return with_u16(with_u16(jpg, sof + 5, height, true), sof + 7, width, true);
}

inline std::uint32_t crc32_of(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

//! The PNG fixture with its header claiming width × height (and a header CRC that matches).
inline std::string png_claiming(std::uint32_t width, std::uint32_t height) {
    std::string png = fixture("pdf/red.png");
    const std::size_t ihdr = png.find("IHDR");
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((v >> (8 * (3 - i))) & 0xFF);
    };
    put32(ihdr + 4, width);
    put32(ihdr + 8, height);
    put32(ihdr + 17, crc32_of(png.substr(ihdr, 17)));
    return png;
}

//! A lossless WebP header claiming 16383 × 16383, with a few bytes of data.
inline std::string webp_claiming_16383() {
    std::string vp8l = "\x2F";
    const std::uint32_t bits = 16382u | (16382u << 14);
    for (int i = 0; i < 4; ++i) vp8l += static_cast<char>((bits >> (8 * i)) & 0xFF);
    vp8l += std::string(20, '\0');
    std::string riff = "WEBPVP8L";
    for (int i = 0; i < 4; ++i) riff += static_cast<char>((vp8l.size() >> (8 * i)) & 0xFF);
    riff += vp8l;
    std::string out = "RIFF";
    for (int i = 0; i < 4; ++i) out += static_cast<char>((riff.size() >> (8 * i)) & 0xFF);
    return out + riff;
}

//! Pictures whose header claims more pixels than the budget.
inline std::vector<BadPicture> over_budget_pictures() {
    return {
        {"a GIF of 65535 × 65535", gif_claiming(65535, 65535)},
        {"a JPEG of 60000 × 60000", jpeg_claiming(60000, 60000)},
        {"a lossless WebP of 16383 × 16383", webp_claiming_16383()},
        {"a PNG of 30000 × 30000", png_claiming(30000, 30000)},
    };
}

//! Pictures whose headers are whole but whose data is not: only a decode finds them.
inline std::vector<BadPicture> lying_pictures() {
    return {
        {"a GIF frame of 100 × 100 with data for one pixel", gif_claiming(100, 100)},
        {"a JPEG of 2000 × 2000 with data for 8 × 8", jpeg_claiming(2000, 2000)},
        {"a JPEG of 65535 × 65535, past what its decoder reads", jpeg_claiming(65535, 65535)},
    };
}

//! Every row the picture check refuses.
inline std::vector<BadPicture> refused_pictures() {
    std::vector<BadPicture> all = bad_pictures();
    for (auto&& rows : {over_budget_pictures(), lying_pictures()})
        for (const auto& row : rows) all.push_back(row);
    return all;
}

}  // namespace olvane::testing
