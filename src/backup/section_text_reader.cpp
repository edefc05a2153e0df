// The reader of a folder backup's section files: CommonMark (md4c) read
// straight into the model, with what the backup's writer adds to it — the
// HTML of underline, of marks a delimiter cannot hold and of breaks, the
// list around a list numbered by letters, the page break, the comment that
// keeps two blocks apart, and character references for blanks and line
// feeds. Files of earlier versions hold a subset of this and read as they did.
#include <libxml/HTMLparser.h>
#include <md4c.h>

#include <cstring>

#include "backup/section_runs.h"
#include "backup/section_text.h"
#include "doc/html_reader.h"
#include "utils/text.h"
#include "utils/white_space.h"

namespace olvane::backup {

namespace {

// A line indented by four blanks stays paragraph text, since indented code is off. The underline
// extension is not enabled either, so "_x_" reads as emphasis and underline comes in as the HTML
// elements "u" and "ins".
constexpr unsigned kParserFlags = MD_FLAG_NOINDENTEDCODEBLOCKS | MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH;

// The character of a reference ("&amp;", "&#233;", "&#xE9;"); a name HTML
// does not know stays as written.
std::string decode_entity(std::string_view e) {
    std::string out;
    // The shortest numeric reference is four characters long, as in "&#1;"; anything shorter goes
    // on to the name lookup.
    if (e.size() > 3 && e[1] == '#') {
        const bool hex = e[2] == 'x' || e[2] == 'X';
        char32_t c = 0;
        // The last character is the semicolon, so the loop stops before it. For "&#xE9;" the
        // digits give 14, then 14 * 16 + 9 = 233.
        for (std::size_t i = hex ? 3 : 2; i + 1 < e.size(); ++i) {
            const int digit = hex ? utils::hex_value(e[i]) : (e[i] >= '0' && e[i] <= '9' ? e[i] - '0' : -1);
            if (digit < 0) return std::string(e);
            c = c * (hex ? 16 : 10) + static_cast<char32_t>(digit);
            // Once past the last code point the value is pinned just above it, so a long row of
            // digits cannot wrap around in 32 bits and come out as a valid character.
            if (c > 0x10FFFF) c = 0x110000;
        }
        // Zero, surrogates and values above the Unicode range have no UTF-8 form that could be
        // stored, so they become the replacement character U+FFFD.
        if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        utils::append_utf8(out, c);
        return out;
    }
    // The name goes without its ampersand and semicolon ("&amp;" is looked up as "amp"), copied
    // because the lookup needs a terminated string.
    const std::string name(e.substr(1, e.size() - 2));
    if (const htmlEntityDesc* d = htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str()))) {
        utils::append_utf8(out, static_cast<char32_t>(d->value));
        return out;
    }
    return std::string(e);
}

// Joins the pieces md4c splits an attribute into. The offsets hold one entry more than the types,
// and that last one equals the size, which ends the loop: "a&amp;b" has the offsets 0, 1, 6, 7 and
// yields "a&b". An attribute with no text gives the empty string.
std::string attribute_text(const MD_ATTRIBUTE& a) {
    std::string out;
    if (!a.text) return out;
    for (int i = 0; a.substr_offsets[i] < a.size; ++i) {
        std::string_view part(a.text + a.substr_offsets[i], a.substr_offsets[i + 1] - a.substr_offsets[i]);
        if (a.substr_types[i] == MD_TEXT_ENTITY) out += decode_entity(part);
        else if (a.substr_types[i] == MD_TEXT_NULLCHAR) utils::append_utf8(out, 0xFFFD);
        else out += part;
    }
    return out;
}

