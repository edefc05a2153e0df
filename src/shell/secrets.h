#pragma once
//! The AI provider keys in the desktop's secret service (libsecret). Every
//! call blocks on D-Bus, so callers run them off the main thread. There is
//! no fallback to a plain file: without a secret service the calls fail.
#include <optional>
#include <string>

#include "result.h"

namespace olvane::shell::secrets {

//! Whether `key` may name a stored item: 1 to 128 letters, digits, "_", "-", ".".
bool valid_key(const std::string& key);

Result<std::optional<std::string>> get(const std::string& key);
Status set(const std::string& key, const std::string& value);
//! Removing an item that does not exist succeeds.
Status remove(const std::string& key);

}  // namespace olvane::shell::secrets
