// Generates a book from the input, writes it as both backup layouts and
// reads it back: every node's stored text comes back from the single file
// exactly (trimmed), and every section file reads back with the blocks,
// marks and text of its section. Then the writer's edits (renames, new
// sections, moves, changed texts) and a restore from each layout: every node
// the backup held has its backed-up text (from the folder, the same blocks,
// marks and text), every other node keeps its text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "backup/backup_file.h"
#include "backup/backup_tree.h"
#include "backup/restore_match.h"
#include "backup/section_text.h"
#include "backup_property.h"
#include "doc/content_reader.h"

using namespace olvane;

namespace {

[[noreturn]] void failed(const char* what, const std::string& a, const std::string& b) {
    std::fprintf(stderr, "property failed: %s\n--- expected\n%s\n--- got\n%s\n", what, a.c_str(), b.c_str());
    std::abort();
}

namespace fs = std::filesystem;

std::vector<doc::NodeRow> rows_of(const std::vector<fuzz::GeneratedNode>& nodes) {
    std::vector<doc::NodeRow> rows;
    for (const auto& n : nodes) {
        doc::NodeRow& row = rows.emplace_back();
        row.id = n.id;
        row.type = n.type;
        row.title = n.title;
        row.zone = n.zone;
        row.subtype = n.subtype;
        row.position = n.position;
        row.parent_id = n.parent;
        // As the backup reads the store: an empty text is no text.
        if (n.content && !n.content->empty()) row.content = n.content;
    }
    return rows;
}

// A scratch folder of this process for the folder layout, in memory where
// there is one; removed when the run ends.
struct Scratch {
    fs::path dir;
    Scratch() {
        const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        dir = base / ("olvane-backup-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};
const fs::path& scratch() {
    static const Scratch folder;
    return folder.dir;
}

// The restore of `pairs` into the edited book, as the command writes it: the
// matched nodes get the backup's text (none when it is empty), the rest keep theirs.
std::map<std::string, std::string> restore(const std::vector<backup::SectionPair>& pairs,
                                           const std::vector<fuzz::GeneratedNode>& edited, bool folder) {
    std::map<std::string, std::string> texts;
    for (const auto& n : edited)
        if (n.content && !n.content->empty()) texts[n.id] = *n.content;
    const auto plan = backup::plan_restore(pairs, rows_of(edited));
    if (!plan.gone.empty()) failed("no text is missing", "", plan.gone.front()->title);
    for (const auto& m : plan.matches) {
        if (!m.pair->problem.empty()) failed("every file reads", "", m.pair->problem);
        const std::string body = folder ? backup::restored_text(m.pair->body) : m.pair->body;
        if (body.empty()) texts.erase(m.node_id);
        else texts[m.node_id] = body;
    }
    return texts;
}

void check_restore(const std::vector<fuzz::GeneratedNode>& nodes, const std::vector<fuzz::GeneratedNode>& edited,
                   const std::map<std::string, std::string>& texts, bool folder) {
    std::map<std::string, const fuzz::GeneratedNode*> held;
    for (const auto& n : nodes)
        if (fuzz::backup_holds(n, folder)) held[n.id] = &n;
    const char* layout = folder ? "folder: " : "single file: ";
    for (const auto& n : edited) {
        auto it = texts.find(n.id);
        const std::string now = it == texts.end() ? "(none)" : it->second;
        auto was = held.find(n.id);
        if (was == held.end()) {
            const std::string kept = n.content && !n.content->empty() ? *n.content : "(none)";
            if (now != kept) failed((std::string(layout) + "a node the backup did not hold keeps its text").c_str(), kept, now);
            continue;
        }
        std::optional<std::string> expected = fuzz::expected_text(was->second->content);
        if (folder && expected && utils::is_blank(fuzz::folder_markdown(*expected))) expected.reset();
        if (!expected) {
            if (it != texts.end()) failed((std::string(layout) + "a node backed up without text has none").c_str(), "(none)", now);
        } else if (folder ? fuzz::model_outline(now) != fuzz::model_outline(*expected) : now != *expected) {
            failed((std::string(layout) + "a node the backup held has its backed-up text").c_str(),
                   *expected + (folder ? "\n--- outline\n" + fuzz::model_outline(*expected) : ""),
                   now + (folder ? "\n--- outline\n" + fuzz::model_outline(now) : ""));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    fuzz::Draw draw([&]() -> std::uint32_t { return at < size ? data[at++] : 0; });
    const std::vector<fuzz::GeneratedNode> nodes = fuzz::generate_book(draw, 12);

    // The book as the single-file backup reads it: each stored text trimmed, with its form.
    doc::Book book;
    for (const auto& n : nodes) {
        doc::BookNode& node = book.nodes.emplace_back();
        node.id = n.id;
        node.type = n.type;
        node.title = n.title;
        node.zone = n.zone;
        node.subtype = n.subtype;
        if (auto text = fuzz::expected_text(n.content)) {
            doc::Section kept;
            kept.stored = *text;
            kept.form = doc::stored_form(kept.stored);
            node.content = std::move(kept);
        }
    }
    const std::string file = backup::write_backup_file(book, {"Book\n## not a part", "Ada", "now", "manual"});
    const auto texts = backup::read_backup_file(file);
    if (texts.size() != nodes.size()) failed("one text per node", std::to_string(nodes.size()), file);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (texts[i].type != nodes[i].type) failed("the node's type", nodes[i].type, texts[i].type);
        if (texts[i].title != backup::one_line(nodes[i].title)) failed("the node's title", nodes[i].title, texts[i].title);
        const std::string expected = fuzz::expected_text(nodes[i].content).value_or("");
        if (texts[i].body != expected) failed("the stored text", expected, texts[i].body);
    }

    for (const auto& n : nodes) {
        if (!n.content) continue;
        const std::string markdown = fuzz::folder_markdown(*n.content);
        const std::string model = fuzz::model_outline(*n.content);
        const std::string again = backup::section_outline(backup::read_section_markdown(markdown));
        if (again != model)
            failed("the section file reads back with its blocks, marks and text",
                   *n.content + "\n--- as Markdown\n" + markdown + "\n--- outline\n" + model, again);
        const std::string restored = backup::restored_text(markdown);
        if (fuzz::model_outline(restored) != model)
            failed("the restored text reads as the section", model, restored + "\n--- outline\n" + fuzz::model_outline(restored));
    }

    // The writer's edits, then a restore from each layout.
    std::vector<fuzz::GeneratedNode> edited = nodes;
    fuzz::edit_book(draw, edited, 6);
    const std::vector<doc::NodeRow> ordered = backup::backup_order(rows_of(nodes));
    {
        std::vector<doc::NodeRow> rows = ordered;
        const std::string single = backup::write_backup_file(backup::backup_book(std::move(rows), false),
                                                                      {"Book", "Ada", "now", "manual"});
        check_restore(nodes, edited, restore(backup::read_backup_file_sections(single), edited, false), false);
    }
    const fs::path target = scratch() / "Book";
    std::error_code ec;
    fs::remove_all(target, ec);
    auto written = backup::write_backup_folder(ordered, target);
    if (!written) failed("the folder backup is written", "", written.error());
    auto pairs = backup::read_sections_from_dir(target);
    if (!pairs) failed("the folder backup is read", "", pairs.error());
    const bool any = std::any_of(nodes.begin(), nodes.end(), [](const auto& n) { return fuzz::backup_holds(n, true); });
    if (any) check_restore(nodes, edited, restore(*pairs, edited, true), true);
    for (const auto& entry : fs::directory_iterator(scratch()))
        if (entry.path() != target) failed("nothing but the backup is left", target.string(), entry.path().string());
    return 0;
}
