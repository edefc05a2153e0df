#pragma once
//! Pictures of a document, decoded and checked once when the book is read:
//! writers take the checked bytes and never decode a picture address
//! themselves. A picture that does not decode is left out; an SVG is cleaned
//! of everything that runs or reaches outside the picture.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace olvane::doc {

struct Block;
struct Document;

//! Most pixels a picture may have. Its size is read from its header and
//! refused before anything is decoded.
inline constexpr std::uint64_t kMaxPicturePixels = 50'000'000;

//! Deepest nesting of elements an SVG picture may have.
inline constexpr std::size_t kMaxSvgDepth = 256;

//! A picture whose bytes decode as the kind they are.
struct Picture {
    std::string bytes;  //!< for SVG, the cleaned document
    std::string kind;   //!< "png", "jpg", "gif", "webp" or "svg"
    unsigned width = 0;   //!< pixels; 0 for an SVG
    unsigned height = 0;  //!< pixels; 0 for an SVG
};

//! The kind of picture the bytes start like ("png", "jpg", "gif", "webp",
//! "svg"); none when they are no picture of these kinds. Says nothing about
//! whether they decode.
std::optional<std::string> picture_kind(std::string_view bytes);

//! The bytes of a Base64 "data:…;base64,…" address; none when it is no such address.
std::optional<std::string> data_url_bytes(std::string_view src);

//! The picture of the bytes when they decode as their kind; an SVG comes back
//! cleaned (no script, foreignObject, event attributes, script addresses or
//! remote references). None for anything that does not decode, an SVG with a
//! DOCTYPE (entity declarations) or one that refers to another file, over
//! the pixel budget, or nested too deeply. When refused and `why` is given,
//! it may receive what the picture was ("a picture of 65535 × 65535 pixels,
//! more than 50 megapixels,"), for the log; it stays empty for pictures that
//! merely do not decode.
std::optional<Picture> check_picture(std::string bytes, std::string* why = nullptr);

//! Checks the pictures of the blocks (and the blocks inside them): an image
//! whose address is a data URL gets its checked picture, or is left out when
//! it does not decode. Answers how many were left out; `reasons`, when given,
//! receives one text per picture left out ("a picture that does not decode", …).
std::size_t check_pictures(std::vector<Block>& blocks, std::vector<std::string>* reasons = nullptr);
std::size_t check_pictures(Document& document, std::vector<std::string>* reasons = nullptr);

}  // namespace olvane::doc
