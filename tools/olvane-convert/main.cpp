// olvane-convert: turns a conversion job (JSON) into Typst source or a PDF.
//
//   olvane-convert --to typst JOB.json [-o OUT.typ]
//   olvane-convert --to pdf JOB.json -o OUT.pdf [--resource-dir DIR]
//   olvane-convert --to docx JOB.json -o OUT.docx
//   olvane-convert --to rtf JOB.json [-o OUT.rtf]
//   olvane-convert --to epub JOB.json -o OUT.epub
//
// With -o, the pictures the source names are written beside OUT.typ, so the
// folder compiles as it stands; without it the source goes to standard output.
// A PDF takes its fonts from DIR/fonts (default: the build's resource folder).
// A book's DOCX and EPUB name the layout's body and heading fonts; an EPUB
// takes its package facts from the job's optional "epub" object ("language",
// "book_id", "isbn", "description", "subject", "front_cover", "back_cover").
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "convert/convert_job.h"
#include "convert/docx_package.h"
#include "convert/docx_writer.h"
#include "convert/epub_writer.h"
#include "convert/rtf_writer.h"
#include "convert/typst_pdf.h"

namespace fs = std::filesystem;

namespace {

int usage() {
    std::cerr << "usage: olvane-convert --to typst|pdf|docx|rtf|epub JOB.json [-o OUTPUT] [--resource-dir DIR]\n";
    return 2;
}

bool write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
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
    if (to != "typst" && to != "pdf" && to != "docx" && to != "rtf" && to != "epub") {
        std::cerr << "olvane-convert: unknown output format \"" << to << "\"\n";
        return 2;
    }
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::cerr << "olvane-convert: cannot read " << input << "\n";
        return 1;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto job = olvane::convert::read_convert_job(buffer.str());
    if (!job) {
        std::cerr << "olvane-convert: " << job.error() << "\n";
        return 1;
    }
    if (to == "rtf") {
        std::string rtf;
        if (job->document) {
            rtf = olvane::convert::ast_to_rtf(*job->document);
        } else {
            rtf = olvane::convert::nodes_to_rtf(job->book, job->title, job->author);
        }
        if (output.empty()) {
            std::cout << rtf;
            return std::cout ? 0 : 1;
        }
        if (!write_file(output, rtf)) {
            std::cerr << "olvane-convert: cannot write " << output << "\n";
            return 1;
        }
        return 0;
    }
    if (to == "epub") {
        if (output.empty()) {
            std::cerr << "olvane-convert: an EPUB needs -o OUTPUT\n";
            return 2;
        }
        const auto& layout = job->layout;
        olvane::Status status;
        if (job->document) {
            status = olvane::convert::ast_to_epub(*job->document, job->book_title, job->section_title, job->author,
                                                 output, layout.scene_break_style, layout.scene_break_custom);
        } else {
            olvane::convert::EpubBookMeta meta;
            meta.structure = layout.structure;
            const auto raw = nlohmann::json::parse(buffer.str(), nullptr, false);
            if (raw.is_object() && raw.contains("epub") && raw["epub"].is_object()) {
                const auto& e = raw["epub"];
                auto text = [&](const char* key) -> std::optional<std::string> {
                    if (e.contains(key) && e[key].is_string()) return e[key].get<std::string>();
                    return std::nullopt;
                };
                meta.language = text("language").value_or("");
                meta.book_id = text("book_id").value_or("");
                meta.isbn = text("isbn");
                meta.description = text("description");
                meta.subject = text("subject");
                // Cover paths are relative to the job file.
                const fs::path base = fs::path(input).parent_path();
                if (auto front = text("front_cover")) meta.front_cover = base / *front;
                if (auto back = text("back_cover")) meta.back_cover = base / *back;
            }
            status = olvane::convert::nodes_to_epub(job->book, job->title, job->author, output, meta,
                                                   layout.font_family, layout.heading_font.value_or(layout.font_family),
                                                   layout.scene_break_style, layout.scene_break_custom);
        }
        if (!status) {
            std::cerr << "olvane-convert: " << status.error() << "\n";
            return 1;
        }
        return 0;
    }
    if (to == "docx") {
        if (output.empty()) {
            std::cerr << "olvane-convert: a DOCX needs -o OUTPUT\n";
            return 2;
        }
        const auto& layout = job->layout;
        auto document = job->document
                            ? olvane::Result<olvane::convert::docx::Document>(
                                  olvane::convert::ast_to_docx(*job->document, job->section_title, job->book_title))
                            : olvane::convert::nodes_to_docx(job->book, job->title, job->author, layout.font_family,
                                                             layout.heading_font.value_or(layout.font_family), layout,
                                                             job->chapter_mode);
        if (!document) {
            std::cerr << "olvane-convert: " << document.error() << "\n";
            return 1;
        }
        const auto status = olvane::convert::docx::write_docx_file(*document, output);
        if (!status) {
            std::cerr << "olvane-convert: " << status.error() << "\n";
            return 1;
        }
        return 0;
    }
    if (to == "pdf") {
        if (output.empty()) {
            std::cerr << "olvane-convert: a PDF needs -o OUTPUT\n";
            return 2;
        }
        const auto status =
            job->document ? olvane::convert::ast_to_typst_pdf(*job->document, job->section_title, job->book_title,
                                                              output, resource_dir, job->layout)
                          : olvane::convert::nodes_to_typst_pdf(job->book, job->title, job->author, output,
                                                                resource_dir, job->layout, job->chapter_mode);
        if (!status) {
            std::cerr << "olvane-convert: " << status.error() << "\n";
            return 1;
        }
        return 0;
    }
    auto source = olvane::convert::job_typst_source(*job);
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
