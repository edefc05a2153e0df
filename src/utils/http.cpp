/*
 * Runs one blocking HTTP request per call on a fresh libcurl handle and collects the answer in
 * memory. exchange hands libcurl a Transfer from its own stack; on_header and on_data fill it
 * while curl_easy_perform runs, and on_data stops the transfer by setting a flag there and
 * returning 0. Afterwards those flags pick the error text before libcurl's own code is looked at.
 * perform narrows the outcome to a complete response or an error, dropping partial data. A status
 * such as 404 is a normal answer here, not an error.
 */
#include "utils/http.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

#include <fmt/format.h>

namespace olvane::utils::http {

namespace {

// Concurrent first callers wait here until the setup is done. Without it curl_easy_init would do
// the global setup itself, which not every libcurl build allows from several threads at once.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Both callbacks receive the same object. exchange fills it by position, so a field added or moved
// here must be matched there. The request is borrowed and has to outlive the transfer.
struct Transfer {
    const Request* request;
    std::string body;
    std::optional<std::uint64_t> total;
    // libcurl reports a refused chunk as the same write error whatever the cause; these two flags
    // tell a body over the limit from a cancelled one.
    bool too_large = false;
    bool aborted = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const auto& req = *t->request;
    // Tested before appending, so the stored body never passes the limit: with max_body 10 and 8
    // bytes held, a chunk of 3 makes 11 and is refused whole, leaving 8.
    if (req.max_body != 0 && t->body.size() + n > req.max_body) {
        t->too_large = true;
        return 0;  // makes libcurl stop with a write error
    }
    t->body.append(data, n);
    // The size passed on already includes this chunk. The total is empty when no length was
    // announced, so a progress callback must cope without one.
    if (req.on_chunk && !req.on_chunk(t->body.size(), t->total)) {
        t->aborted = true;
        return 0;
    }
    return n;
}

// Picks up the announced length of the final answer (a redirect's own
// Content-Length is reset by its status line).
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        t->total.reset();
        return n;
    }
    // Written in lower case because header names ignore case and each character of the line is
    // lowered before it is compared.
    constexpr std::string_view key = "content-length:";
    if (line.size() > key.size()) {
        bool match = true;
        // std::tolower is undefined for negative values, hence the step through unsigned char.
        for (size_t i = 0; i < key.size() && match; ++i)
            match = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i]))) == key[i];
        if (match) {
            std::uint64_t v = 0;
            bool digits = false;
            // Blanks and the line ending are passed over: "Content-Length: 1024\r\n" gives 1024.
            // Any other character, as in "12a", clears `digits` and leaves the total unset.
            for (char c : line.substr(key.size())) {
                if (c >= '0' && c <= '9') {
                    v = v * 10 + static_cast<std::uint64_t>(c - '0');
                    digits = true;
                } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                    digits = false;
                    break;
                }
            }
            if (digits) t->total = v;
        }
    }
    return n;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
// Frees from the given node onwards, so the owner must hold the head of the list.
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// Only the transport error is tested, so a 500 answer comes back as a value with its body.
Result<Response> perform(const Request& request) {
    Outcome outcome = exchange(request);
    if (outcome.error) return fail(std::move(*outcome.error));
    return Response{outcome.status, std::move(outcome.body)};
}

// The handle lives for this call only, so no option or connection carries over to the next
// request. A failure before the transfer starts gives status 0 and an empty body.
Outcome exchange(const Request& request) {
    global_init();
    auto failed = [](std::string text) {
        Outcome o;
        o.error = std::move(text);
        return o;
    };
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return failed("Could not create the HTTP client");
    CURL* c = curl.get();

    Transfer transfer{&request, {}, {}, false, false};
    // Starts empty so that the check after the transfer can tell whether libcurl wrote a detail
    // text. It must stay alive as long as the handle may write to it.
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& h : request.headers) {
        // Returns the head of the list, which from the second header on is the pointer already
        // owned. Ownership is therefore released before the reset, which would otherwise free the
        // list just extended. On null the old list is still owned and gets freed on return.
        curl_slist* next = curl_slist_append(headers.get(), h.c_str());
        if (!next) return failed("Could not create the HTTP client");
        (void)headers.release();
        headers.reset(next);
    }

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // Only web protocols, also after a redirect: a manifest or a server must
    // not be able to send us to file:, ftp: or anything else.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    // An eleventh redirect ends the transfer with an error.
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // called from worker threads
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    // Zero leaves the option unset, and libcurl then applies no total limit.
    if (request.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (request.connect_timeout.count() > 0)
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (request.stall_timeout.count() > 0) {
        // The two options work as a pair: the transfer ends once its speed stays below 1 byte a
        // second for the given number of seconds.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
    }
    // GET needs no branch because it is libcurl's default.
    if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying the bytes, so the request body must stay
        // unchanged until the transfer ends. The explicit size lets the body contain zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // The list is not copied either; `headers` has to live until curl_easy_perform returns.
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    CURLcode code = curl_easy_perform(c);
    Outcome outcome;
    // Read even after a failure, so a caller can see the status of an answer whose body broke off.
    // It is 0 when no answer came.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &outcome.status);
    outcome.body = std::move(transfer.body);
    outcome.too_large = transfer.too_large;
    // The flags go first because a stop asked for by on_data also leaves an error in `code`, whose
    // text would hide the real reason.
    if (transfer.too_large) outcome.error = fmt::format("Response is larger than {} bytes", request.max_body);
    else if (transfer.aborted) outcome.error = "Transfer cancelled";
    else if (code != CURLE_OK) {
        // A timeout while connecting ends in the same code. The connect time is above zero only if
        // a connection was made, which separates the two cases.
        if (code == CURLE_OPERATION_TIMEDOUT) {
            curl_off_t connected = 0;
            outcome.timed_out = curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK && connected > 0;
        }
        std::string text = curl_easy_strerror(code);
        if (errbuf[0] != '\0') text += fmt::format(": {}", errbuf);
        outcome.error = std::move(text);
    }
    return outcome;
}