// Character references of an attribute value decoded.
std::string decode_references(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            const std::size_t semi = s.find(';', i);
            // A semicolon 40 or more characters away is not taken as the end of a reference; the
            // ampersand is then plain text.
            if (semi != std::string_view::npos && semi - i < 40) {
                const std::string_view ref = s.substr(i, semi - i + 1);
                const std::string decoded = decode_entity(ref);
                // An unknown reference comes back unchanged, so only its ampersand is copied and
                // the scan goes on right behind it. In "a&b&amp;" the first try is "&b&amp;",
                // which fails, and the second finds "&amp;", giving "a&b&".
                if (decoded != ref) {
                    out += decoded;
                    i = semi;
                    continue;
                }
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// The value of `name="…"` in one tag, decoded; none when the tag has none.
std::optional<std::string> tag_attribute(std::string_view tag, std::string_view name) {
    // The blank in front keeps a longer name from matching: asked for "href", a tag with
    // data-href="x" href="y" answers "y". Only double-quoted values directly after the equals sign
    // are found, and the case of the name counts.
    const std::string key = " " + std::string(name) + "=\"";
    const std::size_t at = tag.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t begin = at + key.size();
    const std::size_t end = tag.find('"', begin);
    if (end == std::string_view::npos) return std::nullopt;
    // The value ends at the first double quote, so a quote inside it has to be written as a
    // reference, which is decoded only after the cut.
    return decode_references(tag.substr(begin, end - begin));
}

// The element name in lower case, for opening and closing tags alike: "</B>" gives "b". It ends at
// the first character that is no letter or digit, so "<br/>" gives "br".
std::string tag_name(std::string_view tag) {
    std::size_t i = tag.starts_with("</") ? 2 : 1;
    std::size_t j = i;
    while (j < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[j])))) ++j;
    return utils::lower_ascii(tag.substr(i, j - i));
}

// Takes one short div whose text, in any case, names a break property or the page-break attribute,
// such as a div styled "break-after: page". Longer ones, and HTML that does not begin and end as a
// div, go on to the general HTML reader.
bool is_page_break(std::string_view html) {
    if (html.size() > 200 || !html.starts_with("<div") || !html.ends_with("</div>")) return false;
    const std::string lower = utils::lower_ascii(html);
    return lower.find("break-after") != std::string::npos || lower.find("break-before") != std::string::npos ||
           lower.find("data-page-break") != std::string::npos;
}

// Only comments, or nothing.
bool only_comments(std::string_view html) {
    for (;;) {
        html = utils::trim_white_space(html);
        if (html.empty()) return true;
        if (!html.starts_with("<!--")) return false;
        // The search starts behind the opening "<!--", so its own dashes cannot count as the end.
        // A comment that is never closed makes the answer false, and the block is then handled as
        // other HTML.
        const std::size_t end = html.find("-->", 4);
        if (end == std::string_view::npos) return false;
        html.remove_prefix(end + 3);
    }
}

doc::Mark simple_mark(doc::MarkKind kind, const char* name) {
    doc::Mark m;
    m.kind = kind;
    m.type_name = name;
    return m;
}

// Builds the document from md4c's callbacks. Entering a block pushes it on the stack and leaving
// it moves it into its parent's children, while spans and inline tags only change the mark state
// that the next text is stamped with. An object serves one run, as the stack and the counters are
// not reset.
class Reader {
public:
    doc::Document run(std::string_view text) {
        // The root is never handed out; it gives every outermost block a parent to be moved into,
        // and its children become the document.
        doc::Block root;
        root.kind = doc::BlockKind::Other;
        stack_.push_back(std::move(root));
        MD_PARSER parser{};
        parser.flags = kParserFlags;
        // md4c takes plain function pointers, so the lambdas capture nothing and get the reader
        // back through the user data pointer.
        parser.enter_block = [](MD_BLOCKTYPE t, void* d, void* u) { return static_cast<Reader*>(u)->enter_block(t, d); };
        parser.leave_block = [](MD_BLOCKTYPE t, void* d, void* u) { return static_cast<Reader*>(u)->leave_block(t, d); };
        parser.enter_span = [](MD_SPANTYPE t, void* d, void* u) { return static_cast<Reader*>(u)->enter_span(t, d); };
        parser.leave_span = [](MD_SPANTYPE t, void* d, void* u) { return static_cast<Reader*>(u)->leave_span(t, d); };
        parser.text = [](MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* u) {
            return static_cast<Reader*>(u)->text(t, std::string_view(s, n));
        };
        md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, this);
        // Whatever is still open when the parser returns is folded into its parent, innermost
        // first, so text gathered so far reaches the document.
        close_implicit();
        while (stack_.size() > 1) pop();
        doc::Document d;
        d.blocks = std::move(stack_.front().children);
        return d;
    }

