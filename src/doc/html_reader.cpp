/*
 * Turns an HTML fragment into the document model by one recursive walk over the element tree.
 * Block elements become blocks, other elements only change the set of marks, and text goes into
 * the paragraph open at that point, which is opened on demand. That paragraph is tracked in a
 * flow, one for each container being read; it has to be closed before a block is added after it
 * and at the end of the container, since white space is collapsed only then. Marks are copied on
 * the way down, so a change made by one element ends with it.
 */
#include "doc/html_reader.h"

#include <libxml/tree.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "doc/css.h"
#include "doc/html_dom.h"

namespace olvane::doc {

namespace {

// Elements nested deeper than this contribute their text only.
constexpr int kMaxElementDepth = 128;

using Decls = std::vector<std::pair<std::string, std::string>>;

std::string_view name_of(const xmlNode* n) { return element_name(n); }

std::optional<std::string> attr(const xmlNode* n, const char* key) { return attribute_of(n, key); }

bool has_attr(const xmlNode* n, const char* key) {
    return xmlHasProp(n, reinterpret_cast<const xmlChar*>(key)) != nullptr;
}

std::string node_text(const xmlNode* n) { return text_of(n); }

Decls style_of(const xmlNode* n) {
    auto s = attr(n, "style");
    return s ? parse_style(*s) : Decls{};
}

std::string lower(std::string_view s) { return lower_ascii(s); }

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (n == name) return true;
    return false;
}

// Decides the branch in `node`: a name listed here closes the open paragraph, while one left out
// is read as inline and only affects marks. Pictures are listed because the model holds them as
// blocks.
bool is_block_element(std::string_view name) {
    return one_of(name, {"p",       "h1",     "h2",      "h3",     "h4",       "h5",      "h6",     "blockquote",
                         "ul",      "ol",     "li",      "pre",    "hr",       "div",     "section", "article",
                         "header",  "footer", "main",    "nav",    "aside",    "figure",  "figcaption", "table",
                         "thead",   "tbody",  "tfoot",   "tr",     "td",       "th",      "caption", "dl",
                         "dt",      "dd",     "address", "details", "summary", "body",    "html",    "form",
                         "fieldset", "center", "img",    "menu",   "hgroup",   "legend"});
}

// An address the editor accepts as a link target: an allowed scheme, or none.
bool acceptable_href(std::string_view href) {
    // Blanks and control characters are dropped from this copy before the scheme is looked at, so
    // a scheme broken up by a line feed is still recognised.
    std::string s;
    for (char c : href)
        if (static_cast<unsigned char>(c) > 0x20 && c != 0x7f) s.push_back(c);
    if (s.empty()) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // A scheme starts with a letter, so "#note", "/page" and "?q=1" are relative addresses.
    if (!letter(s[0])) return true;
    std::size_t i = 0;
    while (i < s.size() && (letter(s[i]) || (s[i] >= '0' && s[i] <= '9') || s[i] == '+' || s[i] == '.' || s[i] == '-'))
        ++i;
    // Only a colon right after the scheme characters makes a scheme: "page.html" runs to the end
    // and "a/b:c" stops at the slash, so both pass as relative.
    if (i == s.size() || s[i] != ':') return true;
    const std::string scheme = lower(std::string_view(s).substr(0, i));
    return one_of(scheme, {"http", "https", "ftp", "ftps", "mailto", "tel", "callto", "sms", "cid", "xmpp"});
}

std::string unquote(std::string_view v) {
    std::string out;
    for (char c : v)
        if (c != '"' && c != '\'') out.push_back(c);
    return out;
}

// Marks in effect, outermost first; each kind at most once.
struct MarkSet {
    std::vector<Mark> marks;

