#pragma once
// Fake AI providers on the loopback address, one per wire protocol. Each
// checks what arrives (method, path, headers, body fields, model, key),
// records it, and answers the way the test asked: a proper reply, an empty
// object, a body that is not JSON, any status, a redirect, a body that never
// finishes, no answer at all, or a connection closed without an answer.
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace olvane::testing {

enum class Protocol { Anthropic, OpenAi, Gemini, Ollama };

enum class Reply {
    Ok,          // 200 with the protocol's reply holding `reply_text`
    EmptyObject, // 200 with {}
    NotJson,     // 200 with a body that is not JSON
    Status,      // `status` with `body`
    Redirect,    // 302 to another path of this server
    StallBody,   // 200 and headers, then the body never comes
    Silent,      // reads the request and never answers
    Close,       // reads the request and closes the connection
    Trickle,     // 200 with the protocol's reply, sent a byte every 50 ms after 600 spaces
    Huge,        // 200 with the protocol's reply holding 9 MiB of text
};

struct Recorded {
    std::string method;
    std::string path;
    std::string target;  // path and query as sent
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

class FakeProvider {
public:
    explicit FakeProvider(Protocol protocol) : protocol_(protocol) {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
        server_.Post(R"(/.*)", handler);
        server_.Get(R"(/.*)", handler);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop before the loop runs would be missed and the join would hang.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        raw_fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        int one = 1;
        setsockopt(raw_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::bind(raw_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(raw_fd_, 8);
        socklen_t len = sizeof addr;
        getsockname(raw_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        raw_port_ = ntohs(addr.sin_port);
        raw_thread_ = std::thread([this] { raw_loop(); });
    }

    ~FakeProvider() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        server_.stop();
        thread_.join();
        ::shutdown(raw_fd_, SHUT_RDWR);
        ::close(raw_fd_);
        raw_thread_.join();
    }

    //! The base address of this fake ("http://127.0.0.1:port"); for the
    //! close and silent cases the address of the raw listener.
    std::string url() const {
        bool raw = reply_ == Reply::Close || reply_ == Reply::Silent;
        return "http://127.0.0.1:" + std::to_string(raw ? raw_port_ : port_);
    }

    void answer(Reply reply, int status = 200, std::string body = {}) {
        // The large answer is built here, before any request arrives, so the
        // time the client waits is only the time the bytes take to cross.
        if (reply == Reply::Huge) (void)huge_body(protocol_);
        std::lock_guard lock(mutex_);
        reply_ = reply;
        status_ = status;
        body_ = std::move(body);
    }
    //! What a correct request carries; a request that differs is recorded as a problem.
    void expect(std::string key, std::string model, int max_tokens) {
        std::lock_guard lock(mutex_);
        key_ = std::move(key);
        model_ = std::move(model);
        max_tokens_ = max_tokens;
    }
    void set_models_answer(std::string body) {
        std::lock_guard lock(mutex_);
        models_body_ = std::move(body);
    }

    std::vector<Recorded> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> problems() const {
        std::lock_guard lock(mutex_);
        return problems_;
    }
    //! Requests that reached the raw listener (close and silent cases).
    int raw_connections() const { return raw_connections_.load(); }

    static std::string reply_body(Protocol p, const std::string& text) {
        using nlohmann::json;
        switch (p) {
            case Protocol::Anthropic: return json{{"content", {{{"type", "text"}, {"text", text}}}}}.dump();
            case Protocol::Gemini: return json{{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}}}}}.dump();
            case Protocol::OpenAi:
            case Protocol::Ollama:
                return json{{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump();
        }
        return {};
    }

    //! The protocol's reply holding 9 MiB of text, built once per protocol.
    static const std::string& huge_body(Protocol p) {
        static const std::string bodies[] = {
            reply_body(Protocol::Anthropic, std::string(9u << 20, 'x')),
            reply_body(Protocol::OpenAi, std::string(9u << 20, 'x')),
            reply_body(Protocol::Gemini, std::string(9u << 20, 'x')),
            reply_body(Protocol::Ollama, std::string(9u << 20, 'x')),
        };
        return bodies[static_cast<int>(p)];
    }

private:
    void problem(std::string what) { problems_.push_back(std::move(what)); }

    void check(const httplib::Request& req) {
        auto header = [&](const char* name) { return req.get_header_value(name); };
        if (req.path == "/api/tags") {
            if (protocol_ != Protocol::Ollama) problem("listing on a cloud fake");
            if (req.method != "GET") problem("listing with " + req.method);
            return;
        }
        if (req.method != "POST") problem("method " + req.method);
        if (header("Content-Type") != "application/json") problem("Content-Type " + header("Content-Type"));
        if (req.has_header("Expect")) problem("Expect header sent");
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (!body.is_object()) {
            problem("body is not a JSON object");
            return;
        }
        auto model_is = [&](const std::string& m) {
            if (m != model_) problem("model " + m + ", expected " + model_);
        };
        switch (protocol_) {
            case Protocol::Anthropic:
                if (req.path != "/v1/messages") problem("path " + req.path);
                if (header("x-api-key") != key_) problem("x-api-key differs");
                if (header("anthropic-version") != "2023-06-01") problem("anthropic-version");
                if (req.has_header("Authorization")) problem("Authorization sent to Anthropic");
                model_is(body.value("model", ""));
                if (body.value("max_tokens", 0) != max_tokens_) problem("max_tokens");
                if (!body.contains("messages") || !body["messages"].is_array()) problem("messages");
                break;
            case Protocol::OpenAi:
                if (req.path != "/v1/chat/completions") problem("path " + req.path);
                if (header("Authorization") != "Bearer " + key_) problem("Authorization differs");
                model_is(body.value("model", ""));
                if (body.value("max_tokens", 0) != max_tokens_) problem("max_tokens");
                if (!body.contains("messages") || !body["messages"].is_array()) problem("messages");
                break;
            case Protocol::Gemini: {
                const std::string prefix = "/v1beta/models/";
                const std::string suffix = ":generateContent";
                if (!req.path.starts_with(prefix) || !req.path.ends_with(suffix)) problem("path " + req.path);
                else model_is(req.path.substr(prefix.size(), req.path.size() - prefix.size() - suffix.size()));
                if (req.params.size() != 1 || req.get_param_value("key") != key_) problem("key parameter differs");
                if (req.has_header("Authorization") || req.has_header("x-api-key")) problem("key in a header");
                if (!body.contains("contents") || !body["contents"].is_array()) problem("contents");
                break;
            }
            case Protocol::Ollama:
                if (req.path != "/v1/chat/completions") problem("path " + req.path);
                if (req.has_header("Authorization")) problem("Authorization sent to Ollama");
                model_is(body.value("model", ""));
                if (body.contains("max_tokens")) problem("max_tokens sent to Ollama");
                if (body.value("stream", true) != false) problem("stream not false");
                break;
        }
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        Recorded r{req.method, req.path, req.target, {}, req.body};
        for (const auto& [name, value] : req.headers) {
            std::string lower = name;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            r.headers[lower] = value;
        }
        requests_.push_back(std::move(r));
        if (req.path == "/moved") {
            res.set_content(reply_body(protocol_, "followed"), "application/json");
            return;
        }
        check(req);
        if (req.path == "/api/tags" && reply_ == Reply::Ok) {
            res.set_content(models_body_, "application/json");
            return;
        }
        switch (reply_) {
            case Reply::Ok: res.set_content(reply_body(protocol_, "Hello from the fake"), "application/json"); break;
            case Reply::EmptyObject: res.set_content("{}", "application/json"); break;
            case Reply::NotJson: res.set_content("<html>not json</html>", "text/html"); break;
            case Reply::Status:
                res.status = status_;
                res.set_content(body_, "text/plain; charset=utf-8");
                break;
            case Reply::Redirect:
                res.status = 302;
                res.set_header("Location", "/moved");
                res.set_content("moved", "text/plain");
                break;
            case Reply::StallBody:
                lock.unlock();
                res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink&) {
                    std::unique_lock wait(mutex_);
                    wake_.wait_for(wait, std::chrono::seconds(30), [this] { return stopping_; });
                    return false;
                });
                break;
            case Reply::Trickle: {
                lock.unlock();
                auto body = std::make_shared<std::string>(std::string(600, ' ') + reply_body(protocol_, "Hello from the fake"));
                res.set_chunked_content_provider("application/json", [this, body](size_t offset, httplib::DataSink& sink) {
                    if (offset >= body->size()) {
                        sink.done();
                        return true;
                    }
                    std::unique_lock wait(mutex_);
                    if (wake_.wait_for(wait, std::chrono::milliseconds(50), [this] { return stopping_; })) return false;
                    wait.unlock();
                    return sink.write(body->data() + offset, 1);
                });
                break;
            }
            case Reply::Huge: res.set_content(huge_body(protocol_), "application/json"); break;
            case Reply::Silent:
            case Reply::Close: break;
        }
    }

    void raw_loop() {
        while (true) {
            int fd = ::accept(raw_fd_, nullptr, nullptr);
            if (fd < 0) return;
            ++raw_connections_;
            char buf[4096];
            // Read what the client sends, then hang up or keep silent.
            (void)::recv(fd, buf, sizeof buf, 0);
            std::unique_lock lock(mutex_);
            if (reply_ == Reply::Silent) wake_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_; });
            lock.unlock();
            ::close(fd);
        }
    }

    Protocol protocol_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    int raw_fd_ = -1;
    int raw_port_ = 0;
    std::thread raw_thread_;
    std::atomic<int> raw_connections_{0};

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    Reply reply_ = Reply::Ok;
    int status_ = 200;
    std::string body_;
    std::string key_;
    std::string model_;
    int max_tokens_ = 1500;
    std::string models_body_ = R"({"models":[]})";
    std::vector<Recorded> requests_;
    std::vector<std::string> problems_;
};

//! A loopback port that nothing listens on.
inline int closed_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

}  // namespace olvane::testing
