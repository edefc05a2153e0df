#include "doc/json_reader.h"

#include <utility>
#include <vector>

namespace olvane::doc {

using nlohmann::json;

namespace {

const json* member(const json& j, const char* key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

std::string type_of(const json& j) {
    const json* t = member(j, "type");
    return t && t->is_string() ? t->get<std::string>() : std::string();
}

const json* content_array(const json& j) {
    const json* c = member(j, "content");
    return c && c->is_array() ? c : nullptr;
}

std::optional<std::string> string_attr(const json* attrs, const char* key) {
    const json* v = attrs ? member(*attrs, key) : nullptr;
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

// Image sizes come as text from HTML and as numbers from some producers.
std::optional<std::string> size_attr(const json* attrs, const char* key) {
    const json* v = attrs ? member(*attrs, key) : nullptr;
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number()) return v->dump();
    return std::nullopt;
}

// The text of a node and everything below it, without recursion.
std::string subtree_text(const json& node) {
    std::string out;
    std::vector<const json*> stack{&node};
    while (!stack.empty()) {
        const json* n = stack.back();
        stack.pop_back();
        if (const json* t = member(*n, "text"); t && t->is_string()) {
            out += t->get_ref<const std::string&>();
            continue;
        }
        if (const json* c = content_array(*n))
            for (auto it = c->rbegin(); it != c->rend(); ++it) stack.push_back(&*it);
    }
    return out;
}

Inline text_run(std::string text) {
    Inline in;
    in.type_name = "text";
    in.text = std::move(text);
    in.own_text = true;
    return in;
}

// A known block's own "text" member is read here, once, as the text of the
// block when it holds nothing else: the run of a paragraph, heading or code
// block without inline content, the paragraph of a quotation, list or item
// without blocks. Search, counts and every writer then see the same words.
// Where content is present it is the text, as the editor shows it; a rule,
// picture or page break holds no text. Only unknown nodes keep `own_text`.
void place_own_text(Block& b) {
    if (b.kind == BlockKind::Other || !b.own_text) return;
    std::string text = std::move(*b.own_text);
    b.own_text.reset();
    if (text.empty()) return;
    if (holds_inlines(b.kind)) {
        if (b.inlines.empty()) b.inlines.push_back(text_run(std::move(text)));
        return;
    }
    const bool list = b.kind == BlockKind::BulletList || b.kind == BlockKind::OrderedList;
    if (!b.children.empty() || !(list || b.kind == BlockKind::Blockquote || b.kind == BlockKind::ListItem)) return;
    Block paragraph;
    paragraph.type_name = "paragraph";
    paragraph.inlines.push_back(text_run(std::move(text)));
    if (!list) {
        b.children.push_back(std::move(paragraph));
        return;
    }
    Block item;
    item.kind = BlockKind::ListItem;
    item.type_name = "listItem";
    item.children.push_back(std::move(paragraph));
    b.children.push_back(std::move(item));
}

// A rule, picture or page break is a leaf in the editor: content stored
// under one is never shown, so it is no text of the section either.
bool holds_nothing(BlockKind kind) {
    return kind == BlockKind::HorizontalRule || kind == BlockKind::Image || kind == BlockKind::PageBreak;
}

Mark read_mark(const json& j) {
    Mark m;
    m.type_name = type_of(j);
    m.kind = mark_kind_from_name(m.type_name);
    const json* a = member(j, "attrs");
    if (a && !a->is_object()) a = nullptr;
    switch (m.kind) {
        case MarkKind::Link:
            m.href = string_attr(a, "href");
            m.target = string_attr(a, "target");
            m.rel = string_attr(a, "rel");
            m.link_class = string_attr(a, "class");
            m.title = string_attr(a, "title");
            break;
        case MarkKind::Highlight: m.color = string_attr(a, "color"); break;
        case MarkKind::TextStyle:
            m.font_family = string_attr(a, "fontFamily");
            m.font_size = string_attr(a, "fontSize");
            m.color = string_attr(a, "color");
            break;
        default: break;
    }
    return m;
}

Inline read_inline(const json& j) {
    Inline in;
    in.type_name = type_of(j);
    in.kind = in.type_name == "text" ? InlineKind::Text : in.type_name == "hardBreak" ? InlineKind::HardBreak : InlineKind::Other;
    if (const json* t = member(j, "text"); t && t->is_string()) {
        in.text = t->get<std::string>();
        in.own_text = true;
    } else if (in.kind == InlineKind::Other) {
        in.text = subtree_text(j);
    }
    // The words of an inline node of an unknown type are a run of text, as an
    // unknown block's are a paragraph: search and every writer see them. A
    // line break holds none.
    if (in.kind == InlineKind::Other && !in.text.empty()) {
        in.kind = InlineKind::Text;
        in.own_text = true;
    } else if (in.kind == InlineKind::HardBreak) {
        in.text.clear();
        in.own_text = false;
    }
    if (const json* marks = member(j, "marks"); marks && marks->is_array())
        for (const json& m : *marks)
            if (m.is_object()) in.marks.push_back(read_mark(m));
    return in;
}

class Reader {
public:
    explicit Reader(const JsonReadOptions& options) : options_(options) {}

    std::vector<Block> blocks(const json& parent, int depth, bool in_list = false) {
        std::vector<Block> out;
        if (const json* c = content_array(parent)) {
            out.reserve(c->size());
            for (const json& child : *c)
                if (child.is_object()) out.push_back(block(child, depth, in_list));
        }
        return out;
    }

    // The items of a list are never cut: the nesting limit applies to their blocks.
    Block block(const json& j, int depth, bool in_list = false) {
        Block b;
        b.type_name = type_of(j);
        b.kind = block_kind_from_name(b.type_name);
        if (options_.flatten_below && depth > *options_.flatten_below && !in_list) {
            b.kind = BlockKind::Other;
            b.own_text = subtree_text(j);
            return b;
        }
        if (const json* t = member(j, "text"); t && t->is_string()) b.own_text = t->get<std::string>();
        const json* a = member(j, "attrs");
        if (a && !a->is_object()) a = nullptr;
        switch (b.kind) {
            case BlockKind::Heading:
                // A level built in code is a signed integer, one parsed from text unsigned.
                if (const json* l = a ? member(*a, "level") : nullptr;
                    l && (l->is_number_unsigned() || (l->is_number_integer() && l->get<std::int64_t>() >= 0)))
                    b.level = l->get<std::uint64_t>();
                b.opens_chapter = !(b.level && *b.level != 1);
                [[fallthrough]];
            case BlockKind::Paragraph:
                b.text_align = string_attr(a, "textAlign");
                b.line_height = string_attr(a, "lineHeight");
                if (b.kind == BlockKind::Paragraph)
                    if (const json* i = a ? member(*a, "indent") : nullptr; i && i->is_boolean()) b.indent = i->get<bool>();
                break;
            case BlockKind::OrderedList:
                if (const json* s = a ? member(*a, "start") : nullptr; s && s->is_number_integer())
                    b.start = s->get<std::int64_t>();
                b.list_type = string_attr(a, "type");
                break;
            case BlockKind::CodeBlock: b.language = string_attr(a, "language"); break;
            case BlockKind::Image:
                b.image.src = string_attr(a, "src");
                b.image.alt = string_attr(a, "alt");
                b.image.title = string_attr(a, "title");
                b.image.width = size_attr(a, "width");
                b.image.height = size_attr(a, "height");
                break;
            case BlockKind::Chapter: b.chapter_title = string_attr(a, "title"); break;
            default: break;
        }
        if (holds_inlines(b.kind)) {
            if (const json* c = content_array(j)) {
                b.inlines.reserve(c->size());
                for (const json& child : *c)
                    if (child.is_object()) b.inlines.push_back(read_inline(child));
            }
        } else if (!holds_nothing(b.kind)) {
            b.children = blocks(j, depth + 1, b.kind == BlockKind::BulletList || b.kind == BlockKind::OrderedList);
        }
        place_own_text(b);
        return b;
    }

private:
    const JsonReadOptions& options_;
};

}  // namespace

Result<Document> read_section_document(const json& root) {
    auto content = root.is_object() ? root.find("content") : root.end();
    if (!root.is_object() || content == root.end() || !content->is_array())
        return fail("AST root must have a 'content' array");
    return read_editor_json(root);
}

bool json_deeper_than(const json& value, std::size_t limit) {
    std::vector<std::pair<const json*, std::size_t>> stack{{&value, 1}};
    while (!stack.empty()) {
        auto [v, depth] = stack.back();
        stack.pop_back();
        if (!v->is_structured()) continue;
        if (depth > limit) return true;
        for (const json& child : *v)
            if (child.is_structured()) stack.emplace_back(&child, depth + 1);
    }
    return false;
}

Result<json> parse_section_json(std::string_view text, std::size_t max_depth) {
    json parsed;
    try {
        parsed = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        return fail(std::string("Invalid section JSON: ") + e.what());
    }
    if (max_depth > 0 && json_deeper_than(parsed, max_depth))
        return fail("Section JSON is nested deeper than " + std::to_string(max_depth) + " levels");
    return parsed;
}

Result<Document> read_editor_json(const json& doc, const JsonReadOptions& options) {
    if (options.max_json_depth > 0 && json_deeper_than(doc, options.max_json_depth))
        return fail("Section JSON is nested deeper than " + std::to_string(options.max_json_depth) + " levels");
    Reader reader(options);
    Document d;
    d.blocks = reader.blocks(doc, 0);
    return d;
}

Result<Block> read_editor_block(const json& node, const JsonReadOptions& options) {
    if (options.max_json_depth > 0 && json_deeper_than(node, options.max_json_depth))
        return fail("Section JSON is nested deeper than " + std::to_string(options.max_json_depth) + " levels");
    Reader reader(options);
    return reader.block(node, 0);
}

Result<Document> read_editor_json_text(std::string_view text, const JsonReadOptions& options) {
    auto parsed = parse_section_json(text, options.max_json_depth);
    if (!parsed) return parsed.failure();
    JsonReadOptions checked = options;
    checked.max_json_depth = 0;  // already checked
    return read_editor_json(*parsed, checked);
}

}  // namespace olvane::doc
