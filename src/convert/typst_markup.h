#pragma once
//! Typst markup of a section's content, block by block of its document model,
//! whatever form it was stored in. The pictures met on the way are added to
//! the caller's image list.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert/layout_settings.h"
#include "convert/typst_source.h"
#include "doc/book.h"
#include "doc/document.h"
#include "result.h"

namespace olvane::convert {

//! What block conversion needs besides the block: the scene-break ornament,
//! whether chapters open on recto pages, and the document's image list.
struct MarkupContext {
    std::string scene_break_style = "asterisks";
    std::string scene_break_custom;
    bool recto_chapter_start = true;
    std::vector<TypstImage>* images = nullptr;  //!< appended to; must be set
    int quote_depth = 0;  //!< quotations open around the block being written
    //! The book's language and body family: a passage in another language
    //! (`passage_language`) is set in that language and its faces.
    std::string language = "en";
    std::string font_family = "Crimson Pro";
    //! Between blocks of the running text, room that stretches (`fr`), so a
    //! full page's last line stands at the foot of the text block whatever
    //! spaces and blocks the page holds (the book preamble's `body-space`
    //! and `body-pitch`). Only at the top level of a page's flow.
    bool fill_pages = false;
    //! Whether that room is set at all: only where paragraphs stand apart
    //! (paragraph spacing). Without it, pages are filled line by line.
    bool stretch = false;
    bool after_paragraph = false;  //!< the block written last is a paragraph of the running text
    bool after_block = false;      //!< the block written last is a block of the running text
    int paragraphs = 0;            //!< paragraphs of the running text set so far (they are numbered)
    //! Paragraphs that stretch were set since the last page break: the page
    //! they end on needs `kPageEndFill` before the next break.
    bool stretched = false;

    //! `kPageEndFill` where the page being set needs it, once.
    std::string page_end_fill();

    static MarkupContext from(const BookLayoutSettings& settings, std::vector<TypstImage>& images);
};

//! Before a page break where paragraphs stretch (`fill_pages`): the rest of
//! the page's room goes here, so a chapter's last page keeps its spaces.
inline constexpr std::string_view kPageEndFill = "#v(1000000fr, weak: true)\n";

//! Quotations deeper than this are set at this depth.
inline constexpr int kMaxQuoteDepth = 8;

//! The chapter-opening marker the page rules query: openers carry no running
//! head and no page number.
inline constexpr std::string_view kChapterStartLabel = "<chapter-start>";

//! A section as markup.
std::string section_to_typst(const doc::Section& section, MarkupContext& ctx);

//! Appends the markup of a section written under a chapter title already set:
//! a heading that opens the chapter at the document's top is left out.
void render_section_typst(const doc::Section& section, MarkupContext& ctx, std::string& out);

//! Stored content read as the book reads it (`doc::read_section`), as markup;
//! fails only on JSON nested too deeply.
Result<std::string> content_to_typst_inner(std::string_view content, MarkupContext& ctx);

//! `render_section_typst` of stored content; "null" and blank content append
//! nothing. On failure nothing is appended.
Status render_node_content_typst(std::string_view content, MarkupContext& ctx, std::string& out);

//! The markup of a parsed editor document (a root without `content` gives none).
Result<std::string> value_to_typst_markup(const nlohmann::json& doc, MarkupContext& ctx);

//! The markup of a document model by the editor document rules.
std::string document_to_typst(const doc::Document& document, MarkupContext& ctx);
//! Appends one block.
void convert_block(const doc::Block& block, std::string& out, MarkupContext& ctx);
//! Appends the inline content of a block. On a single line (headings, list
//! items) hard breaks stay on the line.
void convert_inline_content(const std::vector<doc::Inline>& inlines, std::string& out, bool single_line = false);

//! The chapter opening: recto (or plain) weak page break, the opener marker,
//! the drop, the level-1 heading `title_markup` and the space below it.
std::string chapter_opening_markup(std::string_view title_markup, bool recto, std::string_view drop = "2in");

}  // namespace olvane::convert
