// Manuscript import: preview_import of a 150,000-word DOCX through the
// harness on loopback, against pandoc reading the same file to Markdown, and
// the harness's peak memory meanwhile; then the peak memory of a fresh
// harness asked to import small packages of huge empty documents.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "import/docx_fixture.h"
#include "support/harness_process.h"

// posix_spawn takes the child's environment as an argument; run_program passes this one so that
// the child gets the same variables as the benchmark.
extern char** environ;

using namespace olvane;
using namespace olvane::bench;
namespace fs = std::filesystem;

namespace {

// 30 chapters of 5 scenes, each scene 10 paragraphs of 100 words: 150,000 words.
std::string novel_body() {
    // There are sixteen words, and the steps 7 and 5 used below share no factor with 16, so both
    // sequences reach every word. Starting from n = 0, step 7 picks indexes 0, 7, 14, 5.
    static const char* const kWords[] = {"the", "keeper", "climbed", "lighthouse", "every", "night", "and", "watched",
                                         "storm", "over", "grey", "water", "while", "gulls", "cried", "softly"};
    std::string body;
    // Runs on through the whole book instead of restarting per paragraph, so neighbouring
    // paragraphs start at different words.
    int n = 0;
    for (int c = 0; c < 30; ++c) {
        body += testing::styled("Heading1", fmt::format("Chapter {}", c + 1));
        for (int s = 0; s < 5; ++s) {
            body += testing::styled("Heading2", fmt::format("Scene {}", s + 1));
            for (int p = 0; p < 10; ++p) {
                std::string plain, bold;
                // The trailing space separates the plain run from the bold one; the bold run ends
                // without a space because it closes the paragraph.
                for (int w = 0; w < 90; ++w) plain += std::string(kWords[(n++ * 7) % 16]) + " ";
                for (int w = 0; w < 10; ++w) bold += std::string(kWords[(n++ * 5) % 16]) + (w < 9 ? " " : "");
                body += testing::para("", testing::run(plain) + testing::run(bold, "<w:b/>"));
            }
        }
    }
    return body;
}

// Gives the first executable match in PATH order, or an empty string if there is none, which main
// takes as "skip the comparison".
std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The last entry has no colon, so its end is set to the string's size and `start` then moves
    // one past it, ending the loop. With "/usr/bin:/bin" `start` goes 0, 9, 14. An empty entry
    // leaves the bare name, which is looked up in the current directory.
    while (start <= dirs.size()) {
        std::size_t colon = dirs.find(':', start);
        if (colon == std::string::npos) colon = dirs.size();
        fs::path candidate = fs::path(dirs.substr(start, colon - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = colon + 1;
    }
    return {};
}

// Runs the program with its arguments and waits; answers whether it exited 0.
bool run_program(const std::vector<std::string>& argv) {
    // The pointers borrow from the strings in `argv`, which outlive the child's start, and the
    // list must end with a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    // posix_spawn does not search PATH, so argv[0] has to be a usable path such as find_on_path
    // returns. It reports failure by a nonzero result.
    if (posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    // A signal can interrupt the wait with -1, so it is repeated until `status` has been filled
    // in.
    while (waitpid(pid, &status, 0) < 0) {
    }
    // The exit code has meaning only after a normal exit; a child killed by a signal counts as
    // failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The peak resident size of a process in MiB, from /proc.
double peak_rss_mib(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    // VmHWM is a high-water mark in kB, so reading it after the work still shows the peak. "VmHWM:
    // 204800 kB" gives 200.0, as strtod skips the blanks and stops at the unit.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    // Reached when the process has gone or its status has no such line.
    return -1;
}

// A package of a few hundred kilobytes whose main part is `xml_bytes` of
// empty paragraphs.
std::string empty_paragraphs_docx(std::size_t xml_bytes) {
    std::string body;
    // Each paragraph is 6 bytes, so the body overshoots by at most 5 and the spare 8 prevent a
    // reallocation. 250,000,000 bytes become 41,666,667 paragraphs.
    body.reserve(xml_bytes + 8);
    while (body.size() < xml_bytes) body += "<w:p/>";
    return testing::make_docx(body);
}

// Both import commands on `docx` in a harness of its own; answers whether
// each refused it as too large, and prints the harness's peak memory.
bool refused_within_memory(const fs::path& dir, const fs::path& docx, const char* figure) {
    testing::HarnessProcess h(dir / fmt::format("data-{}", figure));
    if (!h.wait_for_db(std::chrono::milliseconds(100))) return false;
    std::string body = nlohmann::json{{"filePath", docx.string()}}.dump();
    // This is already a peak, that of start-up, so the later figure can't be lower.
    double before = peak_rss_mib(h.pid());
    bool refused = true;
    auto t = Clock::now();
    for (const char* command : {"preview_import", "import_section_content"}) {
        auto reply = h.ipc(command, body);
        // The exact text is compared, so a failure for another reason doesn't pass as a refusal.
        // If the harness's message is reworded, this must follow.
        if (reply["ok"] != false || reply["error"] != "Failed to parse DOCX: the document is too large") {
            std::fprintf(stderr, "%s was not refused as too large: %.200s\n", command, reply.dump().c_str());
            refused = false;
        }
    }
    double ms = ms_since(t);
    double peak = peak_rss_mib(h.pid());
    std::printf("%s_refusals_ms (both commands): %.1f\n", figure, ms);
    // Missing the memory goal only changes the printed word; the result depends on the refusals
    // alone.
    std::printf("%s_peak_rss_mib (before: %.1f, goal < 300): %.1f %s\n", figure, before, peak,
                peak < 300 ? "ok" : "OVER GOAL");
    return refused;
}

// A Markdown file of 1 MiB of "#" lines (half a million empty headings) in a
// fresh harness: refused or answered within 2 s and 300 MiB.
bool markdown_headings_within_bounds(const fs::path& dir) {
    fs::path file = dir / "hash-lines.md";
    {
        std::string text;
        text.reserve((1u << 20) + 2);
        while (text.size() < (1u << 20)) text += "#\n";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the harness reads it.
        std::ofstream(file, std::ios::binary) << text;
    }
    testing::HarnessProcess h(dir / "data-markdown-hash-lines");
    if (!h.wait_for_db(std::chrono::milliseconds(100))) return false;
    double before = peak_rss_mib(h.pid());
    auto t = Clock::now();
    auto reply = h.ipc("preview_import", nlohmann::json{{"filePath", file.string()}}.dump());
    double ms = ms_since(t);
    double peak = peak_rss_mib(h.pid());
    // Either outcome passes, but an error other than the size refusal does not.
    bool answered = reply["ok"] == true || reply["error"] == "Failed to read file: the document is too large";
    if (!answered) std::fprintf(stderr, "preview_import of the hash lines: %.200s\n", reply.dump().c_str());
    std::printf("markdown_1mib_hash_lines_preview_ms (%s, goal < 2000): %.1f %s\n",
                reply["ok"] == true ? "answered" : "refused", ms, ms < 2000 ? "ok" : "OVER GOAL");
    std::printf("markdown_1mib_hash_lines_peak_rss_mib (before: %.1f, goal < 300): %.1f %s\n", before, peak,
                peak < 300 ? "ok" : "OVER GOAL");
    return answered;
}

}  // namespace

int main(int argc, char** argv) {
    // At least one run, so the median always has a sample; an argument that isn't a number also
    // gives 1.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    fs::path dir = fs::temp_directory_path() / fmt::format("olvane-import-bench-{}", ::getpid());
    fs::create_directories(dir / "data");
    fs::path docx = dir / "novel.docx";
    {
        std::string bytes = testing::make_docx(novel_body());
        std::ofstream(docx, std::ios::binary) << bytes;
        std::printf("import_docx_file_bytes (150,000 words): %zu\n", bytes.size());
    }

    double ours = 0;
    {
        // The harness lives only in this block, so it has been destroyed before pandoc is timed.
        testing::HarnessProcess h(dir / "data");
        if (!h.wait_for_db(std::chrono::milliseconds(100))) {
            std::fprintf(stderr, "the harness did not open its database\n");
            return 1;
        }
        std::string body = nlohmann::json{{"filePath", docx.string()}}.dump();
        double rss_before = peak_rss_mib(h.pid());
        // An untimed call first: it checks the answer and keeps first-use costs out of the median.
        // The word count is a lower bound, since the headings may add to the 150,000 body words.
        auto first = h.ipc("preview_import", body);
        if (first["ok"] != true || first["value"]["word_count"].get<std::uint64_t>() < 150000) {
            std::fprintf(stderr, "preview_import failed: %s\n", first.dump().c_str());
            return 1;
        }
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            auto t = Clock::now();
            auto reply = h.ipc("preview_import", body);
            times.push_back(ms_since(t));
            if (reply["ok"] != true) return 1;
        }
        ours = median(times);
        std::printf("preview_import_harness_ms (150,000-word DOCX, median of %d): %.1f\n", runs, ours);
        std::printf("preview_import_harness_peak_rss_mib (before: %.1f): %.1f\n", rss_before, peak_rss_mib(h.pid()));
    }

    std::string pandoc = find_on_path("pandoc");
    if (pandoc.empty()) {
        std::printf("pandoc_docx_to_markdown_ms: pandoc not found, no ratio\n");
    } else {
        // With the default 15 runs, pandoc still gets only 5, and its median is taken over those.
        int pandoc_runs = std::min(runs, 5);
        std::vector<double> times;
        for (int i = 0; i < pandoc_runs; ++i) {
            auto t = Clock::now();
            if (!run_program({pandoc, "-f", "docx", "-t", "markdown", docx.string(), "-o", "/dev/null"})) {
                std::fprintf(stderr, "pandoc failed\n");
                return 1;
            }
            times.push_back(ms_since(t));
        }
        double theirs = median(times);
        std::printf("pandoc_docx_to_markdown_ms (same file, median of %d): %.1f\n", pandoc_runs, theirs);
        // Above 1 means the harness is faster: 3000 ms for pandoc against 500 ms here prints 6.0.
        std::printf("preview_import_vs_pandoc_ratio (pandoc / ours, goal >= 5): %.1f\n", theirs / ours);
    }

    // 250 MB of empty paragraphs deflate to about 360 KB; 45 MiB passes the
    // inflate limit and would parse into millions of nodes.
    bool refused = true;
    for (auto [xml_bytes, figure] : {std::pair<std::size_t, const char*>{250'000'000, "docx_250mb_empty_paragraphs"},
                                     std::pair<std::size_t, const char*>{45u << 20, "docx_45mib_empty_paragraphs"}}) {
        fs::path file = dir / fmt::format("{}.docx", figure);
        {
            std::string bytes = empty_paragraphs_docx(xml_bytes);
            std::ofstream(file, std::ios::binary) << bytes;
            std::printf("%s_file_bytes: %zu\n", figure, bytes.size());
        }
        // The call stands left of && so that it runs even after an earlier case has failed; the
        // other order would skip it. The Markdown check below does the same.
        refused = refused_within_memory(dir, file, figure) && refused;
    }
    refused = markdown_headings_within_bounds(dir) && refused;
    fs::remove_all(dir);
    // The exit status reflects the refusals and answers; missed time or memory goals show only in
    // the output.
    return refused ? 0 : 1;
}
