#include "import/docx_reader.h"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "import/manuscript_file.h"
#include "utils/text.h"
#include "utils/white_space.h"

namespace olvane::import {

namespace {

using utils::escape_html;
using utils::trim_white_space;

constexpr const char* kMainNs = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* kStrictMainNs = "http://purl.oclc.org/ooxml/wordprocessingml/main";
constexpr const char* kTooLarge = "the document is too large";

// ---- the package ----

class Package {
public:
    static Result<Package> open(std::string_view bytes, const DocxLimits& limits) {
        // libzip reads zero bytes as an archive without entries.
        if (bytes.empty()) return fail("not a ZIP package (the file is empty)");
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        if (!source) return fail(zip_message(&error));
        zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!archive) {
            zip_source_free(source);
            std::string why = zip_message(&error);
            return fail("not a ZIP package (" + why + ")");
        }
        Package package(archive, limits);
        zip_int64_t entries = zip_get_num_entries(archive, 0);
        if (entries < 0 || static_cast<std::uint64_t>(entries) > limits.max_entries)
            return fail(fmt::format("the package has more than {} entries", limits.max_entries));
        return package;
    }

    Package(Package&& other) noexcept : archive_(other.archive_), limits_(other.limits_), read_(other.read_) {
        other.archive_ = nullptr;
    }
    Package(const Package&) = delete;
    ~Package() {
        if (archive_) zip_discard(archive_);
    }

    //! The inflated part, nothing when the package has no such entry.
    Result<std::optional<std::string>> part(const std::string& name) {
        zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
        if (index < 0) index = zip_name_locate(archive_, name.c_str(), ZIP_FL_NOCASE);
        if (index < 0) return std::optional<std::string>();
        zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
        if (!file) return fail(fmt::format("cannot open {} ({})", name, zip_strerror(archive_)));
        std::string out;
        std::vector<char> chunk(1 << 16);
        std::uint64_t part_cap = limits_.max_part_bytes;
        std::optional<Error> failure;
        while (true) {
            zip_int64_t n = zip_fread(file, chunk.data(), chunk.size());
            if (n < 0) {
                failure = fail(fmt::format("cannot inflate {} ({})", name, zip_file_strerror(file)));
                break;
            }
            if (n == 0) break;
            out.append(chunk.data(), static_cast<std::size_t>(n));
            if (out.size() > part_cap || read_ + out.size() > limits_.max_total_bytes) {
                failure = fail(kTooLarge);
                break;
            }
        }
        zip_fclose(file);
        if (failure) return *failure;
        read_ += out.size();
        return std::optional<std::string>(std::move(out));
    }

private:
    Package(zip_t* archive, const DocxLimits& limits) : archive_(archive), limits_(limits) {}
    static std::string zip_message(zip_error_t* error) {
        std::string text = zip_error_strerror(error);
        zip_error_fini(error);
        return text;
    }
    zip_t* archive_;
    DocxLimits limits_;
    std::uint64_t read_ = 0;
};

Result<pugi::xml_document> parse_xml(const std::string& name, const std::string& text) {
    pugi::xml_document doc;
    // Whitespace-only text must survive: a run of a single space is text.
    auto parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_auto);
    if (!parsed) return fail(fmt::format("{} is not well-formed XML ({} at offset {})", name, parsed.description(), parsed.offset));
    return doc;
}

