#pragma once
//! One block of a section: a paragraph, heading, list, quotation, image, break…
//! Blocks hold either inline content (paragraphs, headings, code) or child blocks
//! (quotations, lists, list items, unknown containers).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "doc/inline.h"
#include "doc/picture.h"

namespace olvane::doc {

enum class BlockKind {
    Paragraph,
    Heading,
    Blockquote,
    BulletList,
    OrderedList,
    ListItem,
    CodeBlock,
    HorizontalRule,  //!< the scene break inside a section
    Image,
    PageBreak,
    Chapter,  //!< a chapter node written by other producers: `chapter_title` and inline content
    Other,    //!< a node type this model does not know; its children are kept
};

//! The picture of an image block, attributes as stored.
struct ImageAttrs {
    std::optional<std::string> src;  //!< a data URL in editor documents, a path or URL from HTML
    std::optional<std::string> alt;
    std::optional<std::string> title;
    std::optional<std::string> width;
    std::optional<std::string> height;
    //! The decoded, checked picture of a data URL (see `check_pictures`);
    //! writers set nothing else.
    std::shared_ptr<const Picture> picture;
};

struct Block {
    BlockKind kind = BlockKind::Paragraph;
    std::string type_name;  //!< the stored node type ("paragraph", …, or the unknown name)

    //! Heading level as stored, present only when it is a non-negative integer
    //! (writers decide what a missing or odd level means).
    std::optional<std::uint64_t> level;
    //! A heading that is the chapter's own title: the editor's top-level
    //! heading (level 1 or none). Headings read from HTML or plain text are
    //! headings of the text only and never open a chapter.
    bool opens_chapter = false;
    //! Paragraph and heading formatting the editor stores; absent means the book's default.
    std::optional<std::string> text_align;   //!< "left", "center", "right", "justify"
    std::optional<std::string> line_height;  //!< a unitless factor or a CSS length, as text
    bool indent = false;                     //!< first-line indent on (paragraphs)

    std::optional<std::int64_t> start;      //!< first number of an ordered list
    std::optional<std::string> list_type;   //!< `type` of an ordered list
    std::optional<std::string> language;    //!< language of a code block
    ImageAttrs image;                       //!< `Image` blocks
    std::optional<std::string> chapter_title;  //!< `Chapter` blocks: the `title` attribute

    //! Text an `Other` block carried itself (a stray text node among blocks, a
    //! node of an unknown type, or a block cut at the nesting limit and kept as
    //! its text). Blocks of known kinds hold their words as inlines or children.
    std::optional<std::string> own_text;

    std::vector<Inline> inlines;  //!< inline content (paragraph, heading, code block, chapter)
    std::vector<Block> children;  //!< child blocks (containers)

    //! For blocks read from HTML: the element they came from ("p", "h5", "li", …),
    //! empty for text that stood outside any block element.
    std::string source_tag;
};

//! How an ordered list numbers its items, from its `type`: "a", "A", "i",
//! "I", or digits for anything else.
enum class ListNumbering { Decimal, LowerAlpha, UpperAlpha, LowerRoman, UpperRoman };
ListNumbering list_numbering(const Block& list);
//! The number of an ordered list's first item: its `start`, 1 without one,
//! kept between 0 and 999999999 (what every output can number from).
std::int64_t list_start(const Block& list);
//! Item number `n` in `numbering` ("3", "c", "C", "iii", "III"); digits
//! where letters or numerals cannot write it (0, or past 3999 in numerals).
std::string list_number(ListNumbering numbering, std::int64_t n);

//! Whether a list's items are paragraphs apart (HTML "<li><p>"), as against
//! a tight list whose items hold their text directly.
bool list_is_loose(const Block& list);

//! The model's block kind for a stored node type name; `Other` when unknown.
BlockKind block_kind_from_name(std::string_view name);

//! Whether blocks of this kind hold inline content rather than child blocks.
bool holds_inlines(BlockKind kind);

//! The text of a block and everything in it, run together without separators.
std::string block_text(const Block& block);
//! The text of inline content run together; hard breaks contribute nothing.
std::string inline_text(const std::vector<Inline>& inlines);

}  // namespace olvane::doc
