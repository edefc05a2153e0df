#include "convert/markdown_writer.h"

#include <chrono>

#include "convert/export_html_reader.h"
#include "convert/markdown_html.h"
#include "utils/time.h"
#include "utils/editor_html.h"
#include "utils/white_space.h"

namespace olvane::convert::markdown {

namespace {

constexpr const char* kPageBreak = "\n\n\\pagebreak\n\n";

void append_text(std::string& out, const std::optional<doc::Section>& content) {
    std::string text = section_plain_text(content);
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

std::string section_plain_text(const std::optional<doc::Section>& content) {
    if (!content) return {};
    if (content->form != doc::StoredForm::EditorJson) return export_html_reader::strip_html(content->stored);
    std::string out;
    for (const doc::Block& block : content->document.blocks) {
        std::string text = doc::block_text(block);
        if (text.empty()) continue;
        out += text;
        out.push_back('\n');
    }
    return std::string(utils::trim_white_space(out));
}

std::string book_markdown(const doc::Book& book, std::string_view title, std::string_view author,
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
                if (!utils::is_blank(n.title)) out += "## " + n.title + "\n\n";
                append_text(out, n.content);
                out += "---\n\n";
            }
        } else if (n.zone == "body" || n.zone == "back_matter") {
            if (n.type == "part") {
                if (structure == "chapter_section") continue;
                if (!utils::is_blank(n.title)) out += "\n\n# " + n.title + "\n\n";
                else out += kPageBreak;
                continue;
            }
            const std::string subtype = n.subtype.value_or("");
            if (subtype == "page_break" || subtype == "illustration") out += kPageBreak;
            else if (!utils::is_blank(n.title)) out += "# " + n.title + "\n\n";
            append_text(out, n.content);
        }
    }
    return out;
}

std::string section_file(std::string_view section_title, std::string_view book_title, std::string_view date,
                         std::string_view body) {
    const std::string t = quote_escaped(section_title);
    std::string out;
    out += "---\n";
    out += "title: \"" + t + "\"\n";
    out += "book: \"" + quote_escaped(book_title) + "\"\n";
    out += "date: " + std::string(date) + "\n";
    out += "---\n\n";
    out += "# " + t + "\n\n";
    out += utils::trim_white_space(body);
    out += '\n';
    return out;
}

std::string backup_markdown(const doc::Book& book, const BackupHeader& header) {
    std::string out;
    std::size_t estimate = 256 + header.title.size() * 2 + header.author.size();
    for (const auto& n : book.nodes) estimate += n.title.size() + 8 + (n.content ? n.content->stored.size() + 2 : 0);
    out.reserve(estimate);
    out += "---\ntitle: ";
    out += header.title;
    out += "\nauthor: ";
    out += header.author;
    out += "\nbackup: ";
    out += header.created_at;
    out += "\ntrigger: ";
    out += header.trigger;
    out += "\n---\n\n# ";
    out += header.title;
    out += "\n\n";
    for (const doc::BookNode& node : book.nodes) {
        if (node.type == "part") out += "## ";
        else if (node.type == "chapter") out += "### ";
        else if (node.type == "section") out += "#### ";
        else continue;
        out += node.title;
        out += "\n\n";
        if (node.type != "section" || !node.content) continue;
        // The stored text itself (already trimmed): the restore reads it back as the section's content.
        out += node.content->stored;
        out += "\n\n";
    }
    return out;
}

std::string nodes_to_markdown(const doc::Book& book, std::string_view title, std::string_view author,
                              std::string_view structure) {
    return book_markdown(book, title, author, structure,
                         utils::local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d"));
}

std::string section_markdown(const std::optional<doc::Section>& content) {
    if (!content) return {};
    if (content->form == doc::StoredForm::EditorJson)
        return html_to_markdown_keeping_text(utils::document_to_html(content->document));
    return html_to_markdown_keeping_text(content->stored);
}

}  // namespace olvane::convert::markdown
