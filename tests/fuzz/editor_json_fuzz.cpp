// Any stored editor document, read into the model and written as EPUB XHTML,
// gives a well-formed page that keeps the model's text. Input that is no JSON
// is read as plain text, as the book reads it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "epub_property.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string stored(reinterpret_cast<const char*>(data), size);
    olvane::fuzz::check_epub_keeps_text(stored);
    return 0;
}
