// Any stored HTML, read into the model and written as EPUB XHTML, gives a
// well-formed page that keeps the model's text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "epub_property.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Stored content is HTML when it starts with "<".
    std::string html = "<";
    html.append(reinterpret_cast<const char*>(data), size);
    olvane::fuzz::check_epub_keeps_text(html);
    return 0;
}
