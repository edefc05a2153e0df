#pragma once
// The calls that export a stored book in each scope the writer table offers,
// so a test walks the table's rows and scopes instead of naming formats, and
// a stand-in Pandoc for the whole-book export's Pandoc rows.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "convert/export_formats.h"
#include "convert/export_job.h"
#include "convert/pdf_tools.h"
#include "convert/zip_parts.h"
#include "support/files.h"
#include "support/test_app.h"

namespace olvane::testing {

//! Every scope of the table, in the order of `convert::ExportOffer`.
inline constexpr convert::ExportOffer kExportScopes[] = {convert::ExportOffer::Book, convert::ExportOffer::Chapter,
                                                         convert::ExportOffer::Section, convert::ExportOffer::Preset};

//! The scope as `get_export_formats` names it.
inline const char* scope_name(convert::ExportOffer scope) {
    switch (scope) {
        case convert::ExportOffer::Book: return "book";
        case convert::ExportOffer::Chapter: return "chapter";
        case convert::ExportOffer::Section: return "section";
        case convert::ExportOffer::Preset: return "preset";
    }
    return "";
}

//! What the calls export: a stored book, one of its chapters, and a section as the editor sends it.
struct ExportSubject {
    std::string book_id = "b";
    std::string chapter_id = "c";
    std::string book_title = "Small";
    std::string section_title = "Scene";
    Json section_json;         //!< the editor's document of the section
    std::string section_html;  //!< the editor's HTML of it
};

//! What the row reads a section from (`convert::SectionInput`).
inline convert::SectionInput section_input(const convert::ExportFormat& row) {
    return convert::find_writer(row.format)->section_input;
}

//! The section's content as the editor sends it for `row`: its document, or its HTML.
inline Json section_content(const convert::ExportFormat& row, const ExportSubject& s) {
    switch (section_input(row)) {
        case convert::SectionInput::EditorDocument: return {{"json", s.section_json}};
        case convert::SectionInput::Html: return {{"html", s.section_html}};
        case convert::SectionInput::MarkdownOrHtml: return {{"md", nullptr}, {"html", s.section_html}};
    }
    return Json::object();
}

struct ExportCall {
    std::string command;
    Json args;
    std::filesystem::path file;
    //! Whether Pandoc writes the file (the whole-book export of a row with a Pandoc name).
    bool through_pandoc = false;
    //! "book pdf", "preset epub", ...: where a failure happened.
    std::string what;
};

//! The calls that export `s` in `scope` as `row`'s format into files of `dir` whose
//! names start with `stem`: the book (`export_book`), the chapter (`export_chapter`),
//! the section (`export_document`), the book on a print preset's page and on its own
//! layout (`export_with_preset`, `export_full_book`).
inline std::vector<ExportCall> export_calls(convert::ExportOffer scope, const convert::ExportFormat& row,
                                            const ExportSubject& s, const std::filesystem::path& dir,
                                            const std::string& stem = "") {
    const std::string format(row.format);
    auto file = [&](const char* name) {
        return dir / (stem + format + "-" + name + "." + std::string(row.extension));
    };
    switch (scope) {
        case convert::ExportOffer::Book: {
            const auto f = file("book");
            return {{"export_book", {{"bookId", s.book_id}, {"format", format}, {"outputPath", f.string()}}, f,
                     !row.pandoc_target.empty(), "book " + format}};
        }
        case convert::ExportOffer::Chapter: {
            const auto f = file("chapter");
            return {{"export_chapter", {{"chapterId", s.chapter_id}, {"outputPath", f.string()}, {"format", format}}, f,
                     false, "chapter " + format}};
        }
        case convert::ExportOffer::Section: {
            const auto f = file("section");
            return {{"export_document",
                     {{"payload",
                       {{"format", format},
                        {"book_title", s.book_title},
                        {"section_title", s.section_title},
                        {"content", section_content(row, s)},
                        {"output_path", f.string()},
                        {"book_id", s.book_id}}}},
                     f,
                     false,
                     "section " + format}};
        }
        case convert::ExportOffer::Preset: {
            const auto preset = file("preset");
            const auto own = file("book-layout");
            return {{"export_with_preset",
                     {{"bookId", s.book_id}, {"outputPath", preset.string()}, {"format", format},
                      {"presetId", "kdp-5.5x8.5"}, {"typography", "fiction"}},
                     preset,
                     false,
                     "preset " + format},
                    {"export_full_book", {{"bookId", s.book_id}, {"format", format}, {"outputPath", own.string()}}, own,
                     false, "book layout " + format}};
        }
    }
    return {};
}

//! The text of `xml` with every tag a blank.
inline std::string without_tags(const std::string& xml) {
    std::string out;
    bool in_tag = false;
    for (char c : xml) {
        if (c == '<') in_tag = true;
        else if (c == '>') {
            in_tag = false;
            out.push_back(' ');
        } else if (!in_tag) out.push_back(c);
    }
    return out;
}

//! The text a reader of an exported file sees, each format read by its own
//! reader: the PDF's text layer, the document parts of a DOCX or EPUB, the
//! program's text formats as they stand. A format with no reader here fails
//! the test that reads it, so a new row of the table gets one.
inline std::string export_text(const std::filesystem::path& file, std::string_view format) {
    if (format == "pdf") return run_tool({"pdftotext", file.string(), "-"}).value_or("<pdftotext failed>");
    const std::string bytes = read_file(file);
    if (format == "docx" || format == "epub") {
        std::string text;
        for (const auto& [name, part] : unzip(bytes))
            if (name == "word/document.xml" || name.ends_with(".xhtml")) text += without_tags(part) + "\n";
        return text;
    }
    if (format == "rtf" || format == "md" || format == "html") return bytes;
    ADD_FAILURE() << "no reader of " << format << " files: give the format one in export_text";
    return "";
}

//! The text of an export call's file: a file Pandoc wrote is the stand-in's
//! copy of what the program gave it (`StandInPandoc::kPassesItsInput`).
inline std::string export_text(const ExportCall& call, std::string_view format) {
    return call.through_pandoc ? read_file(call.file) : export_text(call.file, format);
}

//! A stand-in "pandoc" first on PATH while it lives. `body` is a shell line run
//! with `$in` (the input file), `$to` (the "--to" name) and `$out` (the
//! "--output" file) set.
class StandInPandoc {
public:
    //! Writes its "--to" name into the output, so no PDF engine is needed.
    static constexpr const char* kNamesItsTarget = "printf 'pandoc %s' \"$to\" > \"$out\"";
    //! Passes the file the program wrote for Pandoc through as the output.
    static constexpr const char* kPassesItsInput = "cp \"$in\" \"$out\"";

    explicit StandInPandoc(const std::string& body) {
        const std::filesystem::path program = dir_.path() / "pandoc";
        std::ofstream(program) << "#!/bin/sh\nin=$1; to=; out=\nwhile [ $# -gt 0 ]; do\n"
                                  "  case \"$1\" in --to) to=$2; shift;; --output) out=$2; shift;; esac; shift\n"
                                  "done\n"
                               << body << "\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
    }
    ~StandInPandoc() { setenv("PATH", old_path_.c_str(), 1); }
    StandInPandoc(const StandInPandoc&) = delete;
    StandInPandoc& operator=(const StandInPandoc&) = delete;

private:
    TempDir dir_;
    std::string old_path_;
};

}  // namespace olvane::testing