// "word/document.xml" + "../media/x" → "media/x"; a leading "/" is the package root.
std::string resolve_target(const std::string& base_dir, std::string target) {
    std::string path = !target.empty() && target.front() == '/' ? target.substr(1) : base_dir + target;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string piece = path.substr(start, slash - start);
        if (piece == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        start = slash + 1;
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

std::string folder_of(const std::string& part) {
    auto slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

std::string local_name(const char* name) {
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

// Relationship type (its last path piece) → target, from one .rels part.
Result<std::map<std::string, std::string>> relationships(Package& package, const std::string& rels_name,
                                                         const std::string& base_dir) {
    std::map<std::string, std::string> out;
    auto text = package.part(rels_name);
    if (!text) return text.failure();
    if (!*text) return out;
    auto doc = parse_xml(rels_name, **text);
    if (!doc) return doc.failure();
    for (auto rel : doc->document_element().children()) {
        if (local_name(rel.name()) != "Relationship") continue;
        if (std::string_view(rel.attribute("TargetMode").value()) == "External") continue;
        std::string type = rel.attribute("Type").value();
        auto slash = type.rfind('/');
        std::string kind = slash == std::string::npos ? type : type.substr(slash + 1);
        if (!out.count(kind)) out[kind] = resolve_target(base_dir, rel.attribute("Target").value());
    }
    return out;
}

// ---- the WordprocessingML names, with the prefix the document uses ----

struct Names {
    std::string body, p, r, t, br, tbl, tr, tc, sdt, sdtContent, sdtPr, docPartObj, docPartGallery, ins, hyperlink,
        pPr, pStyle, numPr, numId, outlineLvl, rPr, b, i, u, val, style, styleId, basedOn, num;

    explicit Names(const std::string& prefix) {
        auto n = [&](const char* local) { return prefix.empty() ? std::string(local) : prefix + ":" + local; };
        body = n("body"), p = n("p"), r = n("r"), t = n("t"), br = n("br"), tbl = n("tbl"), tr = n("tr"), tc = n("tc");
        sdt = n("sdt"), sdtContent = n("sdtContent"), sdtPr = n("sdtPr"), docPartObj = n("docPartObj");
        docPartGallery = n("docPartGallery"), ins = n("ins"), hyperlink = n("hyperlink"), pPr = n("pPr");
        pStyle = n("pStyle"), numPr = n("numPr"), numId = n("numId"), outlineLvl = n("outlineLvl"), rPr = n("rPr");
        b = n("b"), i = n("i"), u = n("u"), val = n("val"), style = n("style"), styleId = n("styleId");
        basedOn = n("basedOn"), num = n("num");
    }
};

// The prefix bound to the WordprocessingML namespace on the root element.
std::string main_prefix(const pugi::xml_node& root) {
    for (auto attr : root.attributes()) {
        std::string_view name = attr.name(), value = attr.value();
        if (value != kMainNs && value != kStrictMainNs) continue;
        if (name == "xmlns") return "";
        if (name.starts_with("xmlns:")) return std::string(name.substr(6));
    }
    std::string_view name = root.name();
    auto colon = name.find(':');
    return colon == std::string_view::npos ? "" : std::string(name.substr(0, colon));
}

// The deepest element nesting below `node`, without recursion.
bool deeper_than(const pugi::xml_node& node, std::size_t limit) {
    struct Frame {
        pugi::xml_node node;
        std::size_t depth;
    };
    std::vector<Frame> stack{{node, 0}};
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        for (auto child = f.node.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element) continue;
            if (f.depth + 1 > limit) return true;
            stack.push_back({child, f.depth + 1});
        }
    }
    return false;
}

// An unsigned decimal number: digits only, one leading "+" allowed, within 64 bits.
std::optional<std::uint64_t> unsigned_number(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string ascii_lower(std::string_view s) { return utils::lower_ascii(s); }

// A level from the style id's name: "Heading1", "heading 2", "3".
std::optional<int> level_from_style_id(std::string_view id) {
    std::string s = ascii_lower(id);
    std::string_view r = s;
    while (r.starts_with("heading")) r.remove_prefix(7);
    while (r.starts_with(' ')) r.remove_prefix(1);
    if (r.size() != s.size() && !r.empty()) {
        if (auto n = unsigned_number(r)) return static_cast<int>(std::clamp<std::uint64_t>(*n, 1, 6));
    }
    if (auto n = unsigned_number(trim_white_space(s)); n && *n >= 1 && *n <= 6) return static_cast<int>(*n);
    return std::nullopt;
}

std::optional<std::uint64_t> outline_value(const pugi::xml_node& ppr, const Names& w) {
    auto lvl = ppr.child(w.outlineLvl.c_str());
    if (!lvl) return std::nullopt;
    auto v = unsigned_number(lvl.attribute(w.val.c_str()).value());
    if (!v) return std::nullopt;
    return std::min<std::uint64_t>(*v, 9);
}

// What a paragraph style gives its paragraphs.
struct Style {
    std::string based_on;
    std::optional<std::uint64_t> outline;  // below 9: a heading's outline level
    std::optional<std::string> num_id;     // its numbering, when it has one
};

struct Converter {
    const Names& w;
    std::map<std::string, Style> styles;
    std::optional<std::set<std::string>> numbering;  // the numbering ids, when the package has numbering
    DocxLimits limits;
    mutable std::uint64_t paragraphs = 0;
    mutable bool too_large = false;

    // Counts one more paragraph; past the limit the walk writes nothing more.
    bool admit_paragraph() const {
        if (too_large) return false;
        if (++paragraphs > limits.max_paragraphs) too_large = true;
        return !too_large;
    }
    void check_text(std::uint64_t bytes) const {
        if (bytes > limits.max_text_bytes) too_large = true;
    }

    // ---- headings and lists ----

    std::optional<int> heading_level(const pugi::xml_node& p) const {
        auto ppr = p.child(w.pPr.c_str());
        auto style_node = ppr.child(w.pStyle.c_str());
        std::optional<std::string> style;
        if (style_node) style = style_node.attribute(w.val.c_str()).value();
        if (style) {
            if (auto level = level_from_style_id(*style)) return level;
        }
        if (auto v = outline_value(ppr, w)) return static_cast<int>(std::min<std::uint64_t>(*v + 1, 6));
        // Styles of other names (localised or custom ones) are headings
        // through their outline level or the heading they are based on.
        if (!style) return std::nullopt;
        std::set<std::string> seen;
        std::string id = *style;
        for (int step = 0; step < 32 && seen.insert(id).second; ++step) {
            auto it = styles.find(id);
            if (it == styles.end()) break;
            if (it->second.outline && *it->second.outline < 9)
                return static_cast<int>(std::min<std::uint64_t>(*it->second.outline + 1, 6));
            id = it->second.based_on;
            if (id.empty()) break;
            if (auto level = level_from_style_id(id)) return level;
        }
        return std::nullopt;
    }

    bool known_numbering(const std::string& id) const {
        if (id == "0") return false;  // numbering switched off
        return !numbering || numbering->count(id) != 0;
    }

    bool is_list_item(const pugi::xml_node& p) const {
        auto ppr = p.child(w.pPr.c_str());
        if (auto num = ppr.child(w.numPr.c_str())) {
            auto id = num.child(w.numId.c_str());
            if (!id) return true;
            return known_numbering(id.attribute(w.val.c_str()).value());
        }
        // A list style's numbering; numbered heading styles stay headings.
        auto style_node = ppr.child(w.pStyle.c_str());
        if (!style_node || heading_level(p)) return false;
        std::set<std::string> seen;
        std::string id = style_node.attribute(w.val.c_str()).value();
        for (int step = 0; step < 32 && !id.empty() && seen.insert(id).second; ++step) {
            auto it = styles.find(id);
            if (it == styles.end()) break;
            if (it->second.num_id) return known_numbering(*it->second.num_id);
            id = it->second.based_on;
        }
        return false;
    }

    bool is(const pugi::xml_node& n, const std::string& name) const { return name == n.name(); }

    bool is_table_of_contents(const pugi::xml_node& sdt) const {
        auto gallery = sdt.child(w.sdtPr.c_str()).child(w.docPartObj.c_str()).child(w.docPartGallery.c_str());
        return std::string_view(gallery.attribute(w.val.c_str()).value()) == "Table of Contents";
    }

    // ---- Markdown ----

    // The paragraph's text; a break adds `line_break`.
    void collect_text(const pugi::xml_node& parent, std::string& out, char line_break) const {
        for (auto child : parent.children()) {
            if (is(child, w.r)) run_text(child, out, line_break);
            else if (is(child, w.ins))
                for (auto r : child.children(w.r.c_str())) run_text(r, out, line_break);
            else if (is(child, w.hyperlink)) collect_text(child, out, line_break);
        }
    }

    void run_text(const pugi::xml_node& run, std::string& out, char line_break) const {
        for (auto child : run.children()) {
            if (is(child, w.t)) out += child.text().get();
            else if (is(child, w.br)) out += line_break;
        }
    }

    // A heading's title: its text on one line.
    std::string title_of(const pugi::xml_node& p) const {
        std::string text;
        collect_text(p, text, ' ');
        return std::string(trim_white_space(text));
    }

    // One line of text as Markdown that reads back as the same text: inline
    // markers escaped, and what would open a block at the line's start.
    static void escape_markdown_line(std::string_view line, std::string& out) {
        std::size_t lead = 0;
        while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
        out += line.substr(0, lead);
        std::string_view rest = line.substr(lead);
        if (!rest.empty() && (rest.front() == '#' || rest.front() == '>' || rest.front() == '-' || rest.front() == '+'))
            out += '\\';
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            char c = rest[i];
            bool list_dot = digits > 0 && i == digits && (c == '.' || c == ')');
            if (list_dot || c == '\\' || c == '*' || c == '_' || c == '`' || c == '[' || c == ']' || c == '<')
                out += '\\';
            out += c;
        }
    }

    // Text as Markdown lines; a line break inside it becomes a hard break.
    static void write_markdown_text(std::string_view text, std::string& out) {
        std::size_t start = 0;
        while (true) {
            std::size_t nl = text.find('\n', start);
            escape_markdown_line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start), out);
            if (nl == std::string_view::npos) break;
            out += "\\\n";
            start = nl + 1;
        }
    }

    void para_to_md(const pugi::xml_node& p, std::string& out) const {
        if (!admit_paragraph()) return;
        if (auto level = heading_level(p)) {
            std::string title = title_of(p);
            if (title.empty()) return;
            out.append(static_cast<std::size_t>(*level), '#');
            out += ' ';
            escape_markdown_line(title, out);
        } else {
            std::string text;
            collect_text(p, text, '\n');
            std::string_view t = trim_white_space(text);
            if (t.empty()) return;
            write_markdown_text(t, out);
        }
        out += "\n\n";
        check_text(out.size());
    }

    void table_to_md(const pugi::xml_node& tbl, std::string& out) const {
        for (auto tr : tbl.children(w.tr.c_str()))
            for (auto tc : tr.children(w.tc.c_str()))
                for (auto item : tc.children()) {
                    if (is(item, w.p)) para_to_md(item, out);
                    else if (is(item, w.tbl)) table_to_md(item, out);
                    else if (is(item, w.sdt) && !is_table_of_contents(item)) sdt_to_md(item, out);
                }
    }

    void sdt_to_md(const pugi::xml_node& sdt, std::string& out) const {
        for (auto child : sdt.child(w.sdtContent.c_str()).children()) {
            if (is(child, w.r)) {
                for (auto t : child.children(w.t.c_str())) {
                    std::string_view text = trim_white_space(t.text().get());
                    if (text.empty()) continue;
                    escape_markdown_line(text, out);
                    out += "\n\n";
                }
                check_text(out.size());
            } else if (is(child, w.p)) {
                para_to_md(child, out);
            } else if (is(child, w.tbl)) {
                table_to_md(child, out);
            } else if (is(child, w.sdt)) {
                sdt_to_md(child, out);
            }
        }
    }

    std::string body_to_md(const pugi::xml_node& body) const {
        std::string out;
        for (auto child : body.children()) {
            if (is(child, w.p)) para_to_md(child, out);
            else if (is(child, w.tbl)) table_to_md(child, out);
            else if (is(child, w.sdt) && !is_table_of_contents(child)) sdt_to_md(child, out);
        }
        return out;
    }

    // ---- HTML ----

    struct HtmlState {
        std::string out;
        bool in_list = false;
        // Cutting the body at its headings: the blocks so far, the last one
        // open; `out` and `words` belong to it.
        std::vector<HeadingBlock>* blocks = nullptr;
        std::uint64_t words = 0;
        std::uint64_t written = 0;  // text of the blocks already closed
        void close_list() {
            if (!in_list) return;
            out += "</ul>";
            in_list = false;
        }
        void close_block() {
            close_list();
            written += out.size();
            blocks->back().html = std::move(out);
            blocks->back().words = words;
            out.clear();
            words = 0;
        }
    };

    // The words of a paragraph's text, a line break separating two.
    std::uint64_t words_of(const pugi::xml_node& parent) const {
        std::string text;
        collect_text(parent, text, '\n');
        return count_words(text);
    }

    std::string run_to_html(const pugi::xml_node& run) const {
        std::string h;
        for (auto child : run.children()) {
            if (is(child, w.t)) h += escape_html(child.text().get());
            else if (is(child, w.br)) h += "<br>";
        }
        if (h.empty()) return h;
        auto rpr = run.child(w.rPr.c_str());
        // Only presence counts: <w:b w:val="false"/> still marks the run.
        if (rpr.child(w.u.c_str())) h = "<u>" + h + "</u>";
        if (rpr.child(w.i.c_str())) h = "<em>" + h + "</em>";
        if (rpr.child(w.b.c_str())) h = "<strong>" + h + "</strong>";
        return h;
    }

    std::string runs_to_html(const pugi::xml_node& parent) const {
        std::string h;
        for (auto child : parent.children()) {
            if (is(child, w.r)) h += run_to_html(child);
            else if (is(child, w.ins))
                for (auto r : child.children(w.r.c_str())) h += run_to_html(r);
            else if (is(child, w.hyperlink)) h += runs_to_html(child);
        }
        return h;
    }

    void para_to_html(const pugi::xml_node& p, HtmlState& s) const {
        if (!admit_paragraph()) return;
        if (s.blocks) {
            // Headings decide the book's structure, list items or not.
            if (auto level = heading_level(p)) {
                std::string title = title_of(p);
                if (title.empty()) return;
                if (s.blocks->size() - 1 >= limits.max_headings) {  // the first block is the opening
                    too_large = true;
                    return;
                }
                s.close_block();
                s.blocks->push_back(HeadingBlock{std::move(title), *level, false, {}, 0});
                return;
            }
        }
        bool item = is_list_item(p);
        if (item && !s.in_list) {
            s.out += "<ul>";
            s.in_list = true;
        } else if (!item) {
            s.close_list();
        }
        std::string h = runs_to_html(p);
        if (trim_white_space(h).empty()) return;
        if (s.blocks) s.words += words_of(p);
        if (item) {
            s.out += "<li>" + h + "</li>";
        } else if (auto level = heading_level(p)) {
            s.out += fmt::format("<h{0}>{1}</h{0}>", *level, h);
        } else {
            s.out += "<p>" + h + "</p>";
        }
        check_text(s.written + s.out.size());
    }

    void table_to_html(const pugi::xml_node& tbl, HtmlState& s) const {
        s.close_list();
        for (auto tr : tbl.children(w.tr.c_str()))
            for (auto tc : tr.children(w.tc.c_str()))
                for (auto item : tc.children()) {
                    if (is(item, w.p)) para_to_html(item, s);
                    else if (is(item, w.tbl)) table_to_html(item, s);
                    else if (is(item, w.sdt) && !is_table_of_contents(item)) sdt_to_html(item, s);
                }
    }

    void sdt_to_html(const pugi::xml_node& sdt, HtmlState& s) const {
        for (auto child : sdt.child(w.sdtContent.c_str()).children()) {
            if (is(child, w.r)) {
                s.close_list();
                std::string h = run_to_html(child);
                if (trim_white_space(h).empty()) continue;
                s.out += "<p>" + h + "</p>";
                if (s.blocks) s.words += words_of_run(child);
                check_text(s.written + s.out.size());
            } else if (is(child, w.p)) {
                para_to_html(child, s);
            } else if (is(child, w.tbl)) {
                table_to_html(child, s);
            } else if (is(child, w.sdt)) {
                sdt_to_html(child, s);
            }
        }
    }

    void walk_html(const pugi::xml_node& body, HtmlState& s) const {
        for (auto child : body.children()) {
            if (child.type() != pugi::node_element) continue;
            if (is(child, w.p)) para_to_html(child, s);
            else if (is(child, w.tbl)) table_to_html(child, s);
            else if (is(child, w.sdt) && !is_table_of_contents(child)) sdt_to_html(child, s);
            else s.close_list();
        }
    }

    std::string body_to_html(const pugi::xml_node& body) const {
        HtmlState s;
        walk_html(body, s);
        s.close_list();
        return std::move(s.out);
    }

    std::vector<HeadingBlock> body_to_headings(const pugi::xml_node& body) const {
        std::vector<HeadingBlock> blocks{HeadingBlock{kOpeningTitle, 0, true, {}, 0}};
        HtmlState s;
        s.blocks = &blocks;
        walk_html(body, s);
        s.close_block();
        if (blocks.front().html.empty()) blocks.erase(blocks.begin());
        return blocks;
    }

    std::uint64_t words_of_run(const pugi::xml_node& run) const {
        std::string text;
        run_text(run, text, '\n');
        return count_words(text);
    }
};

