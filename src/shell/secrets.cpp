/*
 * Reads, stores and removes credentials through libsecret's blocking calls. Each operation checks
 * the key first, then finds its item by the schema together with the "key" attribute, and turns a
 * GError into a failure through secret_error.
 */
#include "shell/secrets.h"
#include "shell/shell_policy.h"

#include <libsecret/secret.h>

#include <cctype>

namespace olvane::shell::secrets {

namespace {

const SecretSchema* schema() {
    // Lookups match the schema name as well as the attribute, so changing either leaves items
    // already stored unfound.
    static const SecretSchema s = {
        "app.olvane.ink.Credential",
        SECRET_SCHEMA_NONE,
        {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// Takes ownership of error and frees it once its message is copied; a null error gives the general
// text alone.
Error secret_error(GError* error, const char* what) {
    std::string text = std::string("Credential store: cannot ") + what;
    if (error) {
        text += ": ";
        text += error->message;
        g_error_free(error);
    }
    return fail(text);
}

}  // namespace

bool valid_key(const std::string& key) { return is_valid_secret_key(key); }

Result<std::optional<std::string>> get(const std::string& key) {
    if (!valid_key(key)) return fail("Invalid credential key");
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error) return secret_error(error, "read the item");
    // Null without an error means that no such item exists.
    if (!value) return std::optional<std::string>();
    // Copied first, because secret_password_free wipes the memory it releases.
    std::string out = value;
    secret_password_free(value);
    return std::optional<std::string>(std::move(out));
}

Status set(const std::string& key, const std::string& value) {
    if (!valid_key(key)) return fail("Invalid credential key");
    GError* error = nullptr;
    const std::string label = "Olvane Ink: " + key;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                             &error, "key", key.c_str(), nullptr);
    if (!ok || error) return secret_error(error, "store the item");
    return {};
}

Status remove(const std::string& key) {
    if (!valid_key(key)) return fail("Invalid credential key");
    GError* error = nullptr;
    // The returned flag is ignored: false without an error only means that nothing matched.
    secret_password_clear_sync(schema(), nullptr, &error, "key", key.c_str(), nullptr);
    if (error) return secret_error(error, "remove the item");
    return {};
}

}  // namespace olvane::shell::secrets
