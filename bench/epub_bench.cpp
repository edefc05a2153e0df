// EPUB of a 150,000-word book (the converter benchmarks' book, with an
// italic phrase per paragraph and a scene break per section): nodes_to_epub
// against Pandoc converting the HTML of the same book to EPUB 3 in the same
// run, with the peak memory of each. Both sides run in a child process of
// their own, so each peak is its own.
//   olvane_epub_bench RUNS [PANDOC]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "convert_book.h"
#include "convert/epub_writer.h"
#include "convert/html_writer.h"

namespace fs = std::filesystem;
using namespace olvane;
using olvane::bench::Clock;
using olvane::bench::median;
using olvane::bench::ms_since;

namespace {

nlohmann::json text_node(const std::string& text, const char* mark = nullptr) {
    nlohmann::json t{{"type", "text"}, {"text", text}};
    if (mark) t["marks"] = nlohmann::json::array({{{"type", mark}}});
    return t;
}

// The blocks of one section: ten 100-word paragraphs with an italic phrase,
// and a scene break between its halves.
nlohmann::json marked_paragraphs(int& w) {
    nlohmann::json content = nlohmann::json::array();
    for (int p = 0; p < 10; ++p) {
        if (p == 5) content.push_back({{"type", "horizontalRule"}});
        std::string before, emphasis, after;
        for (int k = 0; k < 100; ++k, ++w) {
            std::string& into = k < 40 ? before : k < 44 ? emphasis : after;
            if (!into.empty() || k == 40 || k == 44) into += ' ';
            into += bench::book_word(w, k);
        }
        content.push_back({{"type", "paragraph"},
                           {"content", {text_node(before), text_node(emphasis, "italic"), text_node(after + ".")}}});
    }
    return content;
}

struct ChildRun {
    double ms = -1;
    long peak_kib = -1;
};

// Runs `work` in a forked child and reports its wall time and peak resident size.
template <class F>
ChildRun in_child(F work) {
    std::fflush(nullptr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) ::_exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return {ms_since(start), usage.ru_maxrss};
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = std::max(1, std::min(argc > 1 ? std::atoi(argv[1]) : 3, 9));
    const std::string pandoc = argc > 2 ? argv[2] : "pandoc";
    const fs::path dir = fs::temp_directory_path() / ("olvane-epub-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    const auto nodes = bench::make_book(150000, marked_paragraphs);
    // The HTML of the same book, as the program's own HTML export writes it.
    {
        std::ofstream(dir / "book.html", std::ios::binary)
            << convert::html::book_to_html(olvane::bench::read_book(nodes), {"Long Book", "Ann", "en", "part_chapter_section"},
                                           convert::html::HtmlUse::BookExport);
    }

    std::vector<double> ours, theirs;
    long ours_peak = 0, theirs_peak = 0;
    for (int r = 0; r < runs; ++r) {
        const auto o = in_child([&] {
            return convert::nodes_to_epub(olvane::bench::read_book(nodes), "Long Book", "Ann", dir / "ours.epub", convert::EpubBookMeta{}, "Lora",
                                          "", "asterisks", "")
                .ok();
        });
        if (o.ms < 0) {
            std::fprintf(stderr, "nodes_to_epub failed\n");
            return 1;
        }
        ours.push_back(o.ms);
        ours_peak = std::max(ours_peak, o.peak_kib);

        const auto t = in_child([&] {
            const std::string in = (dir / "book.html").string(), out = (dir / "pandoc.epub").string();
            ::execlp(pandoc.c_str(), pandoc.c_str(), "--from", "html", "--to", "epub3", "--output", out.c_str(),
                     in.c_str(), static_cast<char*>(nullptr));
            return false;
        });
        if (t.ms < 0) {
            std::fprintf(stderr, "pandoc failed (is it installed?)\n");
            return 1;
        }
        theirs.push_back(t.ms);
        theirs_peak = std::max(theirs_peak, t.peak_kib);
    }
    const double ours_ms = median(ours), theirs_ms = median(theirs);
    std::printf("epub_150k_words_ours_ms (nodes_to_epub, in a child process): %.1f\n", ours_ms);
    std::printf("epub_150k_words_pandoc_ms (pandoc --from html --to epub3): %.1f\n", theirs_ms);
    std::printf("epub_150k_words_pandoc_over_ours_ratio: %.1f (goal: at least 10)\n", theirs_ms / ours_ms);
    std::printf("epub_150k_words_ours_peak_rss_mib: %.1f\n", double(ours_peak) / 1024.0);
    std::printf("epub_150k_words_pandoc_peak_rss_mib: %.1f\n", double(theirs_peak) / 1024.0);
    std::printf("epub_150k_words_ours_bytes: %ju\n", static_cast<std::uintmax_t>(fs::file_size(dir / "ours.epub")));
    fs::remove_all(dir);
    return 0;
}
