#include "commands/export_markdown.h"

#include <chrono>

#include "convert/export_html_reader.h"
#include "utils/editor_html.h"
#include "utils/time.h"
#include "utils/white_space.h"

namespace olvane::commands::export_markdown {

using doc::BookNode;

namespace {

constexpr const char* kPageBreak = "\n\n\\pagebreak\n\n";

bool blank(std::string_view s) { return utils::trim_white_space(s).empty(); }

void append_text(std::string& out, const std::optional<doc::Section>& content) {
    std::string text = content_to_plain_text(content);
    if (text.empty()) return;
    out += text;
    out += "\n\n";
}

}  // namespace

std::string quote_escaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string extract_text_from_editor_doc(const nlohmann::json& doc) {
    std::string out;
    auto it = doc.is_object() ? doc.find("content") : doc.end();
    if (doc.is_object() && it != doc.end() && it->is_array()) {
        for (const auto& block : *it) {
            std::string text = utils::editor_block_text(block);
            if (text.empty()) continue;
            out += text;
            out.push_back('\n');
        }
    }
    return std::string(utils::trim_white_space(out));
}

std::string content_to_plain_text(const std::optional<doc::Section>& content) {
    if (!content) return {};
    if (content->form != doc::StoredForm::EditorJson) return convert::export_html_reader::strip_html(content->stored);
    std::string out;
    for (const doc::Block& block : content->document.blocks) {
        std::string text = doc::block_text(block);
        if (text.empty()) continue;
        out += text;
        out.push_back('\n');
    }
    return std::string(utils::trim_white_space(out));
}

std::string nodes_to_markdown(const doc::Book& book, std::string_view title, std::string_view author,
                              std::string_view structure, std::string_view date) {
    std::string out;
    out += "---\n";
    out += "title: \"" + quote_escaped(title) + "\"\n";
    out += "author: \"" + quote_escaped(author) + "\"\n";
    out += "date: " + std::string(date) + "\n";
    out += "---\n\n";
    out += "# " + std::string(title) + "\n\n";
    if (!author.empty()) out += "*" + std::string(author) + "*\n\n";
    for (const auto& n : book.nodes)
        if (n.zone == "front_matter") {
            out += "---\n\n";
            break;
        }
    for (const auto& n : book.nodes) {
        if (n.zone == "front_matter") {
            const std::string subtype = n.subtype.value_or("");
            if (subtype == "toc") {
                out += "## Table of Contents\n\n";
                out += "*[Auto-generated at export \u2014 see headings below]*\n\n";
                out += "---\n\n";
            } else if (subtype != "half_title" && subtype != "title_page") {
                if (!blank(n.title)) out += "## " + n.title + "\n\n";
                append_text(out, n.content);
                out += "---\n\n";
            }
        } else if (n.zone == "body" || n.zone == "back_matter") {
            if (n.type == "part") {
                if (structure == "chapter_section") continue;
                if (!blank(n.title)) out += "\n\n# " + n.title + "\n\n";
                else out += kPageBreak;
                continue;
            }
            const std::string subtype = n.subtype.value_or("");
            if (subtype == "page_break" || subtype == "illustration") out += kPageBreak;
            else if (!blank(n.title)) out += "# " + n.title + "\n\n";
            append_text(out, n.content);
        }
    }
    return out;
}

std::string nodes_to_markdown(const doc::Book& book, std::string_view title, std::string_view author,
                              std::string_view structure) {
    return nodes_to_markdown(book, title, author, structure,
                             utils::local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d"));
}

}  // namespace olvane::commands::export_markdown
