/*
 * Holds one process-wide set of endpoints behind a mutex, filled from the build's hosts on first
 * use; readers receive a copy, so a later replacement leaves the values they already hold
 * unchanged.
 */
#include "ai/endpoints.h"

#include <mutex>

#include "build_settings.h"

namespace olvane::ai {

namespace {

std::mutex& endpoints_mutex() {
    static std::mutex m;
    return m;
}

Endpoints& current() {
    static Endpoints e = default_endpoints();
    return e;
}

}  // namespace

Endpoints default_endpoints() {
    Endpoints e;
    e.anthropic = build::kAnthropicApi;
    e.openai = build::kOpenAiApi;
    e.gemini = build::kGeminiApi;
    return e;
}

Endpoints endpoints() {
    std::lock_guard lock(endpoints_mutex());
    return current();
}

void set_endpoints(Endpoints e) {
    std::lock_guard lock(endpoints_mutex());
    current() = std::move(e);
}

}  // namespace olvane::ai