std::string status_line(long code) {
    // Stays null for a code not listed below: 306 gives "306 <unknown status code>".
    const char* phrase = nullptr;
    switch (code) {
        case 100: phrase = "Continue"; break;
        case 101: phrase = "Switching Protocols"; break;
        case 102: phrase = "Processing"; break;
        case 200: phrase = "OK"; break;
        case 201: phrase = "Created"; break;
        case 202: phrase = "Accepted"; break;
        case 203: phrase = "Non Authoritative Information"; break;
        case 204: phrase = "No Content"; break;
        case 205: phrase = "Reset Content"; break;
        case 206: phrase = "Partial Content"; break;
        case 207: phrase = "Multi-Status"; break;
        case 208: phrase = "Already Reported"; break;
        case 226: phrase = "IM Used"; break;
        case 300: phrase = "Multiple Choices"; break;
        case 301: phrase = "Moved Permanently"; break;
        case 302: phrase = "Found"; break;
        case 303: phrase = "See Other"; break;
        case 304: phrase = "Not Modified"; break;
        case 305: phrase = "Use Proxy"; break;
        case 307: phrase = "Temporary Redirect"; break;
        case 308: phrase = "Permanent Redirect"; break;
        case 400: phrase = "Bad Request"; break;
        case 401: phrase = "Unauthorized"; break;
        case 402: phrase = "Payment Required"; break;
        case 403: phrase = "Forbidden"; break;
        case 404: phrase = "Not Found"; break;
        case 405: phrase = "Method Not Allowed"; break;
        case 406: phrase = "Not Acceptable"; break;
        case 407: phrase = "Proxy Authentication Required"; break;
        case 408: phrase = "Request Timeout"; break;
        case 409: phrase = "Conflict"; break;
        case 410: phrase = "Gone"; break;
        case 411: phrase = "Length Required"; break;
        case 412: phrase = "Precondition Failed"; break;
        case 413: phrase = "Payload Too Large"; break;
        case 414: phrase = "URI Too Long"; break;
        case 415: phrase = "Unsupported Media Type"; break;
        case 416: phrase = "Range Not Satisfiable"; break;
        case 417: phrase = "Expectation Failed"; break;
        case 418: phrase = "I'm a teapot"; break;
        case 421: phrase = "Misdirected Request"; break;
        case 422: phrase = "Unprocessable Entity"; break;
        case 423: phrase = "Locked"; break;
        case 424: phrase = "Failed Dependency"; break;
        case 426: phrase = "Upgrade Required"; break;
        case 428: phrase = "Precondition Required"; break;
        case 429: phrase = "Too Many Requests"; break;
        case 431: phrase = "Request Header Fields Too Large"; break;
        case 451: phrase = "Unavailable For Legal Reasons"; break;
        case 500: phrase = "Internal Server Error"; break;
        case 501: phrase = "Not Implemented"; break;
        case 502: phrase = "Bad Gateway"; break;
        case 503: phrase = "Service Unavailable"; break;
        case 504: phrase = "Gateway Timeout"; break;
        case 505: phrase = "HTTP Version Not Supported"; break;
        case 506: phrase = "Variant Also Negotiates"; break;
        case 507: phrase = "Insufficient Storage"; break;
        case 508: phrase = "Loop Detected"; break;
        case 510: phrase = "Not Extended"; break;
        case 511: phrase = "Network Authentication Required"; break;
        default: break;
    }
    return fmt::format("{} {}", code, phrase ? phrase : "<unknown status code>");
}

std::string url_on_host(const std::string& host, const std::string& path) {
    std::string base = host;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.find("://") == std::string::npos) base = "https://" + base;
    return base + path;
}

}  // namespace olvane::utils::http
