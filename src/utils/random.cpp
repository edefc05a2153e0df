/*
 * Both functions fill a buffer from libsodium's generator, after a check that throws when the
 * library cannot start, and write it as lower-case hex.
 */
#include "utils/random.h"

#include <sodium.h>

#include <stdexcept>
#include <vector>

namespace olvane::utils {

namespace {
void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("random source unavailable");
}
}  // namespace

std::string random_hex(std::size_t bytes) {
    ensure_sodium();
    std::vector<unsigned char> buf(bytes);
    randombytes_buf(buf.data(), buf.size());
    // sodium_bin2hex also writes a closing NUL, so the buffer holds one character more than the
    // digits; pop_back drops it.
    std::string out(bytes * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), buf.data(), buf.size());
    out.pop_back();
    return out;
}

std::string uuid_v4() {
    ensure_sodium();
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    // Sets version 4 and variant bits 10: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF below.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0x0F];
    }
    return out;
}

}  // namespace olvane::utils
