/*
 * Converts a book with the external "pandoc" program. The export reads the book's rows, puts them
 * in reading order, builds the book, writes it as HTML into a private temporary folder and has
 * Pandoc convert that into a partial file beside the output, which a rename then puts in place.
 * The temporary folder lives as long as its owning object, so that object must outlast the Pandoc
 * run. The version check stands apart and only shares the way the process is started.
 */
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
#include "commands/export_naming.h"
#include "convert/html_writer.h"
#include "utils/logger.h"
#include "utils/random.h"
#include "utils/text.h"
#include "utils/white_space.h"

extern char** environ;

namespace olvane::commands::export_pandoc {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInputFileName = "olvane_export_tmp.html";

// When the column cannot be read the field keeps its default, so one bad value does not stop the
// export.
template <class T, class R>
void read_or_keep(R result, T& field) {
    if (result) field = std::move(*result);
}

// The private folder of one Pandoc run and its input file, removed when done.
class PrivateInput {
public:
    ~PrivateInput() {
        // The file goes first, since rmdir removes only an empty folder. Each path is set only
        // after its creation succeeded, so a failed create leaves nothing else to undo.
        if (!file_.empty()) ::unlink(file_.c_str());
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }
    Status create(const fs::path& working_dir, std::string_view text) {
        std::string pattern = (working_dir / "olvane-export-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, hence the mutable string, and creates
        // the folder for the owner alone.
        if (!::mkdtemp(pattern.data())) return fail(std::strerror(errno));
        dir_ = pattern;
        fs::path file = dir_ / kInputFileName;
        auto fd = utils::create_new_file(file, 0600);
        if (!fd) return fd.failure();
        // Recorded before writing, so the destructor removes the file even when the write fails.
        file_ = file;
        Status written = utils::write_all(fd->get(), text);
        Status closed = fd->close();
        // The file is closed in either case. A write error is reported first; otherwise the close
        // result counts, as it can reveal a late write failure.
        return written ? closed : written;
    }
    const fs::path& file() const { return file_; }

private:
    fs::path dir_;
    fs::path file_;
};

}  // namespace

// Works on row indices: rows without a parent form the top list, the others are grouped under
// their parent's id. With A at position 2, B at position 1 and C a child of A, the result is B, A,
// C.
std::vector<doc::NodeRow> pandoc_order(std::vector<doc::NodeRow> rows) {
    std::vector<std::size_t> top;
    std::map<std::string, std::vector<std::size_t>> children;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].parent_id) children[*rows[i].parent_id].push_back(i);
        else top.push_back(i);
    }
    auto by_position = [&](std::size_t a, std::size_t b) { return rows[a].position < rows[b].position; };
    std::stable_sort(top.begin(), top.end(), by_position);
    // The sorts are stable, so siblings with equal positions keep the order in which they came in.
    for (auto& [_, list] : children) std::stable_sort(list.begin(), list.end(), by_position);

    // Depth first without recursion.
    struct Frame {
        // Points into the top list or the children map; neither may change during the walk.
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
        // The index is advanced before a child frame is pushed, because the push can move the
        // stack's storage and leave f dangling.
        const std::size_t i = (*f.list)[f.next++];
        // Two rows with the same id lead to the same children. The second visit must be skipped,
        // as those rows have already been moved out.
        if (seen[i]) continue;
        seen[i] = true;
        out.push_back(std::move(rows[i]));
        // The id is read from the output because the source row was just moved from.
        if (auto kids = children.find(out.back().id); kids != children.end() && !kids->second.empty())
            stack.push_back({&kids->second, 0});
    }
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
    // No result means the program could not be run at all; a run that ends with an error is
    // handled below by its exit status.
    if (!first) return fail(kPandocNotFound);
    if (first->exit_status == 0) return {};
    // Error output may hold arbitrary bytes, so it is made valid UTF-8 before it is searched and
    // shown.
    const std::string err = utils::lossy_utf8(first->err);
    if (to == "pdf" && err.find("xelatex") != std::string::npos) {
        auto retry = run_process(pandoc_arguments(input, output, from, to, title, language, false));
        if (!retry) return fail("Pandoc not found");
        if (retry->exit_status == 0) return {};
    }
    // After a failed retry this still reports the first run's error, not the retry's.
    return fail("Pandoc error: " + std::string(utils::trim_white_space(err)));
}

Result<std::string> check_pandoc() {
    auto run = run_process({"pandoc", "--version"});
    if (!run) return fail(kPandocNotFound);
    const std::string out = utils::lossy_utf8(run->out);
    if (out.empty()) return std::string("pandoc (version unknown)");
    // Without a line break find gives npos and the whole text is taken. A Windows line end leaves
    // a carriage return, which the next step drops.
    std::string line = out.substr(0, out.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

Status export_through_pandoc(const AppHandle& app, db::Pool& pool, const RouteInput& input) {
    // Excluded front-matter pages (their `collapsed` flag set) stay out of every export.
    // A part's or chapter's own text goes with it, as in every other export.
    auto rows = pool.query(
        "SELECT n.id, n.type, n.title, n.parent_id, n.position, n.subtype, c.content FROM nodes n "
        "LEFT JOIN contents c ON c.node_id = n.id AND c.deleted_at IS NULL "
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
    // Warnings are logged and the export goes on; only a failed build stops it.
    for (const std::string& warning : book->warnings) utils::log_export_error(app, input.log_context, warning);
    const std::string doc = convert::html::book_to_html(
        *book, {input.title, input.author, input.language, input.structure}, convert::html::HtmlUse::PandocInput);
    // Lives until the function returns, so the folder is removed on each path out, and only after
    // Pandoc has finished.
    PrivateInput temp;
    if (auto made = temp.create(input.working_dir, doc); !made) return made;
    // Pandoc writes beside the output and the result replaces it only when
    // complete, so a failed run leaves nothing half-written there.
    const fs::path partial =
        input.output.parent_path() / fit_name("." + input.output.filename().string(),
                                              "." + utils::random_hex(6) + ".part" + input.output.extension().string());
    // The partial name is hidden, random and keeps the real extension last: "book.docx" becomes
    // ".book.docx." plus random hex plus ".part.docx".
    Status converted =
        run_pandoc(temp.file().string(), partial.string(), "html", input.target, input.title, input.language);
    // Both names are in one folder, so the rename replaces an existing output in a single step. It
    // is tried only after a successful conversion.
    if (converted && ::rename(partial.c_str(), input.output.c_str()) != 0) converted = fail(std::strerror(errno));
    // Also covers a failed rename. The result is ignored, since Pandoc may never have created the
    // file.
    if (!converted) ::unlink(partial.c_str());
    return converted;
}

}  // namespace olvane::commands::export_pandoc
