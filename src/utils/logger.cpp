/*
 * Appends time-stamped lines to two log files in the data folder. Both error loggers go through
 * append, which finds the folder, formats the line and hands it to write_log_entry. They return
 * nothing to their caller: a failed write is reported on standard error instead.
 */
#include "utils/logger.h"

#include "app_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "utils/file_io.h"
#include "utils/text.h"
#include "utils/time.h"

namespace olvane::utils {

namespace fs = std::filesystem;

std::optional<fs::path> log_dir(const AppHandle& app) {
    auto dir = app.app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "logs";
}

Status write_log_entry(const fs::path& dir, const fs::path& file, const std::string& line) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(ec.message());

    // A file that does not exist yet sets `ec`, so the first entry skips the roll-over.
    auto size = fs::file_size(file, ec);
    // A file of exactly 5,242,880 bytes still grows; one byte more and "app_errors.log" becomes
    // "app_errors.log.old". The rename replaces an earlier file of that name, so one old log is
    // kept.
    if (!ec && size > kLogRollOverBytes) {
        fs::path old = file;
        old.replace_extension("log.old");
        fs::rename(file, old, ec);  // a failed roll-over keeps appending to the big file
    }

    // One write in append mode keeps lines of concurrent callers apart.
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return fail(std::strerror(errno));
    ssize_t written = ::write(fd, line.data(), line.size());
    // Saved at once because close may overwrite errno.
    int write_errno = errno;
    ::close(fd);
    if (written < 0) return fail(std::strerror(write_errno));
    // The bytes that did get written stay in the file.
    if (static_cast<size_t>(written) != line.size()) return fail("short write");
    return {};
}

namespace {

void append(const AppHandle& app, const char* file_name, const std::string& context, const std::string& message) {
    auto dir = log_dir(app);
    // Without a data folder the entry is dropped silently.
    if (!dir) return;
    fs::path file = *dir / file_name;
    std::string line = fmt::format("[{}] [{}] {}\n", local_time_text(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S"),
                                   context, message);
    // Goes to log_stderr and not back into a log file, which would fail the same way and recurse.
    if (auto written = write_log_entry(*dir, file, line); !written) {
        log_stderr(fmt::format("[logger] could not write to {}: {}", file.string(), written.error()));
    }
}

}  // namespace

void log_app_error(const AppHandle& app, const std::string& context, const std::string& message) {
    append(app, "app_errors.log", context, message);
}

void log_export_error(const AppHandle& app, const std::string& context, const std::string& message) {
    append(app, "export_errors.log", context, message);
}

void log_stderr(std::string_view line) {
    std::string text(line);
    text += '\n';
    (void)write_all(STDERR_FILENO, text);
}

Result<std::string> get_export_log_path(const AppHandle& app) {
    auto dir = log_dir(app);
    if (!dir) return fail("Cannot resolve app data directory");
    return lossy_utf8((*dir / "export_errors.log").string());
}

}  // namespace olvane::utils
