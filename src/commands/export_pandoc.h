#pragma once
//! The Pandoc route of the whole-book export: the book as one HTML input
//! document, handed to the external "pandoc" program, and its version check.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "result.h"
#include "utils/process.h"

namespace olvane::commands::export_pandoc {

//! Where users get Pandoc when it is missing.
inline constexpr const char* kPandocNotFound = "Pandoc not found. Install from https://pandoc.org/installing.html";

//! One node row of the route: the tree without zones or contents.
struct PandocNode {
    std::string id;
    std::string type;
    std::string title;
    std::optional<std::string> parent_id;
    std::int64_t position = 0;
    std::optional<std::string> subtype;
};

//! Section id → its stored text (sections with a non-empty text only).
using SectionContents = std::map<std::string, std::string>;

//! Walks the node tree into the body of the input document.
class ExportBuilder {
public:
    ExportBuilder(const std::vector<PandocNode>& nodes, const SectionContents& contents);
    //! Appends the HTML of every descendant of `parent` (none: the top level).
    void walk_html(const std::optional<std::string>& parent, std::string& out, std::string_view structure) const;

private:
    const std::vector<PandocNode>& nodes_;
    const SectionContents& contents_;
    std::vector<std::size_t> top_;
    std::map<std::string, std::vector<std::size_t>> children_;
};

//! The standalone HTML document Pandoc reads.
std::string build_html_doc(const std::vector<PandocNode>& nodes, const SectionContents& contents,
                           std::string_view title, std::string_view author, std::string_view language,
                           std::string_view structure);

using utils::ProcessOutput;
using utils::run_process;

//! The argument vector of one Pandoc run (the first run when `with_metadata`).
std::vector<std::string> pandoc_arguments(const std::string& input, const std::string& output,
                                          const std::string& from, const std::string& to, const std::string& title,
                                          const std::string& language, bool with_metadata);

//! Converts `input` into `output` with Pandoc; a PDF run whose error names
//! xelatex is repeated once without the engine and the metadata.
Status run_pandoc(const std::string& input, const std::string& output, const std::string& from,
                  const std::string& to, const std::string& title, const std::string& language);

//! The first line of "pandoc --version", or "pandoc (version unknown)".
Result<std::string> check_pandoc();

//! What the whole-book export hands to the route.
struct RouteInput {
    std::string book_id;
    std::string title;
    std::string author;
    std::string language;
    std::string structure;
    std::string target;  //!< Pandoc's name of the format ("docx", "pdf", "rtf", "epub3")
    std::filesystem::path output;
    std::filesystem::path working_dir;
};

//! Reads the book, writes the input document into a private folder (0700)
//! of the working folder, runs Pandoc and removes the folder again.
Status export_through_pandoc(db::Pool& pool, const RouteInput& input);

}  // namespace olvane::commands::export_pandoc
