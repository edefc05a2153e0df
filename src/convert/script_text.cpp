/*
 * Marks a passage as Japanese inside a book in another language by decoding its UTF-8 until the
 * first kana, while a prefix match sorts language tags into regional CJK variants.
 */
#include "convert/script_text.h"

#include <cstdint>

#include "utils/text.h"

namespace olvane::convert {

char32_t next_code_point(std::string_view text, std::size_t& i) {
    const auto lead = std::uint8_t(text[i]);
    const std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
    // Keeps the lead byte's payload bits: for n = 3 the mask is 0x0F, so 0xE3 gives 3.
    char32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k) c = (c << 6) | (std::uint8_t(text[i + k]) & 0x3F);
    // A sequence cut short at the end moves i past text.size(), so callers must loop on less-than,
    // not on inequality.
    i += n;
    return c;
}

std::string_view cjk_variant(std::string_view language) {
    const std::string tag = utils::lower_ascii(std::string(language));
    auto starts = [&](std::string_view p) { return tag.rfind(p, 0) == 0; };
    if (starts("ja")) return "JP";
    if (starts("ko")) return "KR";
    // Tested before zh-hk, so "zh-Hant-HK" gives TC.
    if (starts("zh-tw") || starts("zh_tw") || starts("zh-hant") || starts("zh-mo")) return "TC";
    if (starts("zh-hk")) return "HK";
    return "SC";
}

std::string passage_language(std::string_view text, std::string_view book_language) {
    if (cjk_variant(book_language) == "JP") return {};
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = next_code_point(text, i);
        // Hiragana and katakana (the prolonged sound mark and the iteration
        // marks included), their phonetic extensions and the half-width forms.
        if ((c >= 0x3041 && c <= 0x30FF && c != 0x30FB) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9D))
            return "ja";
    }
    // Text with Han characters but no kana ends here, since those alone don't tell Japanese from
    // Chinese.
    return {};
}

}  // namespace olvane::convert
