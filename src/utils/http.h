#pragma once
//! A small HTTP client over libcurl for the few requests the native side
//! makes to the maker's host (changelog, usage events, updates). Every
//! request and every redirect is limited to http and https.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace olvane::utils::http {

//! Called after every received chunk with the bytes so far and the announced
//! length; answering false aborts the transfer.
using ChunkFn = std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)>;

struct Request {
    std::string method = "GET";
    std::string url;
    std::string body;
    //! Extra header lines ("Content-Type: application/json").
    std::vector<std::string> headers;
    //! Limit for the whole request; zero means none.
    std::chrono::milliseconds timeout{30000};
    //! Limit for connecting; zero means libcurl's default.
    std::chrono::milliseconds connect_timeout{0};
    //! Abort when fewer than one byte a second arrives for this long; zero
    //! means never. For long downloads that have no total limit.
    std::chrono::seconds stall_timeout{0};
    //! Refuse bodies longer than this; zero means no limit.
    std::uint64_t max_body = 0;
    //! Whether redirects are followed (up to ten, http and https only).
    bool follow_redirects = true;
    ChunkFn on_chunk;
};

struct Response {
    long status = 0;
    std::string body;
};

//! What a transfer got before it ended, for callers that tell a request
//! that was never answered from an answer whose body broke off.
struct Outcome {
    //! The status of the last answer received; zero when none arrived.
    long status = 0;
    //! The body bytes received (possibly cut short when `error` is set).
    std::string body;
    //! The transport's error text when the transfer failed.
    std::optional<std::string> error;
    //! Whether the transfer was cut because the body passed `max_body`.
    bool too_large = false;
    //! Whether the whole-request limit ran out after the connection was
    //! made: the server was reached and did not answer in time.
    bool timed_out = false;
};

//! Performs the request and answers the status and body of the final
//! answer (redirects are followed), or the transport's error text.
Result<Response> perform(const Request& request);

//! Performs the request and answers whatever arrived, also on failure.
Outcome exchange(const Request& request);

//! "404 Not Found"; a code without a standard phrase gives
//! "{code} <unknown status code>".
std::string status_line(long code);

//! Joins the maker's host setting and a path: a host without a scheme is
//! reached over https ("example.org" → "https://example.org/path").
std::string url_on_host(const std::string& host, const std::string& path);

}  // namespace olvane::utils::http
