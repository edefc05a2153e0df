#pragma once
//! The program's one layer over file descriptors: owned descriptors, capped
//! reads of regular files, whole writes, replacing a file by a rename and
//! private folders. Limits, syncs and error texts are decided here once.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "result.h"

namespace olvane::utils {

//! An owned file descriptor, closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    //! Gives the descriptor up without closing it.
    int release();
    //! Closes the descriptor now (if any) and holds `fd` instead.
    void reset(int fd = -1);
    //! Closes the descriptor and answers the system's error of the close.
    Status close();

private:
    int fd_ = -1;
};

//! The system's text for an error number (EIO's for 0).
std::string errno_text(int err);

//! Why a regular file could not be opened or read.
struct FileError {
    enum class Kind {
        open,         //!< the open failed (`code`)
        stat,         //!< the opened file could not be examined (`code`)
        not_regular,  //!< a folder (`code` EISDIR), a FIFO, a device…
        too_large,    //!< more bytes than the cap
        read,         //!< a read failed (`code`)
    };
    Kind kind;
    int code = 0;
};

//! A value or the `FileError` that prevented it.
template <class T>
class FileResult {
public:
    FileResult(T value) : v_(std::move(value)) {}
    FileResult(FileError error) : v_(error) {}
    explicit operator bool() const { return v_.index() == 0; }
    T& operator*() { return std::get<0>(v_); }
    T* operator->() { return &std::get<0>(v_); }
    const FileError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, FileError> v_;
};

//! Whether a final symbolic link of the path is followed.
enum class Links { follow, refuse };

//! An open regular file and its size when it was opened.
struct OpenFile {
    Fd fd;
    std::uint64_t size = 0;
};

//! Opens `path` to read. The open never waits (a FIFO would block the thread
//! for good), and the type is checked on the file actually opened.
FileResult<OpenFile> open_regular_file(const std::filesystem::path& path, Links links = Links::follow);

//! The whole content of a regular file of at most `cap` bytes. The size is
//! checked before and during the read, so neither a device such as
//! /dev/zero nor a file that grows while it is read can run on without end.
FileResult<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t cap,
                                          Links links = Links::follow);

//! Writes every byte of `data`, going on after interrupted and short writes.
Status write_all(int fd, std::string_view data);

//! Creates a new file; an existing file or link of that name is never opened.
Result<Fd> create_new_file(const std::filesystem::path& path, mode_t mode);

//! How `replace_file` writes.
struct ReplaceOptions {
    //! The temporary file beside the target; asked again while the name is taken.
    std::function<std::filesystem::path()> temp_path;
    mode_t mode = 0644;
    //! Syncs the file before the rename and the folder after it, so the new
    //! content also survives a power cut. Without it a crash of the process
    //! still never leaves a partial file.
    bool sync = true;
};

//! Writes `data` to a new temporary file beside `path` and renames it over
//! `path`, so that the path holds either its old content or all of the new
//! one, whatever happens meanwhile. The temporary file never outlives a failure.
Status replace_file(const std::filesystem::path& path, std::string_view data, const ReplaceOptions& options);

//! Writes `data` to a new file beside `path` and renames it over `path`, so
//! a failed write leaves no half-written file there. The temporary name is
//! shortened to stay a valid file name; the file is made with the user's
//! umask and not synced. Fails with the system's error text; a folder at
//! `path` fails.
Status write_file_replacing(const std::filesystem::path& path, std::string_view data);

//! Opens `path` (made, owner-only, when missing) and takes the exclusive lock
//! on it without waiting. The lock lives as long as the descriptor: its close,
//! or the end of the process however it ends (kill -9 too), lets it go, so a
//! lock file left behind never blocks anyone. The descriptor is not inherited
//! by the programs this process starts. Answers nothing when another open of
//! the file holds the lock (in this process or another); fails with the
//! system's error text otherwise.
Result<std::optional<Fd>> try_lock_file(const std::filesystem::path& path);

//! Makes `dir` and each missing folder above it, each new one readable by its
//! owner only (0700). A folder that exists is left as it is.
Status make_private_dirs(const std::filesystem::path& dir);

}  // namespace olvane::utils
