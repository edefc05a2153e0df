// A section exported on its own, in every format the program writes itself,
// against its golden files: the job olvane-convert reads for one section,
// written through the writer table.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "convert/convert_job.h"
#include "convert/export_job.h"
#include "convert/zip_parts.h"
#include "support/files.h"
#include "support/golden.h"
#include "utils/time.h"

namespace olvane::convert {
namespace {

ExportJob section_job(const std::string& format) {
    auto job = read_convert_job(testing::read_golden("export/section_job.json"));
    EXPECT_TRUE(job.ok()) << job.error();
    ExportJob out = job.ok() ? std::move(*job) : ExportJob{};
    EXPECT_EQ(out.scope, ExportScope::Section);
    out.format = format;
    return out;
}

// The file the job writes, and what it logged.
std::string written(ExportJob job, ExportLog* log_out = nullptr) {
    testing::TempDir dir;
    job.output = dir.path() / ("section." + job.format);
    ExportLog log;
    const auto status = write_export(job, log);
    EXPECT_TRUE(status.ok()) << status.error();
    if (log_out) *log_out = log;
    return testing::read_file(job.output);
}

// `text` with the value of the first line starting `key` replaced by `stand_in`.
std::string with_line_value(std::string text, const std::string& key, const std::string& stand_in,
                            std::string* value = nullptr) {
    const auto at = text.find(key);
    if (at == std::string::npos) return text;
    const auto from = at + key.size();
    const auto end = text.find_first_of("<\n", from);
    if (value) *value = text.substr(from, end - from);
    return text.replace(from, end - from, stand_in);
}

std::string part_names(const std::vector<std::pair<std::string, std::string>>& parts) {
    std::string names;
    for (const auto& [name, bytes] : parts) names += name + "\n";
    return names;
}

TEST(SectionGolden, Docx) {
    ExportLog log;
    const auto parts = testing::unzip(written(section_job("docx"), &log));
    testing::expect_golden(part_names(parts), "docx/section.parts.txt");
    for (const auto& [name, bytes] : parts) {
        if (name == "word/document.xml") testing::expect_golden(bytes, "docx/section.document.xml");
        if (name == "word/styles.xml") testing::expect_golden(bytes, "docx/section.styles.xml");
        if (name == "word/numbering.xml") testing::expect_golden(bytes, "docx/section.numbering.xml");
        if (name == "word/settings.xml") testing::expect_golden(bytes, "docx/section.settings.xml");
    }
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "Section \"The Storm\": 1 picture left out: DOCX files carry no pictures");
}

TEST(SectionGolden, Epub) {
    const auto parts = testing::unzip(written(section_job("epub")));
    testing::expect_golden(part_names(parts), "epub/section.parts.txt");
    for (const auto& [name, bytes] : parts) {
        if (name.size() > 6 && name.substr(name.size() - 6) == ".xhtml")
            testing::expect_golden(bytes, "epub/section." + name.substr(name.rfind('/') + 1));
        if (name.size() > 4 && name.substr(name.size() - 4) == ".opf") {
            // A section's package is named afresh on every export.
            std::string id;
            std::string opf = with_line_value(bytes, "urn:uuid:", "(fresh)", &id);
            EXPECT_EQ(id.size(), 36u) << id;
            opf = with_line_value(opf, "<meta property=\"dcterms:modified\">", "(now)");
            testing::expect_golden(opf, "epub/section.content.opf");
        }
    }
}

TEST(SectionGolden, Markdown) {
    std::string date;
    const std::string md = with_line_value(written(section_job("md")), "\ndate: ", "(today)", &date);
    EXPECT_EQ(date, utils::local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d"));
    testing::expect_golden(md, "markdown/section.md");
}

// The book's layout reaches neither the page nor the type of a section's RTF.
TEST(SectionGolden, Rtf) { testing::expect_golden(written(section_job("rtf")), "rtf/section.rtf"); }

}  // namespace
}  // namespace olvane::convert
