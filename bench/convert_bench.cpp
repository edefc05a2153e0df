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

#include "bench_support.h"
#include "commands/export_common.h"
#include "commands/export_pandoc.h"
#include "commands/export_preset.h"
#include "convert/docx_package.h"
#include "convert/docx_writer.h"
#include "convert/html_writer.h"
#include "convert/typst_pdf.h"
#include "convert_book.h"
#include "core.h"
#include "harness_app.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace olvane;
using olvane::bench::Clock;
using olvane::bench::median;
using olvane::bench::ms_since;

namespace {

constexpr int kWords = 150000;
constexpr const char* kTitle = "A Long Book";
constexpr const char* kAuthor = "Ann Author";
constexpr const char* kPreset = "kdp-5.5x8.5";
constexpr const char* kTypography = "fiction";

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "convert bench: %s\n", what.c_str());
    std::exit(1);
}

// The writer as the DOCX export calls it: the document, the package, the file.
Status write_docx(const doc::Book& nodes, const convert::BookLayoutSettings& layout,
                  const std::string& body_font, const std::string& heading_font, const fs::path& out) {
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
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const auto t = Clock::now();
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) die(argv[0] + ": " + std::strerror(rc));
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) die("wait4 failed");
    ChildRun run{ms_since(t), double(usage.ru_maxrss) / 1024.0};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die(argv[0] + " failed");
    return run;
}

// Median time and largest peak of `runs` runs of one child.
ChildRun run_child_median(const std::vector<std::string>& argv, int runs) {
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
    return convert::html::book_to_html(olvane::bench::read_book(commands::export_pandoc::pandoc_order(nodes)),
                                       {kTitle, kAuthor, "en", "part_chapter_section"},
                                       convert::html::HtmlUse::PandocInput);
}

int docx_child(const fs::path& out) {
    const auto nodes = olvane::bench::make_book(kWords);
    auto written = write_docx(olvane::bench::read_book(nodes), convert::BookLayoutSettings{}, "serif", "serif", out);
    if (!written) {
        std::fprintf(stderr, "docx failed: %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--docx-child") return docx_child(argv[2]);
    if (argc < 4) {
        std::fprintf(stderr, "usage: olvane_convert_bench RUNS RESOURCE_DIR WORKER_JS\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    const fs::path resources = fs::absolute(argv[2]);
    setenv("OLVANE_TYPST_WORKER", fs::absolute(argv[3]).c_str(), 1);
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    const fs::path dir = fs::temp_directory_path() / fmt::format("olvane-convert-bench-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    const fs::path out = dir / "out";
    const auto book = olvane::bench::make_book(kWords);

    // Our DOCX writer against Pandoc on the HTML of the same book.
    {
        const convert::BookLayoutSettings layout{};
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            const auto t = Clock::now();
            if (auto w = write_docx(olvane::bench::read_book(book), layout, "serif", "serif", out / "ours.docx"); !w) die(w.error());
            times.push_back(ms_since(t));
        }
        const double ours_ms = median(times);
        const auto ours_child = run_child({self, "--docx-child", (out / "child.docx").string()});

        const fs::path html = dir / "book.html";
        std::ofstream(html, std::ios::binary) << book_html(book);
        const int pandoc_runs = std::min(runs, 3);
        const auto pandoc = run_child_median(commands::export_pandoc::pandoc_arguments(
                                                 html.string(), (out / "pandoc.docx").string(), "html", "docx",
                                                 kTitle, "en", true),
                                             pandoc_runs);
        std::printf("docx_150k_words_writer_ms (nodes_to_docx + package + file, median of %d): %.1f\n", runs,
                    ours_ms);
        std::printf("docx_150k_words_pandoc_ms (pandoc 2.17 html -> docx of the same book, median of %d): %.1f\n",
                    pandoc_runs, pandoc.ms);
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
        core.state().set_pool(*pool);
        if (auto stored = olvane::bench::store_book(**pool, "big", kTitle, kAuthor, book); !stored)
            die("storing the book failed: " + stored.error());

        auto preset_job = [&](const char* format) {
            auto job = commands::export_preset::prepare_preset_export(app, core.state(), "big",
                                                                      (out / "bare").string(), format, kPreset,
                                                                      kTypography);
            if (!job) die(job.error());
            return std::move(*job);
        };
        auto preset_call = [&](const char* format, const fs::path& file) {
            return [&core, format, file] {
                auto r = core.call("export_with_preset", {{"bookId", "big"},
                                                          {"outputPath", file.string()},
                                                          {"format", format},
                                                          {"presetId", kPreset},
                                                          {"typography", kTypography}});
                if (!r) die(std::string("export_with_preset ") + format + ": " + r.error());
            };
        };

        // DOCX: the command against the writer on the nodes the command reads.
        const auto docx_job = preset_job("docx");
        const auto [docx_cmd, docx_bare] =
            alternate(runs, preset_call("docx", out / "cmd.docx"), [&] {
                if (auto w = write_docx(docx_job.book, docx_job.layout, docx_job.styles.body_font,
                                        docx_job.styles.heading_font, out / "bare.docx");
                    !w)
                    die(w.error());
            });
        std::printf("export_with_preset_docx_150k_words_ms (dispatcher, median of %d): %.1f\n", runs, docx_cmd);
        std::printf("export_with_preset_docx_bare_writer_ms (same nodes and layout): %.1f\n", docx_bare);
        std::printf("export_with_preset_docx_ratio (goal at most 1.2): %.2f\n", docx_cmd / docx_bare);
        // EPUB: the command against the writer call the command makes (its
        // metadata taken from the book row as the command takes it).
        auto epub_job = preset_job("epub");
        epub_job.output = (out / "bare.epub").string();
        const auto [epub_cmd, epub_bare] = alternate(runs, preset_call("epub", out / "cmd.epub"), [&] {
            if (auto w = commands::export_common::write_epub_export(epub_job); !w) die(w.error());
        });
        std::printf("export_with_preset_epub_150k_words_ms (dispatcher, median of %d): %.1f\n", runs, epub_cmd);
        std::printf("export_with_preset_epub_bare_writer_ms (same nodes and layout): %.1f\n", epub_bare);
        std::printf("export_with_preset_epub_ratio (goal at most 1.2): %.2f\n", epub_cmd / epub_bare);
        // What the command does before the converter, timed on its own.
        {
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
        auto bare_pdf = [&] {
            if (auto s = convert::nodes_to_typst_pdf(pdf_job.book, pdf_job.title, pdf_job.author, out / "bare.pdf",
                                                     pdf_job.resource_dir, pdf_job.layout, false);
                !s)
                die("PDF: " + s.error());
        };
        const int pdf_runs = std::min(runs, 5);
        alternate(1, preset_call("pdf", out / "cmd.pdf"), bare_pdf);
        const auto [pdf_cmd, pdf_bare] = alternate(pdf_runs, preset_call("pdf", out / "cmd.pdf"), bare_pdf);
        std::printf("export_with_preset_pdf_150k_words_ms (dispatcher, warm worker, median of %d): %.1f\n", pdf_runs,
                    pdf_cmd);
        std::printf("export_with_preset_pdf_bare_converter_ms (nodes_to_typst_pdf, same nodes and layout): %.1f\n",
                    pdf_bare);
        std::printf("export_with_preset_pdf_ratio (goal at most 1.2): %.2f\n", pdf_cmd / pdf_bare);

        // The Pandoc route of export_book against our own DOCX export of the book.
        const int pandoc_runs = std::min(runs, 3);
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
    fs::remove_all(dir, ec);
    return 0;
}
