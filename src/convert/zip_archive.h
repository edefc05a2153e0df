#pragma once
//! A ZIP archive built in memory on libzip, for the package formats (DOCX,
//! EPUB). Entries are written in the order they were added, so a format that
//! wants a given first entry (EPUB's "mimetype") adds it first and stored.
#include <string>
#include <vector>

#include "result.h"

namespace olvane::convert {

struct ZipEntry {
    std::string name;   //!< path inside the archive, "/"-separated, no leading "/"
    std::string bytes;
    bool stored = false;  //!< false: deflated
};

//! The archive bytes of `entries`. Fails on an empty, absolute, duplicate or
//! ".."-holding entry name and when libzip fails.
Result<std::string> build_zip(const std::vector<ZipEntry>& entries);

}  // namespace olvane::convert