    bool has(MarkKind k) const {
        for (const Mark& m : marks)
            if (m.kind == k) return true;
        return false;
    }
    void add(Mark m) {
        // A simple mark already in effect keeps its outer place. Text style, highlight and link
        // carry attributes, so the inner one replaces the outer one as a whole and becomes the
        // innermost.
        if (m.kind != MarkKind::TextStyle && m.kind != MarkKind::Highlight && m.kind != MarkKind::Link && has(m.kind))
            return;
        for (auto it = marks.begin(); it != marks.end(); ++it)
            if (it->kind == m.kind) {
                marks.erase(it);
                break;
            }
        marks.push_back(std::move(m));
    }
    void remove(MarkKind k) {
        std::erase_if(marks, [k](const Mark& m) { return m.kind == k; });
    }
    // Innermost first, as the model stores them; code excludes every other mark.
    std::vector<Mark> for_text() const {
        for (const Mark& m : marks)
            if (m.kind == MarkKind::Code) return {m};
        return {marks.rbegin(), marks.rend()};
    }
};

Mark simple(MarkKind k, const char* name) {
    Mark m;
    m.kind = k;
    m.type_name = name;
    return m;
}

// Changes `set` by the tag first and the style second, so the style can take back what the tag
// gave: a strong element with font-weight 400 ends up not bold. Such a removal also reaches marks
// inherited from outer elements.
void apply_element_marks(const xmlNode* n, std::string_view name, MarkSet& set) {
    const Decls style = style_of(n);
    const auto weight = style_value(style, "font-weight");
    const auto font_style = style_value(style, "font-style");
    const auto decoration = style_value(style, "text-decoration");

    if (name == "strong" || (name == "b" && (!weight || lower(*weight) != "normal"))) set.add(simple(MarkKind::Bold, "bold"));
    if (weight) {
        const std::string w = lower(*weight);
        auto numeric = parse_decimal(w);
        // 600 makes text bold and 300 removes it; a weight between 400 and 500, such as 450,
        // leaves the state as it is.
        if (w == "bold" || w == "bolder" || (numeric && *numeric >= 500)) set.add(simple(MarkKind::Bold, "bold"));
        else if (w == "normal" || (numeric && *numeric <= 400)) set.remove(MarkKind::Bold);
    }
    if (name == "em" || (name == "i" && (!font_style || lower(*font_style) != "normal")))
        set.add(simple(MarkKind::Italic, "italic"));
    if (font_style) {
        const std::string s = lower(*font_style);
        if (s == "italic") set.add(simple(MarkKind::Italic, "italic"));
        else if (s == "normal") set.remove(MarkKind::Italic);
    }
    // Underline and strike are only added here: text-decoration none on an inner element does not
    // take away what an outer one set.
    if (name == "u" || (decoration && lower(*decoration).find("underline") != std::string::npos))
        set.add(simple(MarkKind::Underline, "underline"));
    if (name == "s" || name == "del" || name == "strike" ||
        (decoration && lower(*decoration).find("line-through") != std::string::npos))
        set.add(simple(MarkKind::Strike, "strike"));
    if (name == "code") set.add(simple(MarkKind::Code, "code"));
    if (name == "a") {
        auto href = attr(n, "href");
        // With a missing, empty or refused address no mark is set, and the text inside is still
        // read, without a link.
        if (href && !href->empty() && acceptable_href(*href)) {
            Mark m = simple(MarkKind::Link, "link");
            m.href = href;
            m.target = attr(n, "target");
            m.rel = attr(n, "rel");
            m.link_class = attr(n, "class");
            m.title = attr(n, "title");
            set.add(std::move(m));
        }
    }
    if (name == "mark") {
        Mark m = simple(MarkKind::Highlight, "highlight");
        m.color = attr(n, "data-color");
        if (!m.color) m.color = style_value(style, "background-color");
        set.add(std::move(m));
    }
    if (name == "span" && !style.empty()) {
        Mark m = simple(MarkKind::TextStyle, "textStyle");
        m.font_family = style_value(style, "font-family");
        if (auto c = style_value(style, "color")) m.color = unquote(*c);
        if (auto size = style_value(style, "font-size")) m.font_size = font_size_from_css(*size);
        // A style without any of the three means nothing.
        if (m.font_family || m.color || m.font_size) set.add(std::move(m));
    }
}

void set_block_style(const xmlNode* n, Block& b) {
    const Decls style = style_of(n);
    if (auto align = style_value(style, "text-align")) {
        const std::string a = lower(*align);
        if (one_of(a, {"left", "center", "right", "justify"})) b.text_align = a;
    }
    if (auto lh = style_value(style, "line-height")) b.line_height = line_height_from_css(*lh);
    if (b.kind == BlockKind::Paragraph && style_value(style, "text-indent")) b.indent = true;
}

// A list's first number: an integer in HTML's range (as browsers read it),
// none beyond it.
std::optional<std::int64_t> list_start(std::string_view text) {
    const auto v = parse_decimal(text);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    const double whole = std::trunc(*v);
    // Checked while still a double, because converting a double outside the integer's range is
    // undefined. "3.7" becomes 3, and "2147483648" gives none.
    if (whole < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        whole > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Collapses white space the way a browser lays text out: runs become one
// blank, none at the start or end of a line.
void normalise_inlines(std::vector<Inline>& inlines) {
    // Carried from one inline to the next, so "a " in bold followed by " b" in plain text keeps a
    // single blank.
    bool after_space = true;  // at the start of a line
    for (Inline& in : inlines) {
        if (in.kind == InlineKind::HardBreak) {
            after_space = true;
            continue;
        }
        std::string out;
        for (char c : in.text) {
            if (ascii_space(c)) {
                if (!after_space) out.push_back(' ');
                after_space = true;
            } else {
                out.push_back(c);
                after_space = false;
            }
        }
        in.text = std::move(out);
    }
    // Trailing blanks before a break or the end of the block.
    bool line_end = true;
    // Goes backwards over several inlines: one that held just a blank becomes empty, and the
    // trimming then continues in the one before it.
    for (auto it = inlines.rbegin(); it != inlines.rend(); ++it) {
        if (it->kind == InlineKind::HardBreak) {
            line_end = true;
            continue;
        }
        if (line_end) {
            while (!it->text.empty() && it->text.back() == ' ') it->text.pop_back();
            if (!it->text.empty()) line_end = false;
        }
    }
    std::erase_if(inlines, [](const Inline& in) { return in.kind == InlineKind::Text && in.text.empty(); });
}

// Walks the tree and appends to the vectors it is handed; the count below is the only state kept
// between calls, so all else travels in the arguments.
class Walker {
public:
    //! Elements read as their text only, for being nested too deeply.
    std::size_t flattened = 0;

    // Reads the children of `parent` as blocks into `out`. Loose inline content
    // gathers in paragraphs tagged `loose_tag`.
    void blocks(const xmlNode* parent, std::vector<Block>& out, const std::string& loose_tag, int depth) {
        Flow flow{&out, std::nullopt, loose_tag, {}};
        for (const xmlNode* c = parent->children; c; c = c->next) node(c, flow, MarkSet{}, depth);
        close(flow);
    }

private:
    // Where inline content goes: the open paragraph of `out`, if any.
    struct Flow {
        std::vector<Block>* out;
        // Kept as an index, since a pointer to the paragraph would dangle once the vector
        // reallocates.
        std::optional<std::size_t> para;
        std::string loose_tag;
        Block para_template;  // attributes a paragraph continued after a split keeps
    };

    // Collapses white space now that all inlines of the paragraph are there, as blanks at their
    // edges depend on the neighbours. With nothing open it does nothing.
    void close(Flow& f) {
        if (f.para) normalise_inlines((*f.out)[*f.para].inlines);
        f.para.reset();
    }

    // Returns the open paragraph, adding one if needed. The reference holds only until `out` grows
    // again.
    Block& open(Flow& f) {
        if (!f.para) {
            // The template is empty except in `inline_block`, where the text after a split keeps
            // the alignment and line height; the rest of a split heading goes on as a paragraph.
            Block b = f.para_template;
            b.kind = BlockKind::Paragraph;
            b.type_name = "paragraph";
            if (b.source_tag.empty()) b.source_tag = f.loose_tag;
            f.out->push_back(std::move(b));
            f.para = f.out->size() - 1;
        }
        return (*f.out)[*f.para];
    }

    void text(Flow& f, std::string s, const MarkSet& marks) {
        // Blank text between blocks must not create a paragraph; inside an open one it is kept, as
        // it may separate two words.
        if (!f.para) {
            bool blank = true;
            for (char c : s)
                if (!ascii_space(c)) blank = false;
            if (blank) return;
        }
        Inline in;
        in.kind = InlineKind::Text;
        in.type_name = "text";
        in.text = std::move(s);
        in.own_text = true;
        in.marks = marks.for_text();
        open(f).inlines.push_back(std::move(in));
    }

    void node(const xmlNode* n, Flow& f, const MarkSet& marks, int depth) {
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
            if (n->content) text(f, reinterpret_cast<const char*>(n->content), marks);
            return;
        }
        if (n->type != XML_ELEMENT_NODE) return;
        const std::string name = lower(name_of(n));
        if (is_skipped_element(name)) return;
        // Elements at depth 128 are still walked; one at 129 gives its visible text with the marks
        // around it and counts once, however much it holds. This bounds the recursion.
        if (depth > kMaxElementDepth) {
            text(f, visible_text_of(n), marks);
            ++flattened;
            return;
        }
        if (name == "br") {
            Inline in;
            in.kind = InlineKind::HardBreak;
            in.type_name = "hardBreak";
            open(f).inlines.push_back(std::move(in));
            return;
        }
        if (is_block_element(name)) {
            // Ends the paragraph first, so the block lands after the text before it and later text
            // starts a new paragraph.
            close(f);
            block(n, name, *f.out, marks, depth);
            return;
        }
        MarkSet inner = marks;
        apply_element_marks(n, name, inner);
        for (const xmlNode* c = n->children; c; c = c->next) node(c, f, inner, depth + 1);
    }

    // Inline content of a paragraph-like element into `b`, splitting it where a block sits inside.
    void inline_block(const xmlNode* n, Block b, std::vector<Block>& out, const MarkSet& marks, int depth) {
        MarkSet inner = marks;
        apply_element_marks(n, lower(name_of(n)), inner);
        // The block goes in even when it stays empty, and the flow is pointed at it so that
        // inlines join it. The copy left in `b` serves as the template: a centred paragraph
        // holding "a", a picture and "b" becomes a centred paragraph, an image and a second
        // centred paragraph.
        out.push_back(b);
        Flow flow{&out, out.size() - 1, b.source_tag, b};
        for (const xmlNode* c = n->children; c; c = c->next) node(c, flow, inner, depth + 1);
        close(flow);
    }

    void block(const xmlNode* n, const std::string& name, std::vector<Block>& out, const MarkSet& marks, int depth) {
        Block b;
        b.source_tag = name;
        if (name == "p" || name == "h5" || name == "h6") {
            b.kind = BlockKind::Paragraph;
            b.type_name = "paragraph";
            set_block_style(n, b);
            inline_block(n, std::move(b), out, marks, depth);
        } else if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '4') {
            b.kind = BlockKind::Heading;
            b.type_name = "heading";
            b.level = static_cast<std::uint64_t>(name[1] - '0');
            set_block_style(n, b);
            inline_block(n, std::move(b), out, marks, depth);
        } else if (name == "blockquote") {
            b.kind = BlockKind::Blockquote;
            b.type_name = "blockquote";
            blocks_with_marks(n, b.children, "blockquote", marks, depth);
            out.push_back(std::move(b));
        } else if (name == "ul" || name == "ol" || name == "menu") {
            b.kind = name == "ol" ? BlockKind::OrderedList : BlockKind::BulletList;
            b.type_name = name == "ol" ? "orderedList" : "bulletList";
            if (name == "ol") {
                if (auto s = attr(n, "start")) b.start = list_start(*s);
                b.list_type = attr(n, "type");
            }
            // Items are read directly here rather than through `node`, which would treat them as
            // items outside a list.
            for (const xmlNode* c = n->children; c; c = c->next) {
                if (c->type == XML_ELEMENT_NODE && lower(name_of(c)) == "li") {
                    b.children.push_back(list_item(c, marks, depth + 1));
                } else if (c->type == XML_ELEMENT_NODE || (c->type == XML_TEXT_NODE && !blank(c))) {
                    // Stray content of a list gets an item of its own.
                    Block item;
                    item.kind = BlockKind::ListItem;
                    item.type_name = "listItem";
                    item.source_tag = "li";
                    Flow flow{&item.children, std::nullopt, "li", {}};
                    node(c, flow, marks, depth + 1);
                    close(flow);
                    // A stray node that yields nothing, such as a script element, adds no item.
                    if (!item.children.empty()) b.children.push_back(std::move(item));
                }
            }
            out.push_back(std::move(b));
        } else if (name == "li") {
            // An item outside any list joins the list just before it, or starts one.
            if (out.empty() || out.back().kind != BlockKind::BulletList || !out.back().source_tag.empty()) {
                // Lists started here have no source tag, which sets them apart from a list in the
                // markup: after a real ul the first stray item starts a new list and the next one
                // joins that.
                Block list;
                list.kind = BlockKind::BulletList;
                list.type_name = "bulletList";
                out.push_back(std::move(list));
            }
            Block item = list_item(n, marks, depth);
            out.back().children.push_back(std::move(item));
        } else if (name == "pre") {
            b.kind = BlockKind::CodeBlock;
            b.type_name = "codeBlock";
            // The 9 is the length of "language-", so the class "language-cpp" gives "cpp".
            for (const xmlNode* c = n->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE && lower(name_of(c)) == "code")
                    if (auto cls = attr(c, "class"); cls && cls->rfind("language-", 0) == 0) b.language = cls->substr(9);
            // Code is taken as one text without marks and does not pass through `close`, so its
            // blanks and line feeds stay as they are.
            std::string code = node_text(n);
            // HTML ignores a single line feed right after the opening pre tag.
            if (!code.empty() && code.front() == '\n') code.erase(0, 1);
            if (!code.empty()) {
                Inline in;
                in.kind = InlineKind::Text;
                in.type_name = "text";
                in.text = std::move(code);
                in.own_text = true;
                b.inlines.push_back(std::move(in));
            }
            out.push_back(std::move(b));
        } else if (name == "hr") {
            b.kind = BlockKind::HorizontalRule;
            b.type_name = "horizontalRule";
            out.push_back(std::move(b));
        } else if (name == "img") {
            // A picture without an address is dropped, and so is one with "data:text/plain";
            // `rfind` with position 0 tests only the start, and 11 is the length of "data:image/".
            auto src = attr(n, "src");
            // Embedded pictures are kept like the editor's; other data addresses carry no picture.
            if (!src || (src->rfind("data:", 0) == 0 && lower(src->substr(0, 11)) != "data:image/")) return;
            b.kind = BlockKind::Image;
            b.type_name = "image";
            b.image.src = src;
            b.image.alt = attr(n, "alt");
            b.image.title = attr(n, "title");
            b.image.width = attr(n, "width");
            b.image.height = attr(n, "height");
            out.push_back(std::move(b));
        } else if (name == "div" && has_attr(n, "data-page-break")) {
            b.kind = BlockKind::PageBreak;
            b.type_name = "pageBreak";
            out.push_back(std::move(b));
        } else {
            // Any other container: its blocks and loose text join the flow here.
            blocks_with_marks(n, out, name, marks, depth);
        }
    }

    Block list_item(const xmlNode* li, const MarkSet& marks, int depth) {
        Block item;
        item.kind = BlockKind::ListItem;
        item.type_name = "listItem";
        item.source_tag = "li";
        blocks_with_marks(li, item.children, "li", marks, depth);
        return item;
    }

    // Reads a container's children in a flow of their own, so text loose in a div does not join
    // the paragraph before or after it. The container's own marks are worked out first and reach
    // everything inside.
    void blocks_with_marks(const xmlNode* parent, std::vector<Block>& out, const std::string& loose_tag,
                           const MarkSet& marks, int depth) {
        MarkSet inner = marks;
        apply_element_marks(parent, lower(name_of(parent)), inner);
        Flow flow{&out, std::nullopt, loose_tag, {}};
        for (const xmlNode* c = parent->children; c; c = c->next) node(c, flow, inner, depth + 1);
        close(flow);
    }

    // White space between list items is layout of the markup, not stray content.
    static bool blank(const xmlNode* n) {
        if (!n->content) return true;
        for (const xmlChar* p = n->content; *p; ++p)
            if (!ascii_space(static_cast<char>(*p))) return false;
        return true;
    }
};

}  // namespace

Document read_html(std::string_view html, std::size_t* flattened) {
    Document d;
    const HtmlFragment fragment = parse_html_fragment(html);
    // Without a body the result is an empty document, and `flattened` keeps the value the caller
    // gave it.
    if (!fragment.body) return d;
    Walker walker;
    walker.blocks(fragment.body, d.blocks, "", 0);
    if (flattened) *flattened = fragment.flattened + walker.flattened;
    return d;
}

}  // namespace olvane::doc
