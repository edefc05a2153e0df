/*
 * Answers WebKit's requests for the two custom schemes: page requests from the embedded asset
 * table, asset requests from files that resolve_asset accepts for the data folder.
 * register_schemes ties one handler to each scheme on a web context, which ShellApp does before it
 * creates the view. Page replies and all refusals go through finish, which builds the response
 * from a string in memory; a file that opens is streamed from disk instead. Each path through a
 * handler finishes its request once.
 */
#include "shell/scheme.h"

#include <libsoup/soup.h>

#include <cstring>
#include <string>

#include "shell/asset_origin.h"
#include "shell/asset_table.h"
#include "ui_assets.h"

namespace olvane::shell {

namespace {

void finish(WebKitURISchemeRequest* request, int status, const std::string& mime, std::string body,
            const std::string* csp) {
    // WebKit reads the body after this function has returned, so the string moves to the heap. The
    // GBytes points into it without copying and deletes it with the last reference.
    auto* owned = new std::string(std::move(body));
    const gsize size = owned->size();
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
    // A reply that carries a policy is never stored; others may be cached but must be revalidated
    // before reuse.
    soup_message_headers_append(headers, "Cache-Control", csp ? "no-store" : "no-cache");
    // Takes over the headers, which is why they are not released below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (std::strncmp(uri, "olvane://localhost/", 19) != 0) {
        finish(request, 404, "text/plain; charset=utf-8", "Not found", nullptr);
        return;
    }
    AssetAnswer answer = answer_ui_request(embedded_assets(), webkit_uri_scheme_request_get_path(request));
    // Only the body is moved out; the policy pointer refers into answer, which lives until finish
    // returns.
    finish(request, answer.status, answer.mime, std::move(answer.body), answer.csp ? &*answer.csp : nullptr);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& data_dir = *static_cast<const std::filesystem::path*>(data);
    auto path = resolve_asset(webkit_uri_scheme_request_get_uri(request), data_dir);
    if (!path) {
        finish(request, 403, "text/plain; charset=utf-8", path.error(), nullptr);
        return;
    }
    GFile* file = g_file_new_for_path(path->c_str());
    GError* error = nullptr;
    GFileInputStream* stream = g_file_read(file, nullptr, &error);
    GFileInfo* info = stream ? g_file_input_stream_query_info(stream, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr)
                             : nullptr;
    g_object_unref(file);
    if (!stream) {
        // The message is copied into the body before the error is freed, so the order of these two
        // lines matters.
        finish(request, 404, "text/plain; charset=utf-8", error ? error->message : "File not found", nullptr);
        if (error) g_error_free(error);
        return;
    }
    // -1 tells WebKit that the length is unknown; the file is still served when only the size
    // query failed.
    const gint64 size = info ? g_file_info_get_size(info) : -1;
    if (info) g_object_unref(info);
    const std::string mime = ui_assets::mime_type(path->filename().string());
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), size);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

void register_schemes(WebKitWebContext* context, const std::filesystem::path& data_dir) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Without this, WebKit could treat loads from these schemes as insecure content.
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    webkit_web_context_register_uri_scheme(context, kPageScheme, on_page_request, nullptr, nullptr);
    // The handler runs long after this call, so it gets its own copy of the path, deleted when
    // WebKit drops the registration.
    webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset_request,
                                           new std::filesystem::path(data_dir),
                                           [](gpointer p) { delete static_cast<std::filesystem::path*>(p); });
}

}  // namespace olvane::shell
