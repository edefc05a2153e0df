// PDF export of long books: nodes_to_typst_pdf against the bare Typst
// compiler on the same source, and the time and peak memory of a very long
// book on both sides of the worker.
//   olvane_pdf_bench RUNS RESOURCE_DIR BARE_WORKER_JS WORKER_JS
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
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

// The resident memory of this process's Typst workers together (KiB).
long workers_rss_kib() {
    long total = 0;
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream in(entry.path() / "status");
        std::string line, ppid, rss;
        while (std::getline(in, line)) {
            if (line.rfind("PPid:", 0) == 0) ppid = line.substr(5);
            if (line.rfind("VmRSS:", 0) == 0) rss = line.substr(6);
        }
        if (ppid.empty() || std::atol(ppid.c_str()) != std::atol(self.c_str())) continue;
        std::ifstream cmd(entry.path() / "cmdline");
        std::string args((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
        if (args.find("worker.js") != std::string::npos) total += std::atol(rss.c_str());
    }
    return total;
}

// Eleven layouts one after another through one worker, each in the fiction
// and the non-fiction typography, its memory sampled while they run, then
// left idle until the memory is given back.
void worker_memory(const fs::path& resources, const fs::path& worker_js) {
    const auto nodes = make_book(40000);
    std::vector<convert::BookLayoutSettings> layouts;
    const double sizes[][2] = {{5, 8}, {5.25, 8}, {5.5, 8.5}, {6, 9}, {5.06, 7.81}, {4.25, 6.87},
                               {6.14, 9.21}, {7, 10}, {8.27, 11.69}, {5.83, 8.27}, {8.5, 11}};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        convert::BookLayoutSettings s;
        s.trim_width = sizes[i][0];
        s.trim_height = sizes[i][1];
        s.font_family = i % 2 ? "EB Garamond" : "Crimson Pro";
        s.font_size = 10 + std::uint32_t(i % 3);
        s.line_height = 1.15;  // fiction: no space between paragraphs
        s.paragraph_spacing = 0;
        layouts.push_back(s);
        s.line_height = 1.2;  // non-fiction: paragraphs 4 pt apart
        s.paragraph_spacing = 4;
        layouts.push_back(s);
    }
    std::atomic<bool> running{true};
    std::atomic<long> peak{0};
    std::thread sampler([&] {
        while (running) {
            peak = std::max(peak.load(), workers_rss_kib());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    convert::TypstWorker worker(worker_js);
    const auto fonts = convert::bundled_font_set(resources);
    long after = 0;
    for (const auto& layout : layouts) {
        auto source = convert::typst_book_source(olvane::bench::read_book(nodes), "Book", "Ann", layout, false);
        if (!source) return;
        auto reply = worker.run(*source, *fonts, std::chrono::minutes(5));
        if (!reply || !reply->ok) {
            std::fprintf(stderr, "worker failed: %s\n", reply ? reply->error.c_str() : reply.error().c_str());
            break;
        }
        after = workers_rss_kib();
    }
    running = false;
    sampler.join();
    const auto idle_from = Clock::now();
    // Ends by itself when idle; the first look that finds none is when the memory went back.
    while (workers_rss_kib() > 0 && ms_since(idle_from) < 120000) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::printf("pdf_worker_rss_after_11_layouts_both_typographies_mib: %.1f\n", double(after) / 1024.0);
    std::printf("pdf_worker_peak_rss_over_11_layouts_both_typographies_mib (goal under 400): %.1f\n", double(peak) / 1024.0);
    std::printf("pdf_worker_rss_after_idle_mib: %.1f\n", double(workers_rss_kib()) / 1024.0);
    std::printf("pdf_worker_memory_given_back_after_s (goal within 60): %.1f\n", ms_since(idle_from) / 1000.0);
}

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

    // Before any other worker runs: the memory figures are this worker's alone.
    worker_memory(resources, worker_js);

    // 100,000 words: the export against the bare compiler on the same source.
    // Run before the longer book, so the export's worker starts fresh as the
    // bare compiler does, not holding another book's caches.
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
    // 200,000 words: the time on both sides of the worker, and the peak
    // memory of each (the largest book of the run, so the process's peak is its).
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

    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