// The parsed main part and what the conversions need of the other parts.
struct Document {
    std::string main_text;  // parsed in place: the tree points into it
    pugi::xml_document xml;
    pugi::xml_node body;
    std::unique_ptr<Names> names;
    std::map<std::string, Style> styles;
    std::optional<std::set<std::string>> numbering;
};

// What parsing `xml` can take at most: a record for every node (each "<"
// opens an element or ends one around text) and every attribute (each "=").
std::uint64_t tree_estimate(std::string_view xml) {
    std::uint64_t tags = 0, attributes = 0;
    for (char c : xml) {
        tags += c == '<';
        attributes += c == '=';
    }
    constexpr std::uint64_t kNodeRecord = 64, kAttributeRecord = 40;  // pugixml's, on 64-bit
    return tags * kNodeRecord + attributes * kAttributeRecord;
}

// On the heap: node handles into the tree must stay where they are.
Result<std::unique_ptr<Document>> load(std::string_view bytes, const DocxLimits& limits) {
    auto package = Package::open(bytes, limits);
    if (!package) return package.failure();

    auto root_rels = relationships(*package, "_rels/.rels", "");
    if (!root_rels) return root_rels.failure();
    std::string main_name = root_rels->count("officeDocument") ? root_rels->at("officeDocument") : "word/document.xml";
    auto main_text = package->part(main_name);
    if (!main_text) return main_text.failure();
    if (!*main_text && main_name != "word/document.xml") {
        main_name = "word/document.xml";
        main_text = package->part(main_name);
        if (!main_text) return main_text.failure();
    }
    if (!*main_text) return fail(main_name + " is missing");

    auto holder = std::make_unique<Document>();
    Document& doc = *holder;
    doc.main_text = std::move(**main_text);
    if (tree_estimate(doc.main_text) > limits.max_tree_bytes) return fail(kTooLarge);
    {
        auto parsed = doc.xml.load_buffer_inplace(doc.main_text.data(), doc.main_text.size(),
                                                  pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_auto);
        if (!parsed)
            return fail(fmt::format("{} is not well-formed XML ({} at offset {})", main_name, parsed.description(),
                                    parsed.offset));
    }
    auto root = doc.xml.document_element();
    if (local_name(root.name()) != "document") return fail(main_name + " holds no WordprocessingML document");
    doc.names = std::make_unique<Names>(main_prefix(root));
    const Names& w = *doc.names;
    doc.body = root.child(w.body.c_str());
    if (!doc.body) return fail(main_name + " has no document body");
    if (deeper_than(doc.body, limits.max_depth))
        return fail(fmt::format("the document nests elements deeper than {} levels", limits.max_depth));

    auto rels_name = folder_of(main_name) + "_rels/" + main_name.substr(folder_of(main_name).size()) + ".rels";
    auto part_rels = relationships(*package, rels_name, folder_of(main_name));
    if (!part_rels) return part_rels.failure();
    auto target = [&](const char* kind, const char* fallback) {
        return part_rels->count(kind) ? part_rels->at(kind) : std::string(fallback);
    };

    // Styles and numbering only refine headings and lists: a damaged one is
    // read as absent rather than refusing the manuscript.
    std::string styles_name = target("styles", "word/styles.xml");
    auto styles_text = package->part(styles_name);
    if (!styles_text) return styles_text.failure();
    if (*styles_text) {
        if (auto xml = parse_xml(styles_name, **styles_text)) {
            auto sroot = xml->document_element();
            Names sw(main_prefix(sroot));
            for (auto style : sroot.children(sw.style.c_str())) {
                Style s;
                s.based_on = style.child(sw.basedOn.c_str()).attribute(sw.val.c_str()).value();
                auto ppr = style.child(sw.pPr.c_str());
                s.outline = outline_value(ppr, sw);
                if (auto num = ppr.child(sw.numPr.c_str()).child(sw.numId.c_str()))
                    s.num_id = num.attribute(sw.val.c_str()).value();
                doc.styles[style.attribute(sw.styleId.c_str()).value()] = std::move(s);
            }
        }
    }
    std::string numbering_name = target("numbering", "word/numbering.xml");
    auto numbering_text = package->part(numbering_name);
    if (!numbering_text) return numbering_text.failure();
    if (*numbering_text) {
        if (auto xml = parse_xml(numbering_name, **numbering_text)) {
            auto nroot = xml->document_element();
            Names nw(main_prefix(nroot));
            std::set<std::string> ids;
            for (auto num : nroot.children(nw.num.c_str())) ids.insert(num.attribute(nw.numId.c_str()).value());
            doc.numbering = std::move(ids);
        }
    }
    return holder;
}

