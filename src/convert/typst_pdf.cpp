#include "convert/typst_pdf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "convert/fonts.h"
#include "convert/typst_book.h"
#include "convert/typst_images.h"
#include "convert/worker_client.h"
#include "doc/document.h"
#include "utils/logger.h"
#include "utils/text.h"

namespace olvane::convert {

namespace {

namespace fs = std::filesystem;

std::string compile_error(const std::string& text) {
    return "[pdf/typst-compile] Typst compilation failed: " + text;
}

using utils::lower_ascii;

// Typst picks the decoder from the file name, so a picture named for
// another type fails to decode and takes the whole book down with it.
Status check_images(const TypstSource& source) {
    for (const auto& image : source.images) {
        const std::string& name = image.name;
        if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
            name.find('\0') != std::string::npos)
            return fail(compile_error(fmt::format("bad image file name '{}'", name)));
        const auto dot = name.rfind('.');
        std::string ext = dot == std::string::npos ? std::string() : lower_ascii(name.substr(dot + 1));
        if (ext == "jpeg") ext = "jpg";
        const auto real = sniff_image_extension(image.bytes);
        if (!real)
            return fail(compile_error(fmt::format("image '{}' is not a PNG, JPEG, GIF, WebP or SVG picture", name)));
        if (*real != ext)
            return fail(compile_error(
                fmt::format("image '{}' holds {} data; its name must end in \".{}\"", name, *real, *real)));
    }
    return {};
}

// Writes next to the target and renames, so readers never see half a PDF
// and a failure leaves the old file as it was.
Status write_file_atomically(const fs::path& output, const std::string& bytes) {
    auto failed = [&](int err) {
        return fail(fmt::format("[pdf/write] Cannot write PDF to '{}': {}", output.string(), std::strerror(err)));
    };
    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
    std::string pattern = (folder / ("." + output.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return failed(errno);
    const fs::path temp = pattern;
    auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return failed(err);
    };
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return abandon(errno);
        data += n;
        left -= std::size_t(n);
    }
    // mkstemp makes the file private; a PDF is an ordinary document.
    ::fchmod(fd, 0644);
    if (::fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return failed(err);
    }
    if (::rename(temp.c_str(), output.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return failed(err);
    }
    return {};
}

// The warning for one node's text, or nothing when every character is covered.
std::optional<std::string> uncovered_warning(const std::string& title, const std::string& text,
                                             const FontCoverage& coverage) {
    const auto missing = uncovered_characters(title + "\n" + text, coverage);
    if (missing.empty()) return std::nullopt;
    constexpr std::size_t kNamed = 8;
    std::string list;
    for (std::size_t i = 0; i < missing.size() && i < kNamed; ++i) {
        std::string glyph;
        const char32_t c = missing[i];
        if (c < 0x80) glyph += char(c);
        else if (c < 0x800) glyph += {char(0xC0 | (c >> 6)), char(0x80 | (c & 0x3F))};
        else if (c < 0x10000) glyph += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        else
            glyph += {char(0xF0 | (c >> 18)), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)),
                      char(0x80 | (c & 0x3F))};
        list += fmt::format("{}U+{:04X} ({})", i == 0 ? "" : ", ", std::uint32_t(c), glyph);
    }
    if (missing.size() > kNamed) list += fmt::format(" and {} more", missing.size() - kNamed);
    return fmt::format("Section \"{}\": no shipped font has {}; the PDF shows {} as empty boxes", title, list,
                       missing.size() == 1 ? "it" : "them");
}

}  // namespace

std::vector<std::string> uncovered_text_warnings(const doc::Book& book, const std::optional<fs::path>& resource_dir) {
    std::vector<std::string> out;
    const auto coverage = bundled_font_coverage(resource_dir);
    if (!coverage) return out;  // the system's fonts: nothing known to say
    for (const doc::BookNode& node : book.nodes) {
        const std::string text = node.content ? doc::document_text(node.content->document) : std::string();
        if (auto w = uncovered_warning(node.title, text, *coverage)) out.push_back(std::move(*w));
    }
    return out;
}

void drop_false_suspects(std::string& pdf) {
    // The engine writes "/Suspects false" into the catalogue's mark
    // information; poppler takes a false value there for a wrong type and
    // reports a syntax error on every file. False is the default: blank it
    // out, byte for byte, so no offset of the cross-reference table moves.
    constexpr std::string_view kMarkInfo = "/MarkInfo <<", kSuspects = "/Suspects false";
    const std::size_t at = pdf.find(kMarkInfo);
    if (at == std::string::npos) return;
    const std::size_t end = pdf.find(">>", at + kMarkInfo.size());
    const std::size_t suspects = pdf.find(kSuspects, at + kMarkInfo.size());
    if (end == std::string::npos || suspects == std::string::npos || suspects > end) return;
    pdf.replace(suspects, kSuspects.size(), kSuspects.size(), ' ');
}

Status compile_typst_pdf(const TypstSource& source, const std::optional<fs::path>& resource_dir,
                         const fs::path& output, const PdfCompileOptions& options) {
    if (auto images = check_images(source); !images) return images;

    const auto fonts = bundled_font_set(resource_dir);
    const fs::path script =
        options.worker_script.empty() ? find_typst_worker_script(resource_dir) : options.worker_script;
    auto reply = shared_typst_workers(script).run(source, *fonts, options.timeout);
    if (!reply) return fail(compile_error(reply.error()));

    // A missing font family is only a warning to Typst: say so, or a PDF in
    // the wrong font passes unnoticed.
    for (const auto& warning : reply->warnings) utils::log_stderr("[olvane/pdf] Typst warning: " + warning);

    if (!reply->ok) {
        if (reply->stage == "render") return fail("[pdf/render] PDF rendering failed: " + reply->error);
        return fail(compile_error(reply->error));
    }
    drop_false_suspects(reply->pdf);
    return write_file_atomically(output, reply->pdf);
}

Status nodes_to_typst_pdf(const doc::Book& book, const std::string& title,
                          const std::string& author, const fs::path& output, const std::optional<fs::path>& resource_dir,
                          const BookLayoutSettings& layout, bool chapter_mode) {
    auto source = typst_book_source(book, title, author, layout, chapter_mode);
    if (!source) return source.failure();
    return compile_typst_pdf(*source, resource_dir, output);
}

}  // namespace olvane::convert
