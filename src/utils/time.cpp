#include "utils/time.h"

#include <ctime>
#include <fmt/format.h>

namespace olvane::utils {

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto secs = floor<seconds>(t);
    auto nanos = duration_cast<nanoseconds>(t - secs).count();
    std::time_t tt = system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char base[32];
    std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string fraction;
    if (nanos != 0) {
        if (nanos % 1000000 == 0) fraction = fmt::format(".{:03}", nanos / 1000000);
        else if (nanos % 1000 == 0) fraction = fmt::format(".{:06}", nanos / 1000);
        else fraction = fmt::format(".{:09}", nanos);
    }
    return fmt::format("{}{}+00:00", base, fraction);
}

std::string utc_now_rfc3339() { return rfc3339_utc(std::chrono::system_clock::now()); }

std::string local_time_text(std::chrono::system_clock::time_point t, const char* format) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[128];
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

}  // namespace olvane::utils
