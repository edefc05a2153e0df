// olvane-convert: turns a conversion job (JSON) into Typst source or a file of
// any format the program writes, through the same writer table as the export
// commands.
//
//   olvane-convert --to typst JOB.json [-o OUT.typ]
//   olvane-convert --to FORMAT JOB.json -o OUTPUT [--resource-dir DIR]
//   olvane-convert --to rtf JOB.json [-o OUT.rtf]
//
// FORMAT is any row of the writer table; the usage line lists them.
// With -o, the pictures a Typst source names are written beside OUT.typ, so
// the folder compiles as it stands; without it the source (or the RTF) goes to
// standard output. A PDF takes its fonts from DIR/fonts (default: the build's
// resource folder). A book's DOCX and EPUB name the layout's body and heading
// fonts; an EPUB takes its package facts from the job's optional "epub" object
// ("language", "book_id", "isbn", "description", "subject", "front_cover",
// "back_cover"; cover paths relative to the job file). What the writers leave
// out goes to standard error.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "convert/convert_job.h"
#include "convert/export_formats.h"
#include "convert/export_job.h"

namespace fs = std::filesystem;

namespace {

int usage() {
    std::cerr << "usage: olvane-convert --to typst";
    for (const auto& row : olvane::convert::export_formats()) std::cerr << "|" << row.format;
    std::cerr << " JOB.json [-o OUTPUT] [--resource-dir DIR]\n";
    return 2;
}

bool write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// "a PDF", "an EPUB": how a message names an output, read letter by letter.
std::string named(const std::string& format) {
    std::string upper;
    for (char c : format) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The letters whose English names start with a vowel sound.
    const bool vowel = !upper.empty() && std::string_view("AEFHILMNORSX").find(upper.front()) != std::string_view::npos;
    return (vowel ? "an " : "a ") + upper;
}

int typst_source(const olvane::convert::ExportJob& job, const std::string& output) {
    auto source = olvane::convert::job_typst_source(job);
    if (!source) {
        std::cerr << "olvane-convert: " << source.error() << "\n";
        return 1;
    }
    if (output.empty()) {
        std::cout << source->main;
        if (!source->images.empty())
            std::cerr << "olvane-convert: " << source->images.size() << " picture(s) not written (give -o)\n";
        return std::cout ? 0 : 1;
    }
    const fs::path out_path(output);
    if (!write_file(out_path, source->main)) {
        std::cerr << "olvane-convert: cannot write " << output << "\n";
        return 1;
    }
    for (const auto& image : source->images) {
        const fs::path p = out_path.parent_path() / image.name;
        if (!write_file(p, image.bytes)) {
            std::cerr << "olvane-convert: cannot write " << p.string() << "\n";
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string to, input, output;
    std::optional<fs::path> resource_dir;
#ifdef OLVANE_BUILD_RESOURCE_DIR
    resource_dir = fs::path(OLVANE_BUILD_RESOURCE_DIR);
#endif
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--to" && i + 1 < argc) to = argv[++i];
        else if (arg == "-o" && i + 1 < argc) output = argv[++i];
        else if (arg == "--resource-dir" && i + 1 < argc) resource_dir = fs::path(argv[++i]);
        else if (arg == "-h" || arg == "--help") return usage(), 0;
        else if (!arg.empty() && arg[0] != '-' && input.empty()) input = arg;
        else return usage();
    }
    if (to.empty() || input.empty()) return usage();
    if (to != "typst" && !olvane::convert::find_writer(to)) {
        std::cerr << "olvane-convert: unknown output format \"" << to << "\"\n";
        return 2;
    }
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::cerr << "olvane-convert: cannot read " << input << "\n";
        return 1;
    }
    auto job = olvane::convert::read_convert_job(read_file(input), fs::path(input).parent_path());
    if (!job) {
        std::cerr << "olvane-convert: " << job.error() << "\n";
        return 1;
    }
    if (to == "typst") return typst_source(*job, output);

    // RTF is text: without -o it is written to a scratch file and shown.
    std::optional<fs::path> scratch;
    if (output.empty()) {
        if (to != "rtf") {
            std::cerr << "olvane-convert: " << named(to) << " needs -o OUTPUT\n";
            return 2;
        }
        scratch = fs::temp_directory_path() / ("olvane-convert-" + std::to_string(::getpid()) + ".rtf");
        output = scratch->string();
    }
    job->format = to;
    job->output = output;
    job->resource_dir = resource_dir;
    olvane::convert::ExportLog log;
    const auto written = olvane::convert::write_export(*job, log);
    for (const std::string& line : log) std::cerr << "olvane-convert: " << line << "\n";
    if (scratch) {
        if (written) std::cout << read_file(*scratch);
        std::error_code ec;
        fs::remove(*scratch, ec);
    }
    if (!written) {
        std::cerr << "olvane-convert: " << written.error() << "\n";
        return 1;
    }
    return std::cout ? 0 : 1;
}
