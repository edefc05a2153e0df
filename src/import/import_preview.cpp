/*
 * Turns the proposed book of an import into JSON and reads that JSON back into the same structs.
 * Writer and reader spell the key names separately, so a key renamed in to_json must be renamed in
 * the reading code too. Reading goes through one Reader that holds the first error; after a
 * failure its later calls return empty values, and import_preview_from_json tests for an error
 * once, at the end. count_nodes works on the structs alone.
 */
#include "import/import_preview.h"

#include <fmt/format.h>

namespace olvane::import {

void to_json(Json& j, const ImportNode& n) {
    j = Json::object();
    j["level"] = n.level;
    j["title"] = n.title;
    j["content"] = n.content;
    j["word_count"] = n.word_count;
    Json children = Json::array();
    // push_back converts the child through this same to_json, which is how the whole subtree gets
    // written. A leaf yields an empty array, so `children` is present even there, as Reader::node
    // requires.
    for (const auto& c : n.children) children.push_back(c);
    j["children"] = std::move(children);
}

void to_json(Json& j, const ImportPreview& p) {
    j = Json::object();
    j["file_path"] = p.file_path;
    j["title"] = p.title;
    j["part_count"] = p.part_count;
    j["chapter_count"] = p.chapter_count;
    j["section_count"] = p.section_count;
    j["word_count"] = p.word_count;
    Json structure = Json::array();
    for (const auto& n : p.structure) structure.push_back(n);
    j["structure"] = std::move(structure);
    j["pictures_left_out"] = p.pictures_left_out;
    j["equations"] = p.equations;
    j["notes_unreadable"] = p.notes_unreadable;
    j["author"] = p.author;
}

namespace {

// Describes the value for a mismatch message.
std::string kind(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "an integer";
        case Json::value_t::number_float: return "a floating point number";
        case Json::value_t::string: return "a string";
        case Json::value_t::array: return "a sequence";
        case Json::value_t::object: return "a map";
        default: return "a value";
    }
}

class Reader {
public:
    bool failed() const { return !error.empty(); }
    // Empty means no failure, so a message must have some text. The first one stays, because
    // field() hands out nothing more once it is set.
    std::string error;

    // The pointer leads into `object` and holds only while that JSON lives unchanged. A key whose
    // value is null counts as present; the caller's type check then refuses it.
    const Json* field(const Json& object, const char* key, const char* where) {
        if (failed()) return nullptr;
        auto it = object.find(key);
        if (it == object.end()) {
            error = fmt::format("missing field `{}` in {}", key, where);
            return nullptr;
        }
        return &*it;
    }

    std::string text(const Json& object, const char* key, const char* where) {
        const Json* v = field(object, key, where);
        if (!v) return {};
        if (!v->is_string()) {
            error = fmt::format("invalid type for `{}` in {}: {}, expected a string", key, where, kind(*v));
            return {};
        }
        return v->get<std::string>();
    }

    std::uint64_t count(const Json& object, const char* key, const char* where) {
        const Json* v = field(object, key, where);
        if (!v) return 0;
        if (v->is_number_unsigned()) return v->get<std::uint64_t>();
        // A value built from a signed C++ integer is stored as signed even when it is not
        // negative: 5 from an int passes here, -1 falls through to the error, and 3.0 is a float
        // and is refused.
        if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
        error = fmt::format("invalid value for `{}` in {}: {}, expected u64", key, where,
                            v->is_number_integer() ? "a negative integer" : kind(*v));
        return 0;
    }

    // Recurses with node(): each level of the tree adds one call of both, so the stack grows with
    // the nesting.
    std::vector<ImportNode> nodes(const Json& object, const char* key, const char* where) {
        std::vector<ImportNode> out;
        const Json* v = field(object, key, where);
        if (!v) return out;
        if (!v->is_array()) {
            error = fmt::format("invalid type for `{}` in {}: {}, expected a sequence", key, where, kind(*v));
            return out;
        }
        out.reserve(v->size());
        for (const Json& item : *v) {
            out.push_back(node(item));
            // One bad node discards its siblings already read, and each caller up the tree does
            // the same.
            if (failed()) return {};
        }
        return out;
    }

    ImportNode node(const Json& v) {
        ImportNode n;
        if (!v.is_object()) {
            error = fmt::format("invalid type for an ImportNode: {}, expected a map", kind(v));
            return n;
        }
        n.level = text(v, "level", "ImportNode");
        // Without the failed() test a missing `level` would leave n.level empty, and "missing
        // field" would be overwritten by "invalid level ``".
        if (!failed() && n.level != "part" && n.level != "chapter" && n.level != "section")
            error = fmt::format("invalid level `{}` in ImportNode, expected part, chapter or section", n.level);
        n.title = text(v, "title", "ImportNode");
        n.content = text(v, "content", "ImportNode");
        n.word_count = count(v, "word_count", "ImportNode");
        n.children = nodes(v, "children", "ImportNode");
        return n;
    }
};

}  // namespace

Result<ImportPreview> import_preview_from_json(const Json& j) {
    if (!j.is_object()) return fail(fmt::format("invalid type: {}, expected struct ImportPreview", kind(j)));
    Reader r;
    ImportPreview p;
    p.file_path = r.text(j, "file_path", "ImportPreview");
    p.title = r.text(j, "title", "ImportPreview");
    p.part_count = r.count(j, "part_count", "ImportPreview");
    p.chapter_count = r.count(j, "chapter_count", "ImportPreview");
    p.section_count = r.count(j, "section_count", "ImportPreview");
    p.word_count = r.count(j, "word_count", "ImportPreview");
    p.structure = r.nodes(j, "structure", "ImportPreview");
    // Only told to the writer: a preview without it is read all the same.
    if (j.contains("pictures_left_out")) p.pictures_left_out = r.count(j, "pictures_left_out", "ImportPreview");
    // field() treats an absent key as an error, hence the test first. Absent, the member keeps its
    // default; present with a wrong type, it still fails the whole read.
    if (j.contains("equations")) p.equations = r.count(j, "equations", "ImportPreview");
    if (j.contains("notes_unreadable")) p.notes_unreadable = r.count(j, "notes_unreadable", "ImportPreview");
    if (j.contains("author")) p.author = r.text(j, "author", "ImportPreview");
    if (r.failed()) return fail(r.error);
    return p;
}

NodeCounts count_nodes(const std::vector<ImportNode>& nodes) {
    NodeCounts total;
    for (const auto& n : nodes) {
        if (n.level == "part") ++total.parts;
        else if (n.level == "chapter") ++total.chapters;
        else if (n.level == "section") ++total.sections;
        total.words += n.word_count;
        // Each node adds its own words and then the totals from below: a chapter of 100 words with
        // sections of 50 and 30 gives 1 chapter, 2 sections and 180 words.
        NodeCounts below = count_nodes(n.children);
        total.parts += below.parts;
        total.chapters += below.chapters;
        total.sections += below.sections;
        total.words += below.words;
    }
    return total;
}

}  // namespace olvane::import
