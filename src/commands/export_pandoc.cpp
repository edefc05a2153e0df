#include "commands/export_pandoc.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "commands/export_common.h"
#include "commands/export_html.h"
#include "commands/export_naming.h"
#include "convert/export_html_reader.h"
#include "utils/editor_html.h"
#include "utils/random.h"
#include "utils/text.h"
#include "utils/white_space.h"

extern char** environ;

namespace olvane::commands::export_pandoc {

namespace fs = std::filesystem;
using utils::escape_html;

namespace {

constexpr const char* kInputFileName = "olvane_export_tmp.html";

bool blank(std::string_view s) { return utils::trim_white_space(s).empty(); }

template <class T, class R>
void read_or_keep(R result, T& field) {
    if (result) field = std::move(*result);
}

// The private folder of one Pandoc run and its input file, removed when done.
class PrivateInput {
public:
    ~PrivateInput() {
        if (!file_.empty()) ::unlink(file_.c_str());
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }
    Status create(const fs::path& working_dir, std::string_view text) {
        std::string pattern = (working_dir / "olvane-export-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return fail(std::strerror(errno));
        dir_ = pattern;
        fs::path file = dir_ / kInputFileName;
        auto fd = utils::create_new_file(file, 0600);
        if (!fd) return fd.failure();
        file_ = file;
        Status written = utils::write_all(fd->get(), text);
        Status closed = fd->close();
        return written ? closed : written;
    }
    const fs::path& file() const { return file_; }

private:
    fs::path dir_;
    fs::path file_;
};

}  // namespace

std::vector<doc::NodeRow> pandoc_order(std::vector<doc::NodeRow> rows) {
    std::vector<std::size_t> top;
    std::map<std::string, std::vector<std::size_t>> children;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].parent_id) children[*rows[i].parent_id].push_back(i);
        else top.push_back(i);
    }
    auto by_position = [&](std::size_t a, std::size_t b) { return rows[a].position < rows[b].position; };
    std::stable_sort(top.begin(), top.end(), by_position);
    for (auto& [_, list] : children) std::stable_sort(list.begin(), list.end(), by_position);

    // Depth first without recursion.
    struct Frame {
        const std::vector<std::size_t>* list;
        std::size_t next;
    };
    std::vector<doc::NodeRow> out;
    out.reserve(rows.size());
    std::vector<bool> seen(rows.size(), false);
    std::vector<Frame> stack{{&top, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.list->size()) {
            stack.pop_back();
            continue;
        }
        const std::size_t i = (*f.list)[f.next++];
        if (seen[i]) continue;
        seen[i] = true;
        out.push_back(std::move(rows[i]));
        if (auto kids = children.find(out.back().id); kids != children.end() && !kids->second.empty())
            stack.push_back({&kids->second, 0});
    }
    return out;
}

namespace {

void append_node_html(const doc::BookNode& n, std::string& out, std::string_view structure) {
    if (n.type == "part") {
        if (structure != "chapter_section") {
            if (blank(n.title)) out += "<div style=\"page-break-before: always;\"></div>\n";
            else
                out += "<div style=\"page-break-before: always; text-align: center; padding-top: 3in; "
                       "padding-bottom: 3in;\"><h2>" +
                       escape_html(n.title) + "</h2></div>\n";
        }
    } else if (n.type == "chapter") {
        if (!blank(n.title)) out += "<h3>" + escape_html(n.title) + "</h3>\n";
    } else if (n.type == "section") {
        const std::string subtype = n.subtype.value_or("");
        if (subtype == "page_break") out += "<div style=\"page-break-before: always;\"></div>\n";
        else if (subtype == "illustration")
            out += "<div style=\"page-break-before: always; text-align: center;\"></div>\n";
        else if (!blank(n.title)) out += "<h4>" + escape_html(n.title) + "</h4>\n";
        if (n.content) {
            // Pandoc fetches the images it embeds: only data addresses may reach it.
            std::string html = export_html::safe_content_html(n.content, true);
            if (subtype == "illustration") html = "<div style=\"text-align: center;\">" + html + "</div>";
            out += html + "\n";
        }
    }
}

}  // namespace

std::string build_html_doc(const doc::Book& book, std::string_view title, std::string_view author,
                           std::string_view language, std::string_view structure) {
    std::string body;
    for (const doc::BookNode& n : book.nodes) append_node_html(n, body, structure);
    const std::string t = escape_html(title);
    std::string out;
    out.reserve(body.size() + 2048);
    out += "<!DOCTYPE html>\n";
    out += "<html lang=\"" + convert::export_html_reader::escape_attribute(language) + "\">\n";
    out += "<head>\n";
    out += "  <meta charset=\"utf-8\">\n";
    out += "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    out += "  <title>" + t + "</title>\n";
    out += "  <style>\n";
    out += "    body {\n";
    out += "      font-family: 'Georgia', 'Times New Roman', serif;\n";
    out += "      max-width: 680px;\n";
    out += "      margin: 60px auto;\n";
    out += "      padding: 0 24px 80px;\n";
    out += "      font-size: 18px;\n";
    out += "      line-height: 1.8;\n";
    out += "      color: #1a1814;\n";
    out += "    }\n";
    out += "    h1 { font-size: 2em; font-weight: 600; margin: 0 0 0.3em; }\n";
    out += "    .author { font-style: italic; color: #666; margin: 0 0 3em; font-size: 1em; }\n";
    out += "    h2 { font-size: 1.5em; font-weight: 600; margin: 2.5em 0 0.5em; border-bottom: 1px solid #ddd; "
           "padding-bottom: 0.3em; }\n";
    out += "    h3 { font-size: 1.25em; font-weight: 600; margin: 2em 0 0.5em; }\n";
    out += "    h4 { font-size: 1.05em; font-weight: 600; margin: 1.8em 0 0.4em; }\n";
    out += "    p { margin: 0 0 0.9em; }\n";
    out += "    blockquote { border-left: 3px solid #c8a96e; margin: 1.2em 0; padding: 0.2em 0 0.2em 1em; color: #555; "
           "font-style: italic; }\n";
    out += "    strong { font-weight: 700; }\n";
    out += "    em { font-style: italic; }\n";
    out += "    code { font-family: 'Courier New', monospace; font-size: 0.85em; background: #f4f0e8; padding: 1px "
           "5px; border-radius: 2px; }\n";
    out += "    ul, ol { padding-left: 1.6em; margin: 0.6em 0; }\n";
    out += "  </style>\n";
    out += "</head>\n";
    out += "<body>\n";
    out += "  <h1>" + t + "</h1>\n";
    out += "  <p class=\"author\">" + escape_html(author) + "</p>\n";
    out += body + "\n";
    out += "</body>\n";
    out += "</html>";
    return out;
}