template <class F, class T = std::invoke_result_t<F, const Converter&, const pugi::xml_node&>>
Result<T> convert_bytes(std::string_view bytes, const DocxLimits& limits, F convert) {
    auto doc = load(bytes, limits);
    if (!doc) return fail("Failed to parse DOCX: " + doc.error());
    Document& d = **doc;
    Converter c{*d.names, std::move(d.styles), std::move(d.numbering), limits};
    auto converted = convert(c, d.body);
    if (c.too_large) return fail(std::string("Failed to parse DOCX: ") + kTooLarge);
    return converted;
}

template <class F, class T = std::invoke_result_t<F, const Converter&, const pugi::xml_node&>>
Result<T> convert_file(const std::filesystem::path& path, F convert) {
    auto bytes = read_whole_file(path);
    if (!bytes) return fail("Failed to read DOCX: " + bytes.error());
    return convert_bytes(*bytes, DocxLimits{}, convert);
}

auto to_md = [](const Converter& c, const pugi::xml_node& body) { return c.body_to_md(body); };
auto to_html = [](const Converter& c, const pugi::xml_node& body) { return c.body_to_html(body); };
auto to_headings = [](const Converter& c, const pugi::xml_node& body) { return c.body_to_headings(body); };

}  // namespace

Result<std::string> docx_to_markdown(const std::filesystem::path& path) { return convert_file(path, to_md); }
Result<std::string> docx_to_html(const std::filesystem::path& path) { return convert_file(path, to_html); }
Result<std::vector<HeadingBlock>> docx_to_headings(const std::filesystem::path& path) {
    return convert_file(path, to_headings);
}

Result<std::string> docx_bytes_to_markdown(std::string_view bytes, const DocxLimits& limits) {
    return convert_bytes(bytes, limits, to_md);
}
Result<std::string> docx_bytes_to_html(std::string_view bytes, const DocxLimits& limits) {
    return convert_bytes(bytes, limits, to_html);
}
Result<std::vector<HeadingBlock>> docx_bytes_to_headings(std::string_view bytes, const DocxLimits& limits) {
    return convert_bytes(bytes, limits, to_headings);
}

}  // namespace olvane::import