private:
    std::vector<doc::Block> stack_;  // the open blocks, innermost last; the root first
    std::vector<bool> tight_;        // per open list: whether it is tight
    bool implicit_ = false;          // the innermost block is a paragraph the parser did not report
    // While set, text is collected raw in html_ and goes into no block until the HTML block ends.
    bool in_html_ = false;
    std::string html_;
    std::string list_type_;  // the numbering style of the list that follows
    // Counters, not flags, because Markdown and HTML can set the same mark inside one another: the
    // inner end must not switch off the outer mark.
    int bold_ = 0, italic_ = 0, strike_ = 0, underline_ = 0, code_ = 0;
    // The addresses of the open links, innermost last; text takes the last one.
    std::vector<std::string> links_;
    // Above zero inside a picture's description, where text goes to image_alt_ and spans set no
    // marks.
    int image_depth_ = 0;
    doc::Block image_;
    std::string image_alt_;
    std::vector<std::size_t> continued_;  // stack places of paragraphs cut by a picture
    // Whether the paragraph opened with the old page-break line as one piece (not escaped).
    enum class Marker { None, Open, Seen } marker_ = Marker::None;

    // The reference holds only until the next push or pop, since the blocks live by value in the
    // vector.
    doc::Block& top() { return stack_.back(); }

    void push(doc::Block b) { stack_.push_back(std::move(b)); }

    // Needs an open block above the root. The block is moved out before the stack shrinks, because
    // its parent is the new top.
    void pop() {
        doc::Block b = std::move(stack_.back());
        stack_.pop_back();
        stack_.back().children.push_back(std::move(b));
    }

    // Ends the paragraph that inline_target opened on its own. md4c reports neither its start nor
    // its end, so each block entered or left calls this first: in "- a" with a nested "- b", the
    // text "a" is closed before the inner list opens and both end up as children of the item.
    void close_implicit() {
        if (!implicit_) return;
        implicit_ = false;
        // Left empty when a picture was the last thing in the item; it is then dropped, so no
        // blank paragraph appears.
        if (top().inlines.empty()) stack_.pop_back();
        else pop();
    }

    static doc::Block block_of(doc::BlockKind kind, const char* type, std::string tag) {
        doc::Block b;
        b.kind = kind;
        b.type_name = type;
        b.source_tag = std::move(tag);
        return b;
    }

    // Only the innermost list counts, so a loose list inside a tight one is loose.
    bool in_tight_list() const { return !tight_.empty() && tight_.back(); }

    int enter_block(MD_BLOCKTYPE type, void* detail) {
        close_implicit();
        // Taken out on every block entered, so a numbering style reaches only the block directly
        // after its tag. With a paragraph in between it is gone, and a later list is numbered as
        // usual.
        const std::string list_type = std::exchange(list_type_, std::string());
        switch (type) {
            case MD_BLOCK_DOC: break;
            case MD_BLOCK_QUOTE: push(block_of(doc::BlockKind::Blockquote, "blockquote", "blockquote")); break;
            case MD_BLOCK_UL:
                tight_.push_back(static_cast<MD_BLOCK_UL_DETAIL*>(detail)->is_tight != 0);
                push(block_of(doc::BlockKind::BulletList, "bulletList", "ul"));
                break;
            case MD_BLOCK_OL: {
                const auto* d = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
                tight_.push_back(d->is_tight != 0);
                doc::Block b = block_of(doc::BlockKind::OrderedList, "orderedList", "ol");
                // A start is kept only when it differs from 1: a list opening with "3." stores 3,
                // one opening with "1." stores none.
                if (d->start != 1) b.start = static_cast<std::int64_t>(d->start);
                if (!list_type.empty()) b.list_type = list_type;
                push(std::move(b));
                break;
            }
            case MD_BLOCK_LI: push(block_of(doc::BlockKind::ListItem, "listItem", "li")); break;
            case MD_BLOCK_HR: push(block_of(doc::BlockKind::HorizontalRule, "horizontalRule", "hr")); break;
            case MD_BLOCK_H: {
                const unsigned level = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
                doc::Block b = block_of(doc::BlockKind::Heading, "heading", "h" + std::to_string(level));
                b.level = level;
                push(std::move(b));
                break;
            }
            case MD_BLOCK_CODE: {
                doc::Block b = block_of(doc::BlockKind::CodeBlock, "codeBlock", "pre");
                const std::string lang = attribute_text(static_cast<MD_BLOCK_CODE_DETAIL*>(detail)->lang);
                if (!lang.empty()) b.language = lang;
                push(std::move(b));
                break;
            }
            case MD_BLOCK_HTML:
                // No block is pushed here, as one piece of HTML may give none, one or several
                // blocks; html_block decides when it ends.
                in_html_ = true;
                html_.clear();
                break;
            case MD_BLOCK_P:
                marker_ = Marker::Open;
                // The list test alone is not enough: a paragraph in a quote within a tight list
                // stands under the quote and keeps "p".
                push(block_of(doc::BlockKind::Paragraph, "paragraph", in_tight_list() && top().kind == doc::BlockKind::ListItem ? "li" : "p"));
                break;
            // The table and its rows are never pushed, so the cells become paragraphs of whatever
            // block the table stands in.
            case MD_BLOCK_TH:
            case MD_BLOCK_TD: push(block_of(doc::BlockKind::Paragraph, "paragraph", "p")); break;
            default: break;  // the table's own rows and parts
        }
        // md4c stops parsing on a nonzero answer, so the handlers all answer 0.
        return 0;
    }

    int leave_block(MD_BLOCKTYPE type, void*) {
        // Has to come before the pops below, or they would take the implicit paragraph for the
        // block that is ending.
        close_implicit();
        switch (type) {
            case MD_BLOCK_DOC: break;
            case MD_BLOCK_UL:
            case MD_BLOCK_OL:
                if (!tight_.empty()) tight_.pop_back();
                pop();
                break;
            case MD_BLOCK_HTML: {
                in_html_ = false;
                html_block(html_);
                break;
            }
            case MD_BLOCK_TH:
            case MD_BLOCK_TD:
                // A table is read as a paragraph per cell that holds text.
                if (top().inlines.empty()) stack_.pop_back();
                else pop();
                break;
            case MD_BLOCK_QUOTE:
            case MD_BLOCK_LI:
            case MD_BLOCK_HR:
            case MD_BLOCK_H:
            case MD_BLOCK_CODE:
            case MD_BLOCK_P:
                // Earlier versions wrote a page break as this line; typed, its backslash is escaped.
                if (type == MD_BLOCK_P && marker_ == Marker::Seen && top().inlines.size() == 1 &&
                    top().inlines.front().text == "\\pagebreak" && top().inlines.front().marks.empty()) {
                    // The paragraph is thrown away and the break takes its place in the parent. An
                    // escaped backslash reaches text() as a piece of its own, so typed words never
                    // set the marker to Seen and remain text.
                    stack_.pop_back();
                    top().children.push_back(block_of(doc::BlockKind::PageBreak, "pageBreak", "div"));
                    break;
                }
                // The rest of a paragraph after its picture, when nothing followed it.
                if (!continued_.empty() && continued_.back() == stack_.size() - 1) {
                    continued_.pop_back();
                    if (top().inlines.empty()) {
                        stack_.pop_back();
                        break;
                    }
                }
                pop();
                break;
            default: break;
        }
        return 0;
    }

    void html_block(const std::string& raw) {
        const std::string_view html = utils::trim_white_space(raw);
        // Such a comment has already done its work by separating two Markdown blocks, and leaves
        // nothing in the document.
        if (only_comments(html)) return;
        if (is_page_break(html)) {
            top().children.push_back(block_of(doc::BlockKind::PageBreak, "pageBreak", "div"));
            return;
        }
        for (const char* type : {"a", "A", "i", "I"})
            if (html == std::string("<ol type=\"") + type + "\">") {
                // Kept for the next block entered. The tag stands in an HTML block of its own, and
                // the list after it is ordinary Markdown that picks the style up in enter_block.
                list_type_ = type;
                return;
            }
        // The closing half of that pair; the Markdown list has ended by itself, so there is
        // nothing to close.
        if (html == "</ol>") return;
        // Any other HTML is the section's HTML.
        for (doc::Block& b : doc::read_html(html).blocks) top().children.push_back(std::move(b));
    }

    // The marks of the text that comes next, in a fixed order, so that append_text can compare two
    // sets place by place. Code stands alone: bold code yields just the code mark.
    std::vector<doc::Mark> marks() const {
        if (code_ > 0) return {simple_mark(doc::MarkKind::Code, "code")};
        std::vector<doc::Mark> out;
        if (underline_ > 0) out.push_back(simple_mark(doc::MarkKind::Underline, "underline"));
        if (strike_ > 0) out.push_back(simple_mark(doc::MarkKind::Strike, "strike"));
        if (italic_ > 0) out.push_back(simple_mark(doc::MarkKind::Italic, "italic"));
        if (bold_ > 0) out.push_back(simple_mark(doc::MarkKind::Bold, "bold"));
        if (!links_.empty()) {
            doc::Mark link = simple_mark(doc::MarkKind::Link, "link");
            link.href = links_.back();
            out.push_back(std::move(link));
        }
        return out;
    }

    // The block inline content goes to: the open paragraph, heading or code,
    // else a paragraph opened for it (the text of a tight list's item).
    doc::Block& inline_target() {
        // Text can arrive with a list item on top, because md4c reports no paragraph in a tight
        // list. The one opened here is flagged so that close_implicit ends it.
        const doc::BlockKind k = top().kind;
        if (k == doc::BlockKind::Paragraph || k == doc::BlockKind::Heading || k == doc::BlockKind::CodeBlock) return top();
        push(block_of(doc::BlockKind::Paragraph, "paragraph", k == doc::BlockKind::ListItem ? "li" : "p"));
        implicit_ = true;
        return top();
    }

    // md4c hands text over in pieces, so a piece with the same marks as the last inline is joined
    // to it: "a&amp;b" comes in three calls and is stored as the one text "a&b".
    void append_text(std::string_view s) {
        if (s.empty()) return;
        if (image_depth_ > 0) {
            image_alt_ += s;
            return;
        }
        doc::Block& b = inline_target();
        std::vector<doc::Mark> m = marks();
        if (!b.inlines.empty() && b.inlines.back().kind == doc::InlineKind::Text) {
            const auto& last = b.inlines.back().marks;
            // The sizes are compared first, which also keeps the index below within both lists.
            // The address counts too, so two neighbouring links to different places stay apart.
            bool same = last.size() == m.size();
            for (std::size_t i = 0; same && i < m.size(); ++i)
                same = last[i].kind == m[i].kind && last[i].href == m[i].href;
            if (same) {
                b.inlines.back().text += s;
                return;
            }
        }
        doc::Inline in;
        in.kind = doc::InlineKind::Text;
        in.type_name = "text";
        in.own_text = true;
        in.text = std::string(s);
        in.marks = std::move(m);
        b.inlines.push_back(std::move(in));
    }

    void hard_break() {
        if (image_depth_ > 0) {
            // A picture's description is plain text, so a line break in it becomes a blank.
            image_alt_ += ' ';
            return;
        }
        doc::Inline in;
        in.kind = doc::InlineKind::HardBreak;
        in.type_name = "hardBreak";
        inline_target().inlines.push_back(std::move(in));
    }

    int enter_span(MD_SPANTYPE type, void* detail) {
        // Inside a description just nested pictures are counted, to find the end of the outer one;
        // other spans leave their words without marks.
        if (image_depth_ > 0) {
            if (type == MD_SPAN_IMG) ++image_depth_;
            return 0;
        }
        switch (type) {
            case MD_SPAN_EM: ++italic_; break;
            case MD_SPAN_STRONG: ++bold_; break;
            case MD_SPAN_CODE: ++code_; break;
            case MD_SPAN_DEL: ++strike_; break;
            case MD_SPAN_U: ++underline_; break;
            case MD_SPAN_A: links_.push_back(attribute_text(static_cast<MD_SPAN_A_DETAIL*>(detail)->href)); break;
            case MD_SPAN_IMG: {
                const auto* d = static_cast<MD_SPAN_IMG_DETAIL*>(detail);
                image_depth_ = 1;
                image_ = block_of(doc::BlockKind::Image, "image", "img");
                image_.image.src = attribute_text(d->src);
                if (d->title.text) image_.image.title = attribute_text(d->title);
                image_alt_.clear();
                break;
            }
            default: break;
        }
        return 0;
    }

    int leave_span(MD_SPANTYPE type, void*) {
        if (image_depth_ > 0) {
            // Ends the picture only when the outermost one closes. For a picture "b" within the
            // description of "a", the depth goes 1, 2, 1, 0; the address stays that of the outer
            // one and both descriptions run together in its alternative text.
            if (type != MD_SPAN_IMG || --image_depth_ > 0) return 0;
            image_.image.alt = image_alt_;
            place_image(std::move(image_));
            return 0;
        }
        switch (type) {
            case MD_SPAN_EM: --italic_; break;
            case MD_SPAN_STRONG: --bold_; break;
            case MD_SPAN_CODE: --code_; break;
            case MD_SPAN_DEL: --strike_; break;
            case MD_SPAN_U: --underline_; break;
            case MD_SPAN_A:
                // The list can be empty already, since a closing "a" tag inside the link text
                // removes the entry first.
                if (!links_.empty()) links_.pop_back();
                break;
            default: break;
        }
        return 0;
    }

    // A picture is a block of its own: the paragraph it stands in goes on after it.
    void place_image(doc::Block image) {
        // Directly in a list item no paragraph is open yet, so the picture simply becomes the
        // item's next child.
        const doc::BlockKind k = top().kind;
        if (k != doc::BlockKind::Paragraph && k != doc::BlockKind::Heading) {
            top().children.push_back(std::move(image));
            return;
        }
        // Copied before the pop, while the cut block is still on top. "# a", a picture and "b" on
        // one line give a heading "a", the picture and a heading "b" of the same level; marks
        // carry over, as they are kept outside the blocks.
        doc::Block rest = block_of(top().kind, top().type_name.c_str(), top().source_tag);
        rest.level = top().level;
        const bool was_implicit = implicit_;
        if (top().inlines.empty()) stack_.pop_back();
        else pop();
        top().children.push_back(std::move(image));
        push(std::move(rest));
        // What follows is the same paragraph to the parser; it is closed when it ends.
        implicit_ = was_implicit;
        // Notes where the rest stands, so that leave_block can drop it when it stays empty: a
        // paragraph holding nothing but one picture gives the picture alone.
        if (!implicit_) continued_.push_back(stack_.size() - 1);
    }

    void raw_inline(std::string_view tag) {
        // Comments, declarations and processing instructions within a line leave no text and
        // change no mark.
        if (tag.starts_with("<!") || tag.starts_with("<?")) return;
        const bool closing = tag.starts_with("</");
        const std::string name = tag_name(tag);
        const int step = closing ? -1 : 1;
        // Never below zero: after a stray closing tag, the next opening tag still switches its
        // mark on.
        auto counter = [&](int& c) { c = std::max(0, c + step); };
        if (name == "u" || name == "ins") counter(underline_);
        else if (name == "strong" || name == "b") counter(bold_);
        else if (name == "em" || name == "i") counter(italic_);
        else if (name == "s" || name == "del" || name == "strike") counter(strike_);
        else if (name == "code") counter(code_);
        else if (name == "br" && !closing) hard_break();
        else if (name == "a") {
            if (closing) {
                if (!links_.empty()) links_.pop_back();
            } else {
                // A tag without an address still adds an entry, the empty address, so that its
                // closing tag removes its own entry and not that of a link around it.
                links_.push_back(tag_attribute(tag, "href").value_or(""));
            }
        }
    }

    int text(MD_TEXTTYPE type, std::string_view s) {
        if (in_html_) {
            html_ += s;
            return 0;
        }
        // Only a first piece that is exactly the old page-break line gives Seen; any further
        // piece, even a line break, sets None again. The paragraph must therefore hold nothing
        // else.
        marker_ = marker_ == Marker::Open && type == MD_TEXT_NORMAL && s == "\\pagebreak" ? Marker::Seen : Marker::None;
        switch (type) {
            case MD_TEXT_NULLCHAR: {
                std::string r;
                utils::append_utf8(r, 0xFFFD);
                append_text(r);
                break;
            }
            case MD_TEXT_BR: hard_break(); break;
            // A line end inside a paragraph joins the two lines with a blank, whereas code keeps
            // its lines.
            case MD_TEXT_SOFTBR: append_text(top().kind == doc::BlockKind::CodeBlock ? "\n" : " "); break;
            case MD_TEXT_ENTITY: append_text(decode_entity(s)); break;
            case MD_TEXT_HTML:
                // Tags in a description are dropped, so they cannot change the marks of the text
                // after the picture.
                if (image_depth_ > 0) break;
                raw_inline(s);
                break;
            default: append_text(s); break;
        }
        return 0;
    }
};

}  // namespace

