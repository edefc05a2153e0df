// PDF export of long books: nodes_to_typst_pdf against the bare Typst
// compiler on the same source, and the time and peak memory of a very long
// book on both sides of the worker.
//   olvane_pdf_bench RUNS RESOURCE_DIR BARE_WORKER_JS WORKER_JS
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "convert_book.h"
#include "convert/fonts.h"
#include "convert/typst_book.h"
#include "convert/typst_pdf.h"
#include "convert/worker_client.h"
#include "convert/pdf_tools.h"

namespace fs = std::filesystem;
using namespace olvane;
using olvane::bench::Clock;
using olvane::bench::median;
using olvane::bench::make_book;
using olvane::bench::ms_since;

namespace {

long peak_kib_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: olvane_pdf_bench RUNS RESOURCE_DIR BARE_WORKER_JS WORKER_JS\n");
        return 2;
    }
    const int runs = std::max(1, std::min(std::atoi(argv[1]), 7));
    const fs::path resources = argv[2];
    const std::string bare = argv[3];
    const fs::path worker_js = argv[4];
    setenv("OLVANE_TYPST_WORKER", worker_js.c_str(), 1);

    const fs::path dir = fs::temp_directory_path() / ("olvane-pdf-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const convert::BookLayoutSettings layout{};

    // 200,000 words first, so the process's peak memory is this book's.
    {
        const auto nodes = make_book(200000);
        auto t = Clock::now();
        auto source = convert::typst_book_source(olvane::bench::read_book(nodes), "Long Book", "Ann", layout, false);
        const double source_ms = ms_since(t);
        if (!source) {
            std::fprintf(stderr, "source failed: %s\n", source.error().c_str());
            return 1;
        }
        // A worker of our own, so its pid (and peak memory) can be read.
        convert::TypstWorker worker(worker_js);
        const auto fonts = convert::bundled_font_set(resources);
        t = Clock::now();
        auto reply = worker.run(*source, *fonts, std::chrono::minutes(10));
        const double worker_ms = ms_since(t);
        if (!reply || !reply->ok) {
            std::fprintf(stderr, "worker failed: %s\n", reply ? reply->error.c_str() : reply.error().c_str());
            return 1;
        }
        const long worker_kib = peak_kib_of(worker.pid());
        t = Clock::now();
        auto status = convert::nodes_to_typst_pdf(olvane::bench::read_book(nodes), "Long Book", "Ann", dir / "long.pdf", resources, layout, false);
        const double export_ms = ms_since(t);
        if (!status) {
            std::fprintf(stderr, "export failed: %s\n", status.error().c_str());
            return 1;
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("pdf_200k_words_pages: %d\n", reply->pages);
        std::printf("pdf_200k_words_export_ms (nodes_to_typst_pdf, warm worker): %.1f\n", export_ms);
        std::printf("pdf_200k_words_source_ms (Typst source only): %.1f\n", source_ms);
        std::printf("pdf_200k_words_worker_job_ms (fresh worker, start included): %.1f\n", worker_ms);
        std::printf("pdf_200k_words_worker_peak_mib: %.1f\n", double(worker_kib) / 1024.0);
        std::printf("pdf_200k_words_native_peak_mib: %.1f\n", double(usage.ru_maxrss) / 1024.0);
    }

    // 100,000 words: the export against the bare compiler on the same source.
    const auto nodes = make_book(100000);
    auto source = convert::typst_book_source(olvane::bench::read_book(nodes), "Book", "Ann", layout, false);
    if (!source) return 1;
    {
        std::ofstream(dir / "main.typ", std::ios::binary) << source->main;
    }
    std::vector<double> times;
    // One warm-up run starts the worker and fills the compiler's font book.
    for (int i = -1; i < runs; ++i) {
        auto t = Clock::now();
        auto status = convert::nodes_to_typst_pdf(olvane::bench::read_book(nodes), "Book", "Ann", dir / "book.pdf", resources, layout, false);
        const double ms = ms_since(t);
        if (!status) {
            std::fprintf(stderr, "export failed: %s\n", status.error().c_str());
            return 1;
        }
        if (i >= 0) times.push_back(ms);
    }
    const auto printed = olvane::testing::run_tool(
        {"node", bare, (dir / "main.typ").string(), (resources / "fonts").string(), std::to_string(runs)});
    if (!printed) {
        std::fprintf(stderr, "bare worker failed\n");
        return 1;
    }
    const double bare_ms = std::atof(printed->c_str());
    const double export_ms = median(times);
    std::printf("pdf_100k_words_export_ms (nodes_to_typst_pdf, median of %d): %.1f\n", runs, export_ms);
    std::printf("pdf_100k_words_bare_compiler_ms (same source, warm Node, median of %d): %.1f\n", runs, bare_ms);
    std::printf("pdf_100k_words_ratio (goal at most 1.3): %.2f\n", export_ms / bare_ms);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
