#pragma once
// Runs poppler's tools on PDFs the tests make, and small helpers around them.
#include <fcntl.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace olvane::testing {

//! Runs `argv` (found on PATH) with one of its outputs (`kept`: standard
//! output or standard error) read and the other silenced; the text read
//! and the exit code (-1 when it did not exit), or nothing when it cannot
//! be started.
struct ToolRun {
    std::string text;
    int exit_code = -1;
};
inline std::optional<ToolRun> run_capturing(const std::vector<std::string>& argv, int kept) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], kept);
    posix_spawn_file_actions_addopen(&actions, kept == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO, "/dev/null",
                                     O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }
    ToolRun run;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.text.append(buf, std::size_t(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

//! Standard output of `argv` (found on PATH), or nothing when it cannot be
//! started or exits with a failure.
inline std::optional<std::string> run_tool(const std::vector<std::string>& argv) {
    auto run = run_capturing(argv, STDOUT_FILENO);
    if (!run || run->exit_code != 0) return std::nullopt;
    return std::move(run->text);
}

//! What `argv` writes on standard error, with "exit N" appended when it
//! fails: empty for a tool that had nothing to complain about.
inline std::string tool_complaints(const std::vector<std::string>& argv) {
    auto run = run_capturing(argv, STDERR_FILENO);
    if (!run) return "<cannot start " + argv[0] + ">";
    if (run->exit_code != 0) run->text += "exit " + std::to_string(run->exit_code);
    return std::move(run->text);
}

//! The text of one page (1-based) as pdftotext lays it out.
inline std::string pdf_page_text(const std::filesystem::path& pdf, int page) {
    const std::string p = std::to_string(page);
    return run_tool({"pdftotext", "-layout", "-f", p, "-l", p, pdf.string(), "-"}).value_or("<pdftotext failed>");
}

//! The "Key: value" output of pdfinfo.
inline std::string pdf_info(const std::filesystem::path& pdf) {
    return run_tool({"pdfinfo", pdf.string()}).value_or("<pdfinfo failed>");
}

//! The font table of pdffonts.
inline std::string pdf_fonts(const std::filesystem::path& pdf) {
    return run_tool({"pdffonts", pdf.string()}).value_or("<pdffonts failed>");
}

struct PdfWord {
    std::string text;
    double x_min, y_min, x_max, y_max;  //!< points from the page's top left corner
};
struct PdfLine {
    std::vector<PdfWord> words;
    double x_min, y_min, x_max, y_max;
    std::string text() const {
        std::string t;
        for (const auto& w : words) t += (t.empty() ? "" : " ") + w.text;
        return t;
    }
};
struct PdfPage {
    double width = 0, height = 0;
    std::vector<PdfLine> lines;  //!< in reading order
};

//! Every page with its text lines and their glyph boxes (pdftotext -bbox-layout).
inline std::vector<PdfPage> pdf_layout(const std::filesystem::path& pdf) {
    std::vector<PdfPage> pages;
    const std::string xml = run_tool({"pdftotext", "-bbox-layout", pdf.string(), "-"}).value_or("");
    auto attr = [](const std::string& tag, const char* name) {
        const std::string key = std::string(name) + "=\"";
        const auto at = tag.find(key);
        return at == std::string::npos ? 0.0 : std::atof(tag.c_str() + at + key.size());
    };
    std::size_t at = 0;
    while ((at = xml.find('<', at)) != std::string::npos) {
        const std::size_t end = xml.find('>', at);
        if (end == std::string::npos) break;
        const std::string tag = xml.substr(at, end - at + 1);
        if (tag.rfind("<page ", 0) == 0) {
            pages.push_back({attr(tag, "width"), attr(tag, "height"), {}});
        } else if (tag.rfind("<line ", 0) == 0 && !pages.empty()) {
            pages.back().lines.push_back({{}, attr(tag, "xMin"), attr(tag, "yMin"), attr(tag, "xMax"), attr(tag, "yMax")});
        } else if (tag.rfind("<word ", 0) == 0 && !pages.empty() && !pages.back().lines.empty()) {
            const std::size_t close = xml.find("</word>", end);
            std::string text = xml.substr(end + 1, close - end - 1);
            for (auto [entity, ch] : {std::pair{"&amp;", "&"}, std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"},
                                      std::pair{"&quot;", "\""}, std::pair{"&apos;", "'"}})
                for (std::size_t e; (e = text.find(entity)) != std::string::npos;) text.replace(e, std::strlen(entity), ch);
            pages.back().lines.back().words.push_back(
                {text, attr(tag, "xMin"), attr(tag, "yMin"), attr(tag, "xMax"), attr(tag, "yMax")});
            at = close;
            continue;
        }
        at = end;
    }
    return pages;
}

//! Renders page `page` (1-based) of `pdf` to `{test artifacts}/{name}.png`.
inline bool keep_page_png(const std::filesystem::path& pdf, int page, const std::string& name, int dpi = 60);

//! Where tests keep files worth a look after the run (rendered pages).
inline std::filesystem::path test_artifacts_dir() {
    const std::filesystem::path dir = std::filesystem::path(OLVANE_BUILD_RESOURCE_DIR).parent_path() / "test-artifacts";
    std::filesystem::create_directories(dir);
    return dir;
}

inline bool keep_page_png(const std::filesystem::path& pdf, int page, const std::string& name, int dpi) {
    const std::filesystem::path png = test_artifacts_dir() / name;
    return run_tool({"pdftoppm", "-r", std::to_string(dpi), "-png", "-singlefile", "-f", std::to_string(page), "-l",
                     std::to_string(page), pdf.string(), png.string()})
        .has_value();
}

//! Converts `inputs` with LibreOffice to `to` (a --convert-to filter) into
//! `outdir`, in one run; the standard output of soffice, or nothing on
//! failure. A fresh profile costs most of a LibreOffice start, many times over
//! on a busy machine: the first run of a build makes one (the others wait for
//! it behind a lock on the build's folder) and every later run starts from a
//! copy of it, so the runs go on side by side.
inline std::optional<std::string> office_convert(const std::vector<std::filesystem::path>& inputs,
                                                 const std::string& to, const std::filesystem::path& outdir) {
    namespace fs = std::filesystem;
    const fs::path home = fs::path(OLVANE_BUILD_RESOURCE_DIR).parent_path() / "test-office";
    fs::create_directories(home);
    // LibreOffice sees the fonts the program ships and none of the machine's,
    // so a render does not change with what this machine has installed.
    const fs::path fonts_conf = home / "fonts.conf";
    if (!fs::exists(fonts_conf)) {
        std::ofstream(home / "fonts.conf.part")
            << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << (fs::path(OLVANE_BUILD_RESOURCE_DIR) / "fonts").string()
            << "</dir><cachedir>" << (home / "font-cache").string() << "</cachedir></fontconfig>\n";
        fs::rename(home / "fonts.conf.part", fonts_conf);
    }
    auto convert = [&](const fs::path& profile) {
        std::vector<std::string> argv = {"env", "FONTCONFIG_FILE=" + fonts_conf.string(), "soffice",
                                         "-env:UserInstallation=file://" + profile.string(), "--headless",
                                         "--norestore", "--convert-to", to, "--outdir", outdir.string()};
        for (const auto& input : inputs) argv.push_back(input.string());
        return run_tool(argv);
    };
    const int lock = ::open((home / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return std::nullopt;
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (!fs::exists(home / "profile-made")) {
        fs::remove_all(home / "profile");
        auto out = convert(home / "profile");
        if (out) std::ofstream(home / "profile-made") << "";
        ::close(lock);
        return out;
    }
    ::close(lock);
    static std::atomic<int> runs{0};
    const fs::path own = home / ("run-" + std::to_string(::getpid()) + "-" + std::to_string(runs++));
    std::error_code ec;
    fs::remove_all(own, ec);
    fs::copy(home / "profile", own, fs::copy_options::recursive, ec);
    auto out = ec ? std::nullopt : convert(own);
    fs::remove_all(own, ec);
    return out;
}

//! Opens `document` in LibreOffice, updates every index in it (the
//! contents above all, as a word processor does on the user's word) and
//! stores it as `pdf` with blank pages kept; whether that worked. Runs a
//! Basic macro of its own from a copy of the build's profile.
inline bool office_update_indexes_to_pdf(const std::filesystem::path& document, const std::filesystem::path& pdf) {
    namespace fs = std::filesystem;
    const fs::path home = fs::path(OLVANE_BUILD_RESOURCE_DIR).parent_path() / "test-office";
    const fs::path seed = home / "macro-seed";
    fs::create_directories(seed);
    // The build's profile, made by a first conversion where there is none yet.
    if (!fs::exists(home / "profile-made")) {
        std::ofstream(seed / "seed.txt") << "seed\n";
        if (!office_convert({seed / "seed.txt"}, "pdf", seed)) return false;
    }
    static std::atomic<int> runs{0};
    const fs::path own = home / ("macro-" + std::to_string(::getpid()) + "-" + std::to_string(runs++));
    std::error_code ec;
    fs::remove_all(own, ec);
    fs::copy(home / "profile", own, fs::copy_options::recursive, ec);
    if (ec) return false;
    std::ofstream(own / "user" / "basic" / "Standard" / "Module1.xba", std::ios::trunc)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE script:module PUBLIC \"-//OpenOffice.org//DTD OfficeDocument 1.0//EN\" \"module.dtd\">\n"
           "<script:module xmlns:script=\"http://openoffice.org/2000/script\" script:name=\"Module1\" "
           "script:language=\"StarBasic\">\n"
           "Sub UpdateToPdf(source As String, target As String)\n"
           "  Dim load(0) As New com.sun.star.beans.PropertyValue\n"
           "  load(0).Name = &quot;Hidden&quot;\n"
           "  load(0).Value = True\n"
           "  Dim doc As Object\n"
           "  doc = StarDesktop.loadComponentFromURL(ConvertToURL(source), &quot;_blank&quot;, 0, load())\n"
           "  Dim i As Integer\n"
           "  For i = 0 To doc.getDocumentIndexes().getCount() - 1\n"
           "    doc.getDocumentIndexes().getByIndex(i).update()\n"
           "  Next i\n"
           "  Dim data(0) As New com.sun.star.beans.PropertyValue\n"
           "  data(0).Name = &quot;IsSkipEmptyPages&quot;\n"
           "  data(0).Value = False\n"
           "  Dim store(1) As New com.sun.star.beans.PropertyValue\n"
           "  store(0).Name = &quot;FilterName&quot;\n"
           "  store(0).Value = &quot;writer_pdf_Export&quot;\n"
           "  store(1).Name = &quot;FilterData&quot;\n"
           "  store(1).Value = data()\n"
           "  doc.storeToURL(ConvertToURL(target), store())\n"
           "  doc.close(True)\n"
           "End Sub\n"
           "</script:module>\n";
    const fs::path fonts_conf = home / "fonts.conf";
    // Basic strings hold the paths; ours have no quotation marks.
    const auto out = run_tool({"env", "FONTCONFIG_FILE=" + fonts_conf.string(), "soffice",
                               "-env:UserInstallation=file://" + own.string(), "--headless", "--norestore",
                               "macro:///Standard.Module1.UpdateToPdf(\"" + document.string() + "\",\"" +
                                   pdf.string() + "\")"});
    fs::remove_all(own, ec);
    return out.has_value() && fs::exists(pdf);
}

}  // namespace olvane::testing
