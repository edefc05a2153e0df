#pragma once
//! A Word document held in memory: paragraphs and runs, styles, numbering,
//! headers, footers and section properties. The DOCX writers build it; the
//! package builder (docx_package.h) turns it into the ZIP parts. Lengths are
//! twips (1/1440 inch), font sizes half-points.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace olvane::convert::docx {

struct Run {
    enum class Kind {
        Text,           //!< `text`; line feeds and tabs become breaks and tabs when written
        LineBreak,      //!< a break of type "textWrapping"
        PageBreak,      //!< a break of type "page"
        FieldBegin,     //!< fldChar "begin"
        FieldInstruction,  //!< instrText holding `text`
        FieldSeparate,  //!< fldChar "separate"
        FieldEnd,       //!< fldChar "end"
    };
    Kind kind = Kind::Text;
    std::string text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool highlight = false;  //!< yellow marker
    std::optional<std::string> style;  //!< run style id
    std::optional<std::string> font;   //!< one family for ascii, hAnsi and cs
    std::optional<std::uint64_t> size;  //!< half-points
    std::optional<std::string> color;   //!< six hex digits
};

struct Numbering {
    std::uint32_t num_id = 0;
    std::uint32_t level = 0;
};

struct SectionProperties {
    std::uint32_t page_width = 0;
    std::uint32_t page_height = 0;
    std::int32_t margin_top = 0;
    std::int32_t margin_left = 0;
    std::int32_t margin_bottom = 0;
    std::int32_t margin_right = 0;
    std::int32_t margin_header = 720;
    std::int32_t margin_footer = 720;
    std::int32_t gutter = 0;
    std::optional<std::string> type;  //!< "oddPage", …; none: the word processor's default
    bool title_page = false;          //!< a distinct first page
    std::optional<std::uint32_t> page_number_start;
    std::optional<std::string> page_number_format;  //!< "lowerRoman", …; none: decimal
    //! Whether the section names the document's headers and footers (a section
    //! without references would show none of its own in some word processors).
    bool header_footer_references = false;
    //! Headers of the section's own that take the place of the document's of
    //! the same type ("default", "even"): indexes into `Document::own_headers`.
    std::vector<std::pair<std::string, std::size_t>> own_headers;
};

struct Paragraph {
    std::optional<std::string> style;
    std::optional<std::string> justification;  //!< "left", "center", "right", "both"
    std::optional<std::int32_t> indent_left;
    std::optional<std::int32_t> indent_first_line;
    std::optional<std::int32_t> line_spacing;  //!< `w:line`, 240 = single
    std::optional<std::uint32_t> outline_level;
    std::optional<Numbering> numbering;
    bool page_break_before = false;
    bool mark_italic = false;  //!< italic paragraph-mark run properties
    std::optional<SectionProperties> section;  //!< this paragraph ends a section
    std::vector<Run> runs;
};

struct Style {
    std::string id;
    std::string name;
    bool character = false;  //!< a character style (`w:rStyle`); otherwise a paragraph style
    std::optional<std::string> font;
    std::optional<std::uint64_t> size;  //!< half-points
    bool bold = false;
    bool italic = false;
    bool keep_next = false;  //!< kept on the page of the paragraph after it
    bool no_hyphenation = false;  //!< `w:suppressAutoHyphens`
    bool is_default = false;  //!< the style of paragraphs that name none
    std::optional<std::string> based_on;
    std::optional<std::string> next;  //!< the style of the paragraph typed after it
    std::optional<std::string> justification;
    std::optional<std::int32_t> space_before;  //!< twips
    std::optional<std::int32_t> space_after;
    std::optional<std::int32_t> line_spacing;  //!< `w:line`, 240 = single
    std::optional<std::int32_t> indent_left;
    std::optional<std::int32_t> indent_right;
    std::optional<std::int32_t> indent_first_line;
    std::optional<std::uint32_t> outline_level;
};

//! One list level of an abstract numbering definition.
struct NumberingLevel {
    std::string format;  //!< "bullet", "decimal", "lowerLetter", "upperLetter", "lowerRoman", "upperRoman"
    std::string text;    //!< "•", "%1."
    std::int32_t indent_left = 720;
    std::int32_t hanging = 360;
};

struct AbstractNumbering {
    std::uint32_t id = 0;
    std::vector<NumberingLevel> levels;  //!< level 0 first
};

//! A numbering instance; `restart` makes its count begin anew: at `start`
//! on its first level, at 1 on the others.
struct NumberingInstance {
    std::uint32_t id = 0;
    std::uint32_t abstract_id = 0;
    bool restart = false;
    std::uint32_t start = 1;
};

struct HeaderFooter {
    std::vector<Paragraph> paragraphs;
};

//! The package's core properties.
struct CoreProperties {
    std::string title;
    std::string creator;
    std::string language;  //!< empty: none
};

struct Document {
    std::optional<CoreProperties> core;  //!< none: no core properties part
    //! Added to the level of every heading of the content, so the headings of
    //! a chapter in a book with parts rank below the parts.
    int heading_shift = 0;
    std::vector<AbstractNumbering> abstract_numberings;
    std::vector<NumberingInstance> numbering_instances;
    std::optional<std::string> default_font;  //!< document default run font
    std::optional<std::string> default_language;  //!< document default w:lang, e.g. "fr-FR"
    bool mirror_margins = false;                  //!< left and right margins are inside and outside
    std::string scene_break = "* * *";            //!< the centred ornament a horizontal rule becomes
    std::optional<std::size_t> last_scene_break;  //!< index in `body` of the last ornament written
    std::vector<Style> styles;
    std::vector<Paragraph> body;
    SectionProperties section;  //!< the final section of the body

    std::optional<HeaderFooter> header_default;
    std::optional<HeaderFooter> header_even;
    std::optional<HeaderFooter> header_first;
    std::optional<HeaderFooter> footer_default;
    std::optional<HeaderFooter> footer_even;
    std::optional<HeaderFooter> footer_first;
    bool even_and_odd_headers = false;
    //! Asks the word processor to update the fields (the contents) when it opens the file.
    bool update_fields = false;
    //! Headers that single sections name instead of the document's.
    std::vector<HeaderFooter> own_headers;
};

}  // namespace olvane::convert::docx
