/*
 * Turns system-clock times into text, as RFC 3339 in UTC or local time, or in a layout the caller
 * gives. The RFC 3339 forms share one split into whole seconds and fraction, then add their
 * offset. The caller's layout goes straight to strftime and bypasses that split.
 */
#include "utils/time.h"

#include <ctime>
#include <fmt/format.h>

namespace olvane::utils {

namespace {

// The seconds of `t` through strftime, and its fraction: none when zero,
// otherwise 3, 6 or 9 digits, the fewest that keep every non-zero digit.
struct SplitTime {
    std::tm tm{};
    std::string base;
    std::string fraction;
};

SplitTime split_time(std::chrono::system_clock::time_point t, bool local) {
    using namespace std::chrono;
    // Rounds down, not toward zero, so a time before 1970 keeps a positive fraction: -0.25 s gives
    // second -1 and 750000000 ns.
    auto secs = floor<seconds>(t);
    auto nanos = duration_cast<nanoseconds>(t - secs).count();
    std::time_t tt = system_clock::to_time_t(secs);
    SplitTime out;
    if (local) localtime_r(&tt, &out.tm);
    else gmtime_r(&tt, &out.tm);
    char base[32];
    std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &out.tm);
    out.base = base;
    if (nanos != 0) {
        if (nanos % 1000000 == 0) out.fraction = fmt::format(".{:03}", nanos / 1000000);
        else if (nanos % 1000 == 0) out.fraction = fmt::format(".{:06}", nanos / 1000);
        else out.fraction = fmt::format(".{:09}", nanos);
    }
    return out;
}

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
    const SplitTime split = split_time(t, false);
    return fmt::format("{}{}+00:00", split.base, split.fraction);
}

std::string local_rfc3339(std::chrono::system_clock::time_point t) {
    const SplitTime split = split_time(t, true);
    long offset = split.tm.tm_gmtoff;
    const char sign = offset < 0 ? '-' : '+';
    // The sign is already taken, so both divisions see a positive number: -12600 s becomes 12600
    // and prints "-03:30".
    if (offset < 0) offset = -offset;
    return fmt::format("{}{}{}{:02}:{:02}", split.base, split.fraction, sign, offset / 3600, (offset % 3600) / 60);
}

std::string utc_now_rfc3339() { return rfc3339_utc(std::chrono::system_clock::now()); }

std::string local_time_text(std::chrono::system_clock::time_point t, const char* format) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[128];
    // strftime returns 0 when the text does not fit in 128 bytes; the result is then empty.
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

}  // namespace olvane::utils
