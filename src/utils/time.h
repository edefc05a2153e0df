#pragma once
//! Clock texts in the forms the store writes.
#include <chrono>
#include <string>

namespace olvane::utils {

//! UTC time as RFC 3339 with "+00:00"; the fraction is left out when zero,
//! otherwise 3, 6 or 9 digits, the fewest that keep every non-zero digit.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);
std::string utc_now_rfc3339();

//! Local time as RFC 3339 with the local offset ("+02:00", never "Z"); the
//! fraction as in `rfc3339_utc`.
std::string local_rfc3339(std::chrono::system_clock::time_point t);

//! Local wall-clock time formatted with strftime's `format`.
std::string local_time_text(std::chrono::system_clock::time_point t, const char* format);

}  // namespace olvane::utils
