// Converter and export benchmarks on a 150,000-word book:
//  - our DOCX writer against Pandoc turning the HTML of the same book into
//    DOCX (time and peak memory of each, measured as child processes);
//  - `export_with_preset` through the dispatcher for pdf, docx and epub against the
//    bare converter call on the same nodes;
//  - the Pandoc route of `export_book` docx against our own DOCX export.
//   olvane_convert_bench RUNS RESOURCE_DIR WORKER_JS
//   olvane_convert_bench --docx-child OUTPUT   (one DOCX of the book, for the peak memory)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "bench_support.h"
#include "commands/export_common.h"
#include "commands/export_pandoc.h"
#include "commands/export_preset.h"
#include "convert/docx_package.h"
#include "convert/docx_writer.h"
#include "convert/epub_writer.h"
#include "convert/html_writer.h"
#include "convert/typst_pdf.h"
#include "convert_book.h"
#include "core.h"
#include "harness_app.h"
#include "utils/file_io.h"
#include "utils/node_order.h"
#include "utils/process.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that children
// inherit the environment, PATH included.
extern char** environ;

namespace fs = std::filesystem;
using namespace olvane;
using olvane::bench::Clock;
using olvane::bench::median;
using olvane::bench::ms_since;

namespace {

// make_book turns this into 150 sections of 1,000 words in 50 chapters. The printed labels say
// 150k as fixed text and do not follow this constant.
constexpr int kWords = 150000;
constexpr const char* kTitle = "A Long Book";
constexpr const char* kAuthor = "Ann Author";
// The preset and the typography go both to the dispatcher and to the prepared job, so the two
// sides of each ratio lay out the same book in the same way.
constexpr const char* kPreset = "kdp-5.5x8.5";
constexpr const char* kTypography = "fiction";

// Being noreturn, it lets callers use a result right after the check without a branch of their own
// for the failure.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "convert bench: %s\n", what.c_str());
    std::exit(1);
}

// The writer as the DOCX export calls it: the document, the package, the file.
Status write_docx(const doc::Book& nodes, const convert::BookLayoutSettings& layout,
                  const std::string& body_font, const std::string& heading_font, const fs::path& out) {
    // Building the document and packing it into the file can fail separately. Either failure is
    // returned, and the caller decides how to end.
    auto document = convert::nodes_to_docx(nodes, kTitle, kAuthor, body_font, heading_font, layout, false);
    if (!document) return document.failure();
    return convert::docx::write_docx_file(*document, out);
}

struct ChildRun {
    double ms = 0;
    double peak_mib = 0;
};

// Runs a program to its end with its standard output discarded; the wall
// time and the child's own peak resident size.
ChildRun run_child(const std::vector<std::string>& argv) {
    // The pointers refer to the strings in argv, which outlive the spawn. The const_cast only
    // satisfies the signature, as posix_spawnp does not change the arguments. The closing null
    // pointer marks the end of the list.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions take effect in the child only. With input from /dev/null a child that reads it
    // meets the end at once instead of waiting on the terminal. Standard error is left alone, so a
    // child's messages still show.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Started after the setup, so the time covers starting the process, its work and its exit.
    const auto t = Clock::now();
    pid_t pid = -1;
    // A name without a slash is looked up in PATH. The error comes back as the return value and
    // not in errno, hence strerror(rc).
    const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) die(argv[0] + ": " + std::strerror(rc));
    int status = 0;
    rusage usage{};
    // A signal can interrupt the wait, which is then simply repeated. wait4 reports the usage of
    // this one child, whereas getrusage for all children would keep the largest peak of any
    // earlier one.
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) die("wait4 failed");
    // Linux gives ru_maxrss in KiB: 204800 becomes 200 MiB.
    ChildRun run{ms_since(t), double(usage.ru_maxrss) / 1024.0};
    // A child killed by a signal or ending with a code other than 0 stops the benchmark, so its
    // time never enters a median.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(argv[0] + " failed");
    return run;
}

// Median time and largest peak of `runs` runs of one child.
ChildRun run_child_median(const std::vector<std::string>& argv, int runs) {
    // Needs runs of at least 1, since median reads an element of the list.
    std::vector<double> times;
    double peak = 0;
    for (int i = 0; i < runs; ++i) {
        const auto r = run_child(argv);
        times.push_back(r.ms);
        peak = std::max(peak, r.peak_mib);
    }
    return {median(times), peak};
}

