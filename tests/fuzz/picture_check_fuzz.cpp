// Any picture bytes: the check answers within the memory bound the run sets
// (-malloc_limit_mb, -rss_limit_mb), and what it passes passes again
// unchanged, so a writer given the checked bytes gets a picture that decodes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "doc/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto checked = olvane::doc::check_picture(bytes);
    if (!checked) return 0;
    const auto again = olvane::doc::check_picture(checked->bytes);
    if (!again || again->kind != checked->kind || again->bytes != checked->bytes) {
        std::fprintf(stderr, "property failed: a checked %s does not pass the check again unchanged\n",
                     checked->kind.c_str());
        std::abort();
    }
    return 0;
}
