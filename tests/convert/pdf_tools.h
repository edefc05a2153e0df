#pragma once
// Runs poppler's tools on PDFs the tests make, and small helpers around them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace olvane::testing {

//! Standard output of `argv` (found on PATH), or nothing when it cannot be
//! started or exits with a failure.
inline std::optional<std::string> run_tool(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, std::size_t(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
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

//! Where tests keep files worth a look after the run (rendered pages).
inline std::filesystem::path test_artifacts_dir() {
    const std::filesystem::path dir = std::filesystem::path(OLVANE_BUILD_RESOURCE_DIR).parent_path() / "test-artifacts";
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace olvane::testing
