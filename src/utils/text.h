#pragma once
//! Small text helpers shared by the commands.
#include <string>
#include <string_view>

namespace olvane::utils {

//! The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace olvane::utils
