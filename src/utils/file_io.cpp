/*
 * Wraps the POSIX file calls so that descriptors have one owner and failures come back as values.
 * Reads go through a descriptor whose type has been checked; replacements go through a temporary
 * file that is written, closed and then renamed. The lock and the folder helpers stand on their
 * own. System error numbers are taken right after the failing call, before another call can change
 * errno.
 */
#include "utils/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "utils/naming.h"
#include "utils/random.h"

namespace olvane::utils {

namespace fs = std::filesystem;

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

int Fd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// The old descriptor is closed before the new one is stored, so `fd` must not be the one already
// held.
void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Status Fd::close() {
    // Ownership is given up before closing, so the destructor cannot close the same number again
    // after an error, when it may already belong to another open. An empty Fd answers success.
    const int fd = release();
    if (fd >= 0 && ::close(fd) != 0) return fail(errno_text(errno));
    return {};
}

std::string errno_text(int err) { return std::strerror(err ? err : EIO); }

FileResult<OpenFile> open_regular_file(const fs::path& path, Links links) {
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == Links::refuse) flags |= O_NOFOLLOW;
    OpenFile file{Fd(::open(path.c_str(), flags))};
    if (!file.fd.valid()) return FileError{FileError::Kind::open, errno};
    struct stat st {};
    if (::fstat(file.fd.get(), &st) != 0) return FileError{FileError::Kind::stat, errno};
    // Opening a folder read-only succeeds, so it is told apart only here. For other non-regular
    // types the code is 0, and callers must go by the kind.
    if (S_ISDIR(st.st_mode)) return FileError{FileError::Kind::not_regular, EISDIR};
    if (!S_ISREG(st.st_mode)) return FileError{FileError::Kind::not_regular, 0};
    file.size = static_cast<std::uint64_t>(st.st_size);
    return file;
}

FileResult<std::string> read_regular_file(const fs::path& path, std::uint64_t cap, Links links) {
    auto file = open_regular_file(path, links);
    if (!file) return file.error();
    // Tested before the reserve below, so an oversized file costs no allocation. A file of exactly
    // `cap` bytes is accepted.
    if (file->size > cap) return FileError{FileError::Kind::too_large};
    std::string out;
    out.reserve(static_cast<std::size_t>(file->size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file->fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FileError{FileError::Kind::read, errno};
        }
        // The end of the file decides, not the measured size: a file that shrank meanwhile gives
        // its shorter content without an error.
        if (n == 0) break;
        // The file may have grown since it was measured.
        if (out.size() + static_cast<std::size_t>(n) > cap) return FileError{FileError::Kind::too_large};
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        // After a short write only the rest is sent: if 4 of 10 bytes went out, the next call gets
        // 6. On failure, bytes already written stay in the file.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// O_CREAT with O_EXCL checks and creates in one step, so of two callers racing for a name only one
// succeeds. The process umask still clears bits from `mode`.
Result<Fd> create_new_file(const fs::path& path, mode_t mode) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) return fail(errno_text(errno));
    return fd;
}

Status replace_file(const fs::path& path, std::string_view data, const ReplaceOptions& options) {
    std::error_code ec;
    if (path.filename().empty() || fs::is_directory(path, ec)) return fail(errno_text(EISDIR));
    fs::path temp;
    Fd file;
    for (int attempt = 0; attempt < 16 && !file.valid(); ++attempt) {
        temp = options.temp_path();
        // `file` holds nothing on each pass, so reset closes nothing and errno is still the one
        // from this open.
        file.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode));
        // Only a taken name is worth another try, up to 16 in all; other errors would not be cured
        // by a new name.
        if (!file.valid() && errno != EEXIST) return fail(errno_text(errno));
    }
    if (!file.valid()) return fail(errno_text(EEXIST));
    Status done = write_all(file.get(), data);
    if (done && options.sync && ::fsync(file.get()) != 0) done = fail(errno_text(errno));
    // The close runs even after a failed write, but the first error is the one kept. A failing
    // close also prevents the rename.
    if (Status closed = file.close(); done && !closed) done = closed;
    // The rename is atomic only within one file system, which is why the temporary file must lie
    // beside the target. A symbolic link at `path` is itself replaced, not its target.
    if (done && ::rename(temp.c_str(), path.c_str()) != 0) done = fail(errno_text(errno));
    if (!done) {
        ::unlink(temp.c_str());
        return done;
    }
    // The new content is already in place here, so a failed sync of the folder does not change the
    // answer.
    if (options.sync) {
        const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
        Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.valid()) (void)::fsync(dir.get());
    }
    return {};
}

Status write_file_replacing(const fs::path& path, std::string_view data) {
    const fs::path folder = path.parent_path();
    const std::string name = path.filename().string();
    ReplaceOptions options;
    // A fresh random part on each call gives the retry in replace_file a new name to try: "a.txt"
    // becomes ".a.txt.", random hex and ".part".
    options.temp_path = [&] { return folder / fit_name("." + name, "." + random_hex(6) + ".part"); };
    options.mode = 0666;
    options.sync = false;
    return replace_file(path, data, options);
}

Result<std::optional<Fd>> try_lock_file(const fs::path& path) {
    // flock, not fcntl: its lock belongs to this open of the file, so no other
    // open or close of the same file in this process can drop it by accident.
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd.valid()) return fail(fmt::format("{}: {}", path.string(), errno_text(errno)));
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return std::optional<Fd>(std::move(fd));
        // Held elsewhere is a normal answer, not an error. An interrupted call passes both tests
        // and is tried again.
        if (errno == EWOULDBLOCK) return std::optional<Fd>();
        if (errno != EINTR) return fail(fmt::format("{}: {}", path.string(), errno_text(errno)));
    }
}

Status make_private_dirs(const fs::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    // Walk down from the first existing ancestor, making each missing folder 0700.
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        // Looking at the link itself makes a dangling one count as existing; the walk stops there
        // and no mkdir is tried on it.
        if (fs::exists(fs::symlink_status(p, ec)) || fs::is_directory(p, ec)) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    // Collected from the deepest up, so made in reverse: for "/a/b/c" with only "/a" present,
    // "/a/b" comes before "/a/b/c". EEXIST is accepted because another process may have made the
    // folder meanwhile.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(errno));
    }
    // Catches what EEXIST let through, such as a plain file at that name.
    if (!fs::is_directory(dir, ec)) return fail(errno_text(ENOTDIR));
    return {};
}

}  // namespace olvane::utils
