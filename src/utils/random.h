#pragma once
//! Random values from the system's cryptographic source.
#include <cstddef>
#include <string>

namespace olvane::utils {

//! A UUID version 4 in lower-case hyphenated form.
std::string uuid_v4();
//! `bytes` random bytes written as lower-case hex (2 × bytes characters).
std::string random_hex(std::size_t bytes);

}  // namespace olvane::utils