std::vector<std::string> pandoc_arguments(const std::string& input, const std::string& output,
                                          const std::string& from, const std::string& to, const std::string& title,
                                          const std::string& language, bool with_metadata) {
    std::vector<std::string> args{"pandoc", input, "--from", from, "--to", to, "--output", output, "--standalone"};
    // --sandbox keeps the document from making Pandoc read other files. Debian's
    // Pandoc reads the DOCX and EPUB reference files from its data folder, which
    // the sandbox forbids; for those the input carries no external references.
    if (to != "docx" && to != "epub3") args.push_back("--sandbox");
    if (!with_metadata) return args;
    args.insert(args.end(), {"--metadata", "title=" + title, "--metadata", "lang=" + language});
    if (to == "pdf") args.push_back("--pdf-engine=xelatex");
    return args;
}

Status run_pandoc(const std::string& input, const std::string& output, const std::string& from,
                  const std::string& to, const std::string& title, const std::string& language) {
    auto first = run_process(pandoc_arguments(input, output, from, to, title, language, true));
    if (!first) return fail(kPandocNotFound);
    if (first->exit_status == 0) return {};
    const std::string err = utils::lossy_utf8(first->err);
    if (to == "pdf" && err.find("xelatex") != std::string::npos) {
        auto retry = run_process(pandoc_arguments(input, output, from, to, title, language, false));
        if (!retry) return fail("Pandoc not found");
        if (retry->exit_status == 0) return {};
    }
    return fail("Pandoc error: " + std::string(utils::trim_white_space(err)));
}

Result<std::string> check_pandoc() {
    auto run = run_process({"pandoc", "--version"});
    if (!run) return fail(kPandocNotFound);
    const std::string out = utils::lossy_utf8(run->out);
    if (out.empty()) return std::string("pandoc (version unknown)");
    std::string line = out.substr(0, out.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

Status export_through_pandoc(db::Pool& pool, const RouteInput& input) {
    // Excluded front-matter pages (their `collapsed` flag set) stay out of every export.
    auto rows = pool.query(
        "SELECT n.id, n.type, n.title, n.parent_id, n.position, n.subtype, c.content FROM nodes n "
        "LEFT JOIN contents c ON c.node_id = n.id AND c.deleted_at IS NULL AND n.type = 'section' "
        "WHERE n.book_id = ? AND n.deleted_at IS NULL "
        "AND NOT (COALESCE(n.zone, 'body') = 'front_matter' AND COALESCE(n.collapsed, 0) <> 0) ORDER BY n.position",
        {input.book_id});
    if (!rows) return rows.failure();
    std::vector<doc::NodeRow> nodes;
    nodes.reserve(rows->size());
    for (const auto& row : *rows) {
        doc::NodeRow n;
        read_or_keep(row.text("id"), n.id);
        read_or_keep(row.text("type"), n.type);
        read_or_keep(row.text("title"), n.title);
        read_or_keep(row.opt_text("parent_id"), n.parent_id);
        read_or_keep(row.i64("position"), n.position);
        read_or_keep(row.opt_text("subtype"), n.subtype);
        read_or_keep(row.opt_text("content"), n.content);
        nodes.push_back(std::move(n));
    }
    auto book = doc::build_book(pandoc_order(std::move(nodes)));
    if (!book) return book.failure();
    const std::string doc = build_html_doc(*book, input.title, input.author, input.language, input.structure);
    PrivateInput temp;
    if (auto made = temp.create(input.working_dir, doc); !made) return made;
    // Pandoc writes beside the output and the result replaces it only when
    // complete, so a failed run leaves nothing half-written there.
    const fs::path partial =
        input.output.parent_path() / fit_name("." + input.output.filename().string(),
                                              "." + utils::random_hex(6) + ".part" + input.output.extension().string());
    Status converted =
        run_pandoc(temp.file().string(), partial.string(), "html", input.target, input.title, input.language);
    if (converted && ::rename(partial.c_str(), input.output.c_str()) != 0) converted = fail(std::strerror(errno));
    if (!converted) ::unlink(partial.c_str());
    return converted;
}

}  // namespace olvane::commands::export_pandoc