// Times `a` and `b` in turns, the one going first changing each round, so
// that a change in the machine's load or a warm cache favours neither; the
// median of each.
std::pair<double, double> alternate(int runs, const std::function<void()>& a, const std::function<void()>& b) {
    std::vector<double> ta, tb;
    auto timed = [](const std::function<void()>& f, std::vector<double>& into) {
        const auto t = Clock::now();
        f();
        into.push_back(ms_since(t));
    };
    // Three rounds run as a b, b a, a b. Each side keeps its own list, so the returned pair is in
    // the order of the arguments whichever ran first.
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            timed(a, ta);
            timed(b, tb);
        } else {
            timed(b, tb);
            timed(a, ta);
        }
    }
    return {median(ta), median(tb)};
}

// The HTML the Pandoc route hands to Pandoc for this book.
std::string book_html(const std::vector<doc::NodeRow>& nodes) {
    // The rows are put into the Pandoc route's order before the model is built from them. Title
    // and author are the constants that the DOCX writer gets too.
    return convert::html::book_to_html(olvane::bench::read_book(commands::export_pandoc::pandoc_order(nodes)),
                                       {kTitle, kAuthor, "en", "part_chapter_section"},
                                       convert::html::HtmlUse::PandocInput);
}

// Makes the book itself instead of receiving it, so the measured time and peak include the rows
// and the model as well as the writer. No database or app is opened. The return value becomes the
// exit code that run_child checks.
int docx_child(const fs::path& out) {
    const auto nodes = olvane::bench::make_book(kWords);
    auto written = write_docx(olvane::bench::read_book(nodes), convert::BookLayoutSettings{}, "serif", "serif", out);
    if (!written) {
        std::fprintf(stderr, "docx failed: %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}

// The rows of a book's live nodes with their contents, in the canonical order.
std::vector<doc::NodeRow> floor_rows(sqlite3* db, const char* book_id) {
    // The test for deleted contents stands in the join and not in the WHERE clause, so a node
    // whose contents are deleted still appears, with NULL content. The last column is 0 only for
    // front matter with a nonzero collapsed value; a collapsed body node still gives 1.
    static const char* const kSql =
        "SELECT n.id, n.type, n.title, COALESCE(n.zone, 'body'), n.subtype, n.position, n.parent_id, c.content, "
        "NOT (COALESCE(n.zone, 'body') = 'front_matter' AND COALESCE(n.collapsed, 0) <> 0) FROM nodes n "
        "LEFT JOIN contents c ON c.node_id = n.id AND c.deleted_at IS NULL "
        "WHERE n.book_id = ? AND n.deleted_at IS NULL ORDER BY CASE COALESCE(n.zone, 'body') "
        "WHEN 'front_matter' THEN 0 WHEN 'body' THEN 1 WHEN 'back_matter' THEN 2 ELSE 1 END, n.position";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, kSql, -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    // SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so book_id must stay valid
    // until the statement is finalized.
    sqlite3_bind_text(st, 1, book_id, -1, SQLITE_STATIC);
    auto text = [st](int c) {
        // The text is fetched before the byte count, so that the count is that of the UTF-8 form.
        // NULL gives a null pointer and a length of 0, hence an empty string.
        const auto* t = sqlite3_column_text(st, c);
        return std::string(t ? reinterpret_cast<const char*>(t) : "", std::size_t(sqlite3_column_bytes(st, c)));
    };
    // Keeps NULL apart from an empty string, so a node without a parent or without contents has no
    // value rather than an empty one.
    auto maybe = [&](int c) {
        return sqlite3_column_type(st, c) == SQLITE_NULL ? std::optional<std::string>() : std::optional(text(c));
    };
    std::vector<doc::NodeRow> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        doc::NodeRow r;
        r.id = text(0);
        r.type = text(1);
        r.title = text(2);
        r.zone = text(3);
        r.subtype = maybe(4);
        r.position = sqlite3_column_int64(st, 5);
        r.parent_id = maybe(6);
        r.content = maybe(7);
        r.included = sqlite3_column_int(st, 8) != 0;
        rows.push_back(std::move(r));
    }
    sqlite3_finalize(st);
    // The query orders by zone and position alone, and positions restart in each chapter, so the
    // first sections of all chapters come out side by side. This sort brings the rows into
    // hierarchical order.
    utils::sort_nodes_hierarchically(rows);
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    // The commands run with the allocator the program sets up.
    utils::share_allocator_arenas();
    // Comes before the count check, since this form has only three arguments. It also comes after
    // the allocator setup, so the child runs with the same settings.
    if (argc == 3 && std::string(argv[1]) == "--docx-child") return docx_child(argv[2]);
    if (argc < 4) {
        std::fprintf(stderr, "usage: olvane_convert_bench RUNS RESOURCE_DIR WORKER_JS\n");
        return 2;
    }
    // Text that is no number counts as 0 and becomes 1, which keeps every median below from an
    // empty list.
    const int runs = std::max(1, std::atoi(argv[1]));
    const fs::path resources = fs::absolute(argv[2]);
    // Set before the app and the first PDF export exist, and replacing any value inherited from
    // the shell.
    setenv("OLVANE_TYPST_WORKER", fs::absolute(argv[3]).c_str(), 1);
    // The link names the running binary however it was started, so the child process is this same
    // build.
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    const fs::path dir = fs::temp_directory_path() / fmt::format("olvane-convert-bench-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    const fs::path out = dir / "out";
    // Made once and used by both halves, so the writers, Pandoc and the stored book all start from
    // the same rows.
    const auto book = olvane::bench::make_book(kWords);

    // Our DOCX writer against Pandoc on the HTML of the same book.
    {
        const convert::BookLayoutSettings layout{};
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            const auto t = Clock::now();
            // Building the model from the rows is inside the timed span, as it is part of an
            // export too.
            if (auto w = write_docx(olvane::bench::read_book(book), layout, "serif", "serif", out / "ours.docx"); !w) die(w.error());
            times.push_back(ms_since(t));
        }
        const double ours_ms = median(times);
        // One run is enough for the peak. Its time also holds process start and making the book,
        // so it is printed on its own and the ratio uses the in-process median.
        const auto ours_child = run_child({self, "--docx-child", (out / "child.docx").string()});

        const fs::path html = dir / "book.html";
        // The temporary stream closes at the end of this statement, so the HTML is completely on
        // disk before Pandoc opens it. Making the HTML is not part of Pandoc's time.
        std::ofstream(html, std::ios::binary) << book_html(book);
        // With 10 runs asked for, Pandoc gets 3, and the label prints this smaller number.
        const int pandoc_runs = std::min(runs, 3);
        const auto pandoc = run_child_median(commands::export_pandoc::pandoc_arguments(
                                                 html.string(), (out / "pandoc.docx").string(), "html", "docx",
                                                 kTitle, "en", true),
                                             pandoc_runs);
        std::printf("docx_150k_words_writer_ms (nodes_to_docx + package + file, median of %d): %.1f\n", runs,
                    ours_ms);
        std::printf("docx_150k_words_pandoc_ms (pandoc 2.17 html -> docx of the same book, median of %d): %.1f\n",
                    pandoc_runs, pandoc.ms);
        // For example, 6000 ms against 400 ms gives 15.0. Pandoc's side includes starting its
        // process.
        std::printf("docx_150k_words_pandoc_over_writer_ratio (goal at least 10): %.1f\n", pandoc.ms / ours_ms);
        std::printf("docx_150k_words_writer_process_ms (a process making the book and its DOCX): %.1f\n",
                    ours_child.ms);
        std::printf("docx_150k_words_writer_peak_mib (that process): %.1f\n", ours_child.peak_mib);
        std::printf("docx_150k_words_pandoc_peak_mib: %.1f\n", pandoc.peak_mib);
    }

    // The export commands through the dispatcher on the same book in a data folder.
    {
        harness::HarnessApp app(dir / "data", resources);
        Core core(app);
        auto pool = olvane::bench::open_fresh_db(app);
        if (!pool) die("database did not open: " + pool.error());
        // The dispatcher gets the same pool that the book is stored through, and it must have it
        // before the first job is prepared or command called.
        core.state().set_pool(*pool);
        if (auto stored = olvane::bench::store_book(**pool, "big", kTitle, kAuthor, book); !stored)
            die("storing the book failed: " + stored.error());

        // Resolves the preset against the stored book, so the book must be in the database first.
        // The job is moved out of the result to spare a copy.
        auto preset_job = [&](const char* format) {
            auto job = commands::export_preset::prepare_preset_export(app, core.state(), "big",
                                                                      (out / "bare").string(), format, kPreset,
                                                                      kTypography);
            if (!job) die(job.error());
            return std::move(*job);
        };
        auto preset_call = [&](const char* format, const fs::path& file) {
            // The closure outlives this call, so it copies the format pointer and the path. The
            // format must be a literal or live as long; core is held by reference.
            return [&core, format, file] {
                auto r = core.call("export_with_preset", {{"bookId", "big"},
                                                          {"outputPath", file.string()},
                                                          {"format", format},
                                                          {"presetId", kPreset},
                                                          {"typography", kTypography}});
                if (!r) die(std::string("export_with_preset ") + format + ": " + r.error());
            };
        };

        // The floor of each command does the command's steps with the least
        // code: the rows read by one statement on a connection of its own, the
        // model built from them (the pictures checked), the writer, and the
        // file replaced and synced as every export writes it. Each step's time
        // is printed beside the two totals.
        sqlite3* floor_db = nullptr;
        // Opened after store_book has committed, so this separate connection sees the whole book.
        if (sqlite3_open_v2((dir / "data" / "olvane-ink.db").c_str(), &floor_db, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK)
            die("the floor's connection did not open");
        struct Steps {
            // One entry per run in each list. Medians are taken list by list, so the printed steps
            // need not add up to the printed total.
            std::vector<double> read, parse, write, sync, total;
        };
        auto floor_run = [&](Steps& steps, const fs::path& file,
                             const std::function<std::string(const doc::Book&)>& writer) {
            // Each time stamp ends one step and starts the next, so no work falls between them:
            // steps of 20, 30, 200 and 5 ms span 255 ms. The floor figure in the ratios is timed
            // by alternate around this whole function, and so also includes freeing the rows and
            // the model.
            const auto t0 = Clock::now();
            auto rows = floor_rows(floor_db, "big");
            const auto t1 = Clock::now();
            const doc::Book model = olvane::bench::read_book(rows);
            const auto t2 = Clock::now();
            // The writer only returns bytes; writing them to disk is left to the next step, which
            // keeps conversion and disk time apart.
            const std::string bytes = writer(model);
            const auto t3 = Clock::now();
            if (auto w = utils::write_file_replacing(file, bytes); !w) die(w.error());
            const auto t4 = Clock::now();
            auto ms = [](Clock::time_point a, Clock::time_point b) {
                return std::chrono::duration<double, std::milli>(b - a).count();
            };
            steps.read.push_back(ms(t0, t1));
            steps.parse.push_back(ms(t1, t2));
            steps.write.push_back(ms(t2, t3));
            steps.sync.push_back(ms(t3, t4));
            steps.total.push_back(ms(t0, t4));
        };
        auto print_steps = [](const char* format, const Steps& steps) {
            std::printf("export_with_preset_%s_floor_read_ms (rows, one statement): %.1f\n", format, median(steps.read));
            std::printf("export_with_preset_%s_floor_parse_ms (model and pictures): %.1f\n", format, median(steps.parse));
            std::printf("export_with_preset_%s_floor_write_ms (writer and package, in memory): %.1f\n", format,
                        median(steps.write));
            std::printf("export_with_preset_%s_floor_sync_ms (file replaced and synced): %.1f\n", format,
                        median(steps.sync));
        };

        // DOCX.
        const auto docx_job = preset_job("docx");
        Steps docx_steps;
        const auto [docx_cmd, docx_bare] = alternate(runs, preset_call("docx", out / "cmd.docx"), [&] {
            floor_run(docx_steps, out / "bare.docx", [&](const doc::Book& model) {
                auto document = convert::nodes_to_docx(model, kTitle, kAuthor, docx_job.styles.body_font,
                                                       docx_job.styles.heading_font, docx_job.layout, false);
                if (!document) die(document.error());
                // Packs in memory, unlike write_docx above, because floor_run writes the file
                // itself.
                auto bytes = convert::docx::pack_docx(*document);
                if (!bytes) die(bytes.error());
                return std::move(*bytes);
            });
        });
        std::printf("export_with_preset_docx_150k_words_ms (dispatcher, median of %d): %.1f\n", runs, docx_cmd);
        std::printf("export_with_preset_docx_floor_ms (the same steps, least code): %.1f\n", docx_bare);
        print_steps("docx", docx_steps);
        // 240 ms against 200 ms gives 1.20, which just meets the goal.
        std::printf("export_with_preset_docx_ratio (goal at most 1.2): %.2f\n", docx_cmd / docx_bare);
        // EPUB: the metadata taken from the book row as the command takes it.
        const auto epub_job = preset_job("epub");
        Steps epub_steps;
        const auto [epub_cmd, epub_bare] = alternate(runs, preset_call("epub", out / "cmd.epub"), [&] {
            floor_run(epub_steps, out / "bare.epub", [&](const doc::Book& model) {
                // Language, book id and structure come from the EPUB part of the job, but the
                // depth of the contents table comes from its layout.
                convert::EpubBookMeta meta;
                meta.language = epub_job.epub.language;
                meta.book_id = epub_job.epub.book_id;
                meta.structure = epub_job.epub.structure;
                meta.toc_depth = epub_job.layout.toc_depth;
                auto bytes = convert::nodes_to_epub_bytes(model, kTitle, kAuthor, meta, epub_job.styles.body_font,
                                                          epub_job.styles.heading_font,
                                                          epub_job.styles.scene_break_style,
                                                          epub_job.styles.scene_break_custom);
                if (!bytes) die(bytes.error());
                return std::move(*bytes);
            });
        });
        std::printf("export_with_preset_epub_150k_words_ms (dispatcher, median of %d): %.1f\n", runs, epub_cmd);
        std::printf("export_with_preset_epub_floor_ms (the same steps, least code): %.1f\n", epub_bare);
        print_steps("epub", epub_steps);
        std::printf("export_with_preset_epub_ratio (goal at most 1.2): %.2f\n", epub_cmd / epub_bare);
        // Closed after the last floor run. floor_rows finalizes its statement each time, so none
        // is left open on the connection.
        sqlite3_close(floor_db);
        // What the command does before the converter, timed on its own.
        {
            // The job is a temporary that is destroyed before the clock is read, so freeing it
            // counts too.
            std::vector<double> times;
            for (int i = 0; i < runs; ++i) {
                const auto t = Clock::now();
                (void)preset_job("docx");
                times.push_back(ms_since(t));
            }
            std::printf("export_with_preset_prepare_ms (preset, book row, nodes read from the database): %.1f\n",
                        median(times));
        }

        // PDF: a warm worker for both; one run of each first starts it.
        const auto pdf_job = preset_job("pdf");
        // Uses the book already read into the job, so this side includes no database reading,
        // unlike the DOCX and EPUB floors.
        auto bare_pdf = [&] {
            if (auto s = convert::nodes_to_typst_pdf(pdf_job.book, pdf_job.title, pdf_job.author, out / "bare.pdf",
                                                     pdf_job.resource_dir, pdf_job.layout, false);
                !s)
                die("PDF: " + s.error());
        };
        // At most 5 runs, and fewer when fewer are asked for.
        const int pdf_runs = std::min(runs, 5);
        // The times of this round are dropped, so that the start of the worker does not weigh on
        // the medians of the next line.
        alternate(1, preset_call("pdf", out / "cmd.pdf"), bare_pdf);
        const auto [pdf_cmd, pdf_bare] = alternate(pdf_runs, preset_call("pdf", out / "cmd.pdf"), bare_pdf);
        std::printf("export_with_preset_pdf_150k_words_ms (dispatcher, warm worker, median of %d): %.1f\n", pdf_runs,
                    pdf_cmd);
        std::printf("export_with_preset_pdf_bare_converter_ms (nodes_to_typst_pdf, same nodes and layout): %.1f\n",
                    pdf_bare);
        std::printf("export_with_preset_pdf_ratio (goal at most 1.2): %.2f\n", pdf_cmd / pdf_bare);

        // The Pandoc route of export_book against our own DOCX export of the book.
        const int pandoc_runs = std::min(runs, 3);
        // Our DOCX export is timed again here rather than taken from docx_cmd, so both sides of
        // this ratio have the same number of runs, taken in turns under the same load.
        const auto [pandoc_route, own_docx] = alternate(
            pandoc_runs,
            [&] {
                auto r = core.call("export_book",
                                   {{"bookId", "big"}, {"format", "docx"}, {"outputPath", (out / "route.docx").string()}});
                if (!r) die("export_book docx: " + r.error());
            },
            preset_call("docx", out / "cmd.docx"));
        std::printf("export_book_docx_pandoc_route_150k_words_ms (dispatcher, median of %d): %.1f\n", pandoc_runs,
                    pandoc_route);
        std::printf("export_with_preset_docx_own_writer_ms (dispatcher, same runs): %.1f\n", own_docx);
        std::printf("export_book_pandoc_route_over_own_docx_ratio: %.1f\n", pandoc_route / own_docx);
    }
    std::error_code ec;
    // The app, the core and the pool went out of scope with the block above. With an error code
    // the removal does not throw, so a failed cleanup cannot spoil a finished benchmark.
    fs::remove_all(dir, ec);
    return 0;
}
