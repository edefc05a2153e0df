// Brotli coding of the embedded files; kept apart so the build's generator
// needs nothing but brotli.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include "shell/asset_table.h"

namespace olvane::shell {

Result<std::string> decompress_asset(const AssetEntry& entry) {
    std::string out(entry.raw_size, '\0');
    size_t out_size = out.size();
    // An empty file compresses to a short stream that still decodes to nothing.
    auto rc = BrotliDecoderDecompress(entry.size, reinterpret_cast<const uint8_t*>(entry.data), &out_size,
                                      reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS) return fail(std::string("Damaged embedded file: ") + entry.key);
    if (out_size != entry.raw_size) return fail(std::string("Embedded file has the wrong size: ") + entry.key);
    return out;
}

std::string brotli_compress(std::string_view bytes, int quality) {
    size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    if (size == 0) size = 16;  // the bound is 0 only for inputs too large to encode
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        return {};
    }
    out.resize(size);
    return out;
}

}  // namespace olvane::shell
