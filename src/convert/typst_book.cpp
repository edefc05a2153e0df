#include "convert/typst_book.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "convert/fonts.h"
#include "convert/generated_texts.h"
#include "convert/typst_escape.h"
#include "convert/typst_markup.h"
#include "convert/typst_units.h"
#include "doc/json_reader.h"
#include "utils/resources.h"
#include "utils/white_space.h"

namespace olvane::convert {

namespace {

using doc::BookNode;

constexpr std::string_view kBodyRule = "// ── Body: arabic page numbers, running headers ───────────────────────────────";

// Front-matter folio; none on a page a recto break left empty.
constexpr std::string_view kRomanFooter =
    "context {\n"
    "      if is-blank-page() { none } else { align(center)[#text(10pt)[#counter(page).display()]] }\n"
    "    }";

// A print service's PDF/X preflight refuses annotations: links, the
// contents' entries among them, are set as their text alone.
constexpr std::string_view kPrintLinks =
    "#show link: it => it.body\n"
    "#show outline.entry: it => it.indented(it.prefix(), it.inner())\n";

// Print services want the ink of heads and folios at least this far from the trim.
constexpr double kSafeInkPt = 18;
// About the height of a 9 pt running head with its rule, and of a 10 pt folio.
constexpr double kHeadPt = 14;
constexpr double kFolioPt = 11;

// Titles go into one-line markup (headings) and strings: line breaks become blanks.
std::string one_line(std::string_view title) { return typst_one_line(title); }

std::string markup_title(std::string_view title) { return escape_typst(one_line(title)); }
std::string string_title(std::string_view title) { return escape_typst_string(one_line(title)); }

Status check_layout(const BookLayoutSettings& s) {
    for (double v : {s.trim_width, s.trim_height, s.margin_top, s.margin_bottom, s.margin_inside, s.margin_outside,
                     s.gutter, s.first_line_indent, s.chapter_drop})
        if (!std::isfinite(v)) return fail("Invalid page layout: every length must be a finite number");
    if (s.trim_width <= 0 || s.trim_height <= 0)
        return fail(fmt::format("Invalid page layout: the trim size must be greater than 0 (got {} x {} in)",
                                s.trim_width, s.trim_height));
    if (s.margin_top < 0 || s.margin_bottom < 0 || s.margin_inside < 0 || s.margin_outside < 0 ||
        s.margin_inside + s.gutter < 0)
        return fail("Invalid page layout: margins must not be negative");
    return {};
}

double leading_of(const BookLayoutSettings& s) {
    const double leading = s.settable_line_height() - 1;
    return leading > 0 ? leading : 0;
}

std::string heading_rule(const BookLayoutSettings& s, int size) {
    if (!s.heading_font) return fmt::format("#set text(size: {}pt, weight: \"bold\", hyphenate: false)", size);
    return fmt::format("#set text(font: {}, size: {}pt, weight: \"bold\", hyphenate: false)",
                       typst_font_list(*s.heading_font, s.language), size);
}

// The gap between a margin's inner edge and the head (or folio) in it, so its
// ink stays clear of the trim: the usual 30 % of the margin where that leaves
// room, never less than a few points from the text block.
std::string margin_gap(double margin_in, double ink_pt) {
    const double margin_pt = margin_in * 72;
    const double gap = std::max(4.0, std::min(margin_pt * 0.3, margin_pt - kSafeInkPt - ink_pt));
    return fixed_decimals(gap, 2);
}

// A language tag as Typst takes it: the language subtag, and the region when
// the tag has one ("pt-BR"). Anything unreadable counts as English.
std::pair<std::string, std::string> typst_language(std::string_view tag) {
    auto alpha = [](std::string_view t) {
        return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
    };
    const std::size_t dash = tag.find_first_of("-_");
    std::string lang(tag.substr(0, dash));
    if (!alpha(lang) || lang.size() < 2 || lang.size() > 3) return {"en", ""};
    for (char& c : lang) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string region;
    if (dash != std::string_view::npos) {
        std::string_view rest = tag.substr(dash + 1);
        rest = rest.substr(0, rest.find_first_of("-_"));
        if (rest.size() == 2 && alpha(rest)) {
            region = std::string(rest);
            for (char& c : region) c = char(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return {lang, region};
}

// The bottom margin that makes the text block hold a whole number of body
// lines, so the last line of every full page stands at its foot: the layout's
// margin and the height left over below the last line that fits. Rounded
// down, never losing the line.
double whole_lines_bottom_margin(const BookLayoutSettings& s) {
    const double leading = std::round(leading_of(s) * 10000) / 10000;  // as the preamble writes it
    const double pitch = s.font_size * (1 + leading), gap = s.font_size * leading;
    const double height = (s.trim_height - s.margin_top - s.margin_bottom) * 72;
    if (!(pitch > 0) || height < pitch - gap) return s.margin_bottom;
    const double lines = std::floor((height + gap) / pitch + 1e-9);
    const double rest = std::max(0.0, height - (lines * pitch - gap));
    return std::floor((s.margin_bottom + rest / 72) * 10000) / 10000;
}

// The body lines a full page's text block holds (see above).
int body_lines(const BookLayoutSettings& s) {
    const double leading = std::round(leading_of(s) * 10000) / 10000;
    const double pitch = s.font_size * (1 + leading), gap = s.font_size * leading;
    const double height = (s.trim_height - s.margin_top - s.margin_bottom) * 72;
    if (!(pitch > 0) || height < pitch - gap) return 0;
    return int(std::floor((height + gap) / pitch + 1e-9));
}

class BookWriter {
public:
    BookWriter(const std::string& title, const std::string& author, const BookLayoutSettings& s, bool chapter_mode)
        : s_(s), chapter_mode_(chapter_mode) {
        title_markup_ = markup_title(title);
        title_string_ = string_title(title);
        author_markup_ = markup_title(author);
        author_string_ = string_title(author);
        rule_ = s.header_rule ? "\n        #line(length: 100%, stroke: 0.4pt)" : "";
        recto_break_ = s.recto_chapter_start ? odd_break(true) : "#pagebreak(weak: true)";
        ctx_ = MarkupContext::from(s, images_);
    }

    Result<TypstSource> write(const doc::Book& book) {
        preamble();
        for (const BookNode& node : book.nodes) {
            Status st;
            if (node.zone == "front_matter") {
                st = front_matter(node);
            } else if (node.zone == "body" || node.zone == "back_matter") {
                if (!body_started_) body_preamble();
                body_started_ = true;
                st = body_node(node);
            } else {
                continue;
            }
            if (!st) return st.failure();
        }
        out_ += page_end();
        return TypstSource{std::move(out_), std::move(images_)};
    }

private:
    void preamble() {
        const double leading = leading_of(s_);
        // Between paragraphs the same gap as between lines, so indented prose
        // keeps one baseline grid; paragraph spacing adds to it.
        std::string spacing = fixed_decimals(leading, 4) + "em";
        if (s_.paragraph_spacing > 0) spacing += " + " + std::to_string(s_.paragraph_spacing) + "pt";
        const auto [lang, region] = typst_language(s_.language);
        const double margin_bottom = whole_lines_bottom_margin(s_);
        out_ += utils::fill_template(
            utils::required_resource("typst/book_preamble.typ"),
            {{"title", title_string_},
             {"authors", author_string_.empty() ? "" : "\"" + author_string_ + "\","},
             {"margin_top", fixed_decimals(s_.margin_top, 4)},
             {"heading_text_rule", heading_rule(s_, 22)},
             {"trim_width", fixed_decimals(s_.trim_width, 4)},
             {"trim_height", fixed_decimals(s_.trim_height, 4)},
             {"inside", fixed_decimals(s_.margin_inside + s_.gutter, 4)},
             {"margin_outside", fixed_decimals(s_.margin_outside, 4)},
             {"margin_bottom", fixed_decimals(margin_bottom, 4)},
             {"header_ascent", margin_gap(s_.margin_top, kHeadPt + s_.paragraph_spacing)},
             {"footer_descent", margin_gap(margin_bottom, kFolioPt)},
             {"roman_footer", std::string(kRomanFooter)},
             {"font_list", typst_font_list(s_.font_family, s_.language)},
             {"mono_font_list", typst_font_list("Courier New", s_.language)},
             {"font_size", std::to_string(s_.font_size)},
             {"lang", lang},
             {"region", region.empty() ? "" : ", region: \"" + region + "\""},
             {"first_line_indent", fixed_decimals(s_.first_line_indent, 3)},
             {"body_width", fixed_decimals(s_.trim_width - s_.margin_inside - s_.gutter - s_.margin_outside, 4)},
             {"leading", fixed_decimals(leading, 4)},
             {"spacing", spacing},
             {"pitch", fixed_decimals(s_.font_size * (1 + leading), 4)},
             {"gap", fixed_decimals(s_.font_size * leading, 4)},
             {"space", fixed_decimals(s_.font_size * leading + s_.paragraph_spacing, 4)},
             {"body_lines", std::to_string(body_lines(s_))},
             {"by_lines", s_.paragraph_spacing > 0 ? "false" : "true"},
             {"print_links", s_.for_print ? std::string(kPrintLinks) : std::string()}});
    }

    // A break to the next recto between the two marks the page rules read to
    // leave the verso it may insert blank.
    static std::string odd_break(bool weak) {
        return std::string("#metadata(none) <recto-end>\n") +
               (weak ? "#pagebreak(weak: true, to: \"odd\")" : "#pagebreak(to: \"odd\")") +
               "\n#metadata(none) <recto-start>";
    }

    // A page break that starts a page of its own; where nothing precedes it
    // must not leave a blank page.
    std::string fresh_page(bool odd) {
        if (odd) return page_end() + odd_break(!page_written_);
        return page_end() + (page_written_ ? "#pagebreak()" : "#pagebreak(weak: true)");
    }

    // Where paragraphs stretch, what comes before a page break takes the rest
    // of the page.
    std::string page_end() { return ctx_.page_end_fill(); }

    std::string header_wrapper(const std::string& inner) const {
        return "context {\n"
               "    if is-opener-page() or is-blank-page() {\n"
               "      none\n"
               "    } else {\n"
               "      " + inner + "\n"
               "    }\n"
               "  }";
    }

    std::string style_header() const {
        const std::string& style = s_.header_style;
        if (style == "none") return "none";
        const std::string look = style == "upcase" ? ", italic: false, caps: true" : "";
        const std::string chapter = "#align(center)[#head-line(chapter-title-st.get()" + look + ")]";
        // Inside the context block this is code: the markup goes in a content
        // block. A page under no title (the untitled text a book opens with)
        // has no head, not a rule over an empty one.
        const std::string titled = "chapter-title-st.get().trim() != \"\"";
        if (chapter_mode_) return "if " + titled + " [" + chapter + rule_ + "]";
        const std::string book = "#align(center)[#head-line(\"" + title_string_ + "\"" + look + ")]";
        return "let n = counter(page).get().first()\n"
               "      if calc.even(n) " + (utils::is_blank(title_string_) ? std::string("{ none }") : "[\n"
               "        " + book + rule_ + "\n"
               "      ]") + " else if " + titled + " [\n"
               "        " + chapter + rule_ + "\n"
               "      ]";
    }

    std::string outside_header() const {
        const std::string outside_title = chapter_mode_ ? "chapter-title-st.get()" : "\"" + title_string_ + "\"";
        return "context {\n"
               "    if is-opener-page() or is-blank-page() {\n"
               "      none\n"
               "    } else {\n"
               "      let n = counter(page).get().first()\n"
               "      if calc.odd(n) [\n"
               "        #grid(columns: (1fr, auto), column-gutter: 1em)[\n"
               "          #head-line(chapter-title-st.get())\n"
               "        ][\n"
               "          #text(9pt)[#counter(page).display()]\n"
               "        ]\n"
               "      ] else [\n"
               "        #grid(columns: (auto, 1fr), column-gutter: 1em)[\n"
               "          #text(9pt)[#counter(page).display()]\n"
               "        ][\n"
               "          #align(right)[#head-line(" + outside_title + ")]\n"
               "        ]\n"
               "      ]\n"
               "    }\n"
               "  }";
    }

    static std::string number_footer() {
        return "context {\n"
               "      if is-opener-page() or is-blank-page() {\n"
               "      none\n"
               "    } else {\n"
               "      align(center)[#text(10pt)[#counter(page).display()]]\n"
               "    }\n"
               "    }";
    }

    void body_preamble() {
        std::string header = "none", footer = "none";
        if (s_.numbering_position == "header-outside") {
            header = outside_header();
        } else if (s_.numbering_position != "none") {
            const std::string inner = style_header();
            header = inner == "none" ? "none" : header_wrapper(inner);
            footer = number_footer();
        }
        // The counter restarts on the first body page itself: after the recto
        // break and the page rule that starts it.
        out_ += "\n";
        out_ += kBodyRule;
        out_ += "\n" + page_end() + recto_break_ + "\n";
        out_ += "#set page(\n";
        out_ += "  numbering: \"1\",\n";
        out_ += "  header: " + header + ",\n";
        out_ += "  footer: " + footer + ",\n";
        out_ += ")\n";
        out_ += "#counter(page).update(1)\n\n";
        page_written_ = true;
    }

    Status append_markup(const std::optional<doc::Section>& content) {
        out_ += section_to_typst(*content, ctx_);
        return {};
    }

    Status front_matter(const BookNode& node) {
        const std::string subtype = node.subtype.value_or("section");
        // Only an ordinary page's running text stretches: the others stand in blocks of their own.
        ctx_.fill_pages = false;
        ctx_.after_paragraph = false;
        ctx_.after_block = false;
        const std::string node_title = markup_title(node.title);
        const bool has_content = node.content.has_value();
        if (subtype == "toc") {
            const int depth = s_.toc_depth == "chapters_sections" ? 2 : 1;
            out_ += fresh_page(true) + "\n";
            out_ += "#set page(footer: ";
            out_ += kRomanFooter;
            out_ += ")\n";
            // The page's own title; parts as the heads of their chapters; only
            // what follows the contents is listed.
            const std::string title =
                utils::is_blank(node.title) ? escape_typst(*front_matter_label("toc", s_.language)) : node_title;
            out_ += "#text(24pt, weight: \"bold\")[#ragged[" + title + "]]\n";
            out_ += "#v(0.5in)\n";
            out_ += "#show outline.entry: it => {\n";
            out_ += "  let label = it.element.at(\"label\", default: none)\n";
            out_ += "  if label == <part> { block(above: 1.2em, strong(it)) }\n";
            out_ += "  else if label == <in-part> { pad(left: 1.2em, it) }\n";
            out_ += "  else { it }\n";
            out_ += "}\n";
            const std::string end = "<contents-end-" + std::to_string(++contents_pages_) + ">";
            out_ += "#outline(title: none, depth: " + std::to_string(depth) +
                    ", target: heading.where(outlined: true).after(" + end + "))\n";
            out_ += "#metadata(none) " + end + "\n\n";
        } else if (subtype == "half_title") {
            out_ += "\n" + fresh_page(true) + "\n";
            out_ += "#set page(header: none, footer: none)\n";
            out_ += "#sunk(3in, align(center, ragged(text(24pt)[" + title_markup_ + "])))\n";
            out_ += "#pagebreak()\n";
            out_ += "// Verso blank\n";
        } else if (subtype == "title_page") {
            out_ += "\n" + fresh_page(true) + "\n";
            out_ += "#set page(header: none, footer: none)\n";
            out_ += "#sunk(2.5in, align(center)[#ragged[\n";
            out_ += "  #text(36pt, weight: \"bold\")[" + title_markup_ + "]\n";
            out_ += "  #v(0.4in)\n";
            out_ += "  #text(18pt)[" + author_markup_ + "]\n";
            out_ += "]])\n";
        } else if (subtype == "copyright") {
            out_ += fresh_page(false) + "\n";
            out_ += "#set page(header: none, footer: none)\n";
            out_ += "#copyright-page(5in)[\n";
            if (has_content) {
                if (auto st = append_markup(node.content); !st) return st;
            } else {
                out_ += "Copyright \\u{00A9} " + author_markup_ + "\\\n";
                out_ += std::string(all_rights_reserved(s_.language)) + "\n";
            }
            out_ += "]\n\n";
        } else if (subtype == "dedication") {
            out_ += fresh_page(true) + "\n";
            out_ += "#set page(header: none, footer: none)\n";
            if (has_content) {
                out_ += "#sunk(3in, align(center, ragged(text(14pt, style: \"italic\")[\n";
                if (auto st = append_markup(node.content); !st) return st;
                out_ += "])))\n";
            } else {
                out_ += "#sunk(3in, align(center, ragged(text(14pt, style: \"italic\")[" + node_title + "])))\n";
            }
            out_ += "\n";
        } else if (subtype == "epigraph") {
            out_ += fresh_page(true) + "\n";
            out_ += "#set page(header: none, footer: none)\n";
            if (has_content) {
                out_ += "#sunk(4in, align(right)[#ragged[#text(11pt, style: \"italic\")[\n";
                if (auto st = append_markup(node.content); !st) return st;
                out_ += "]]])\n\n";
            } else {
                out_ += "#v(4in)\n";
            }
        } else {
            out_ += fresh_page(true) + "\n";
            out_ += "= " + node_title + "\n";
            out_ += "#is-chapter-start.update(false)\n\n";
            ctx_.fill_pages = true;
            if (has_content)
                if (auto st = append_markup(node.content); !st) return st;
        }
        page_written_ = true;
        return {};
    }

    std::string in_part_label() const { return in_part_ ? " <in-part>" : ""; }

    Status body_node(const BookNode& node) {
        const std::string node_title = markup_title(node.title);
        const bool has_content = node.content.has_value();
        const bool picture_page = node.subtype && (*node.subtype == "page_break" || *node.subtype == "illustration");
        ctx_.fill_pages = !picture_page;
        // A node starts after its own title or break.
        ctx_.after_paragraph = false;
        ctx_.after_block = false;
        if (node.type == "part") {
            // The part's own text stands on its page, under its title.
            if (s_.structure == "chapter_section") {
                if (has_content) render_section_typst(*node.content, ctx_, out_);
                return {};
            }
            if (utils::is_blank(node.title)) {
                open_part_.reset();  // no head in the contents to stand under
                out_ += page_end() + odd_break(true) + "\n\n";
                if (has_content) render_section_typst(*node.content, ctx_, out_);
                return {};
            }
            // A page of the flow marked as an opener, so its verso, when the
            // next chapter needs one, is left blank like any other.
            out_ += "\n" + page_end() + odd_break(true) + "\n";
            out_ += "#metadata(\"chapter-start\") <chapter-start>\n";
            out_ += "#v(2.5in)\n";
            out_ += "#heading(level: 1)[" + node_title + "] <part>\n";
            open_part_ = node.id;
            if (has_content) {
                out_ += "#v(0.5in)\n\n";
                render_section_typst(*node.content, ctx_, out_);
                out_ += "\n";
            }
            out_ += page_end() + "#pagebreak(weak: true)\n";
            return {};
        }
        if (picture_page) {
            out_ += page_end() + "#pagebreak(weak: true)\n\n";
            if (!has_content) return {};
            const std::string markup = section_to_typst(*node.content, ctx_);
            if (*node.subtype == "page_break") out_ += markup;
            else out_ += "#align(center)[\n" + markup + "\n]\n\n";
            return {};
        }
        if (node.type == "section") {
            if (!utils::is_blank(node.title)) out_ += "\n== " + node_title + in_part_label() + "\n\n";
            if (node.content) render_section_typst(*node.content, ctx_, out_);
            return {};
        }
        in_part_ = open_part_ && doc::in_part(node, *open_part_);
        if (utils::is_blank(node.title)) {
            out_ += page_end() + "#pagebreak(weak: true)\n\n";
            if (has_content) return append_markup(node.content);
            return {};
        }
        out_ += "\n" + page_end() + recto_break_ + "\n";
        out_ += "#metadata(\"chapter-start\") <chapter-start>\n";
        out_ += "#is-chapter-start.update(true)\n";
        out_ += "#chapter-title-st.update(\"" + string_title(node.title) + "\")\n";
        out_ += "#v(" + fixed_decimals(s_.chapter_drop, 3) + "in)\n";
        out_ += "= " + node_title + in_part_label() + "\n";
        out_ += "#v(0.5in)\n";
        out_ += "#is-chapter-start.update(false)\n\n";
        if (node.content) render_section_typst(*node.content, ctx_, out_);
        return {};
    }

    const BookLayoutSettings& s_;
    bool chapter_mode_;
    std::string title_markup_, title_string_, author_markup_, author_string_, rule_, recto_break_;
    std::string out_;
    std::vector<TypstImage> images_;
    MarkupContext ctx_;
    bool body_started_ = false;
    bool page_written_ = false;  // some page content has been set already
    // The part whose chapters follow (its id), and whether the chapter being
    // set stands in it: the contents lists those under the part's head.
    std::optional<std::string> open_part_;
    bool in_part_ = false;
    int contents_pages_ = 0;
};

// A section on its own: its own preamble (one page style, its title in the
// running head), its title over its book's, then its text.
TypstSource single_document_source(const doc::Book& book_nodes, const std::string& section_title,
                                   const BookLayoutSettings& s) {
    TypstSource source;
    MarkupContext ctx = MarkupContext::from(s, source.images);
    std::string markup;
    for (const BookNode& node : book_nodes.nodes)
        markup += document_to_typst(node.content ? node.content->document : doc::Document{}, ctx);
    const std::string& book_title = s.frame.subtitle;

    const std::string book = markup_title(book_title);
    const std::string section = markup_title(section_title);
    const auto [lang, region] = typst_language(s.language);
    std::string& out = source.main;
    out += utils::fill_template(utils::required_resource("typst/section_preamble.typ"),
                                {{"title", string_title(section_title)},
                                 {"heading_text_rule", heading_rule(s, 24)},
                                 {"trim_width", fixed_decimals(s.trim_width, 4)},
                                 {"trim_height", fixed_decimals(s.trim_height, 4)},
                                 {"inside", fixed_decimals(s.margin_inside + s.gutter, 4)},
                                 {"margin_outside", fixed_decimals(s.margin_outside, 4)},
                                 {"margin_top", fixed_decimals(s.margin_top, 4)},
                                 {"margin_bottom", fixed_decimals(s.margin_bottom, 4)},
                                 {"header_ascent", margin_gap(s.margin_top, kHeadPt)},
                                 {"footer_descent", margin_gap(s.margin_bottom, kFolioPt)},
                                 {"book_title_string", string_title(book_title)},
                                 {"section_title_string", string_title(section_title)},
                                 {"font_list", typst_font_list(s.font_family, s.language)},
                                 {"mono_font_list", typst_font_list("Courier New", s.language)},
                                 {"font_size", std::to_string(s.font_size)},
                                 {"leading", fixed_decimals(leading_of(s), 4)},
                                 {"pitch", fixed_decimals(s.font_size * (1 + leading_of(s)), 4)},
                                 {"gap", fixed_decimals(s.font_size * leading_of(s), 4)},
                                 {"space", fixed_decimals(s.font_size * leading_of(s), 4)},
                                 {"lang", lang},
                                 {"region", region.empty() ? "" : ", region: \"" + region + "\""}});
    if (!utils::is_blank(section_title)) {
        out += "#metadata(\"chapter-start\") <chapter-start>\n";
        out += "#v(2in)\n";
        out += "= " + section + "\n";
        out += "#align(center)[\n";
        out += "  #v(0.2in)\n";
        out += "  #text(12pt, style: \"italic\", fill: gray)[" + book + "]\n";
        out += "]\n";
        out += "#v(0.5in)\n";
        out += "#is-chapter-start.update(false)\n";
    } else {
        out += "#is-chapter-start.update(false)\n";
    }
    out += "\n\n";
    out += markup;
    return source;
}

}  // namespace

Result<TypstSource> typst_book_source(const doc::Book& book, const std::string& title,
                                      const std::string& author, const BookLayoutSettings& settings,
                                      bool chapter_mode) {
    if (auto st = check_layout(settings); !st) return st.failure();
    if (settings.single_document()) return single_document_source(book, title, settings);
    BookWriter writer(title, author, settings, chapter_mode);
    return writer.write(book);
}

}  // namespace olvane::convert
