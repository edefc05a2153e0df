#pragma once
//! Reading a manuscript file: its metadata, the header sample the type
//! checks look at, and the whole file within the import size limit.
#include <cstdint>
#include <filesystem>
#include <string>

#include "result.h"

namespace olvane::import {

//! Largest file an import reads (50 MiB); a file of exactly this size passes.
inline constexpr std::uint64_t kMaxImportBytes = 52'428'800;
//! How much of the file's beginning the type checks look at.
inline constexpr std::size_t kHeaderSampleBytes = 512;

//! The size of a regular file. Directories, FIFOs, sockets and devices are
//! refused here: opening a FIFO for reading would wait for a writer forever.
//! The error is the system's own text.
Result<std::uint64_t> regular_file_size(const std::filesystem::path& path);

//! The bytes one read of up to 512 bytes returns from the file's beginning.
Result<std::string> read_header_sample(const std::filesystem::path& path);

//! The whole file; a file that has grown past `cap` bytes since its size was
//! checked is refused with "larger than the import limit".
Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t cap = kMaxImportBytes);

//! "File is too large (60.0 MB). Maximum import size is 50 MB."
std::string too_large_message(std::uint64_t size);

//! Whether `bytes` is well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view bytes);

//! Whether the bytes start with a UTF-16 byte-order mark (either order):
//! such a file is text although half its bytes are NUL.
bool has_utf16_bom(std::string_view bytes);

//! Every CRLF and lone CR made a LF, in place.
void normalize_line_ends(std::string& text);

//! A text file's bytes as UTF-8 text with LF line ends, the one reading of
//! both the book and the section import: a UTF-8 byte-order mark is skipped,
//! UTF-16 with a byte-order mark is decoded. The error (without the
//! "Failed to read file: " prefix) says how to save a file in another
//! encoding as UTF-8.
Result<std::string> decode_manuscript_text(std::string bytes);

}  // namespace olvane::import