// A new reader for each call, so no mark or open block passes from one text to the next.
doc::Document read_section_markdown(std::string_view markdown) { return Reader().run(markdown); }

std::string runs_html(const std::vector<Run>& runs, std::string (*escape_text)(std::string_view),
                      std::string (*escape_attribute)(std::string_view)) {
    std::string out;
    for (const Run& r : runs) {
        if (r.hard_break) {
            out += "<br>";
            continue;
        }
        std::string open, close;
        // Each call opens inside the tags before it and puts its closing tag in front of theirs,
        // so the order of the calls is the nesting: a bold link gives a, strong, the text, then
        // the ends of strong and a.
        auto wrap = [&](const std::string& tag, const std::string& attrs = {}) {
            open += "<" + tag + attrs + ">";
            close = "</" + tag + ">" + close;
        };
        if (r.link) wrap("a", " href=\"" + escape_attribute(*r.link) + "\"");
        if (r.bold) wrap("strong");
        if (r.italic) wrap("em");
        if (r.strike) wrap("s");
        if (r.underline) wrap("u");
        if (r.code) wrap("code");
        out += open + escape_text(r.text) + close;
    }
    return out;
}

std::vector<Run> runs_of(const std::vector<doc::Inline>& inlines) {
    std::vector<Run> out;
    for (const doc::Inline& in : inlines) {
        if (in.kind == doc::InlineKind::HardBreak) {
            // A break carries no marks, so it looks the same whatever text it stood in.
            out.emplace_back().hard_break = true;
            continue;
        }
        // Inlines of other kinds, and empty texts, are passed over and do not keep their
        // neighbours from being joined.
        if (in.kind != doc::InlineKind::Text || in.text.empty()) continue;
        bool code = false, bold = false, italic = false, strike = false, underline = false;
        std::optional<std::string> link;
        for (const doc::Mark& m : in.marks) {
            if (m.kind == doc::MarkKind::Code) code = true;
            else if (m.kind == doc::MarkKind::Bold) bold = true;
            else if (m.kind == doc::MarkKind::Italic) italic = true;
            else if (m.kind == doc::MarkKind::Strike) strike = true;
            else if (m.kind == doc::MarkKind::Underline) underline = true;
            else if (m.kind == doc::MarkKind::Link && !link) link = m.href.value_or("");
        }
        Run r;
        r.text = in.text;
        r.code = code;
        // Marks stored beside code are left out, so code with bold and plain code compare as
        // equal.
        if (!code) {
            r.bold = bold;
            r.italic = italic;
            r.strike = strike;
            r.underline = underline;
            r.link = std::move(link);
        }
        // Joined only when all marks and the address agree. After a hard break a new run starts,
        // which keeps text out of the break's own run.
        if (!out.empty() && !out.back().hard_break && out.back().same_marks(r)) out.back().text += r.text;
        else out.push_back(std::move(r));
    }
    return out;
}

namespace {

std::vector<Run> single_block_runs(std::string_view markdown, doc::BlockKind kind) {
    const doc::Document d = read_section_markdown(markdown);
    // Exactly one block of the kind asked for, with no children, counts. A paragraph with a
    // picture in it reads as more than one block, or as a picture alone, and so gives no runs.
    if (d.blocks.size() != 1 || d.blocks.front().kind != kind || !d.blocks.front().children.empty()) return {};
    return runs_of(d.blocks.front().inlines);
}

}  // namespace

std::vector<Run> paragraph_runs(std::string_view markdown) { return single_block_runs(markdown, doc::BlockKind::Paragraph); }
std::vector<Run> heading_runs(std::string_view markdown) { return single_block_runs(markdown, doc::BlockKind::Heading); }

}  // namespace olvane::backup
