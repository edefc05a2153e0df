#include "convert/worker_client.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/process.h"

#ifndef OLVANE_TYPST_WORKER_DIR
#define OLVANE_TYPST_WORKER_DIR ""
#endif

extern char** environ;

namespace olvane::convert {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Replies larger than this are a broken worker, not a PDF.
constexpr std::uint32_t kMaxFrame = 1024u * 1024u * 1024u;
// How long a stopped worker may take to end by itself before it is killed.
constexpr std::chrono::milliseconds kStopGrace{300};

void put32(std::string& out, std::uint32_t v) {
    out.push_back(char(v >> 24));
    out.push_back(char(v >> 16));
    out.push_back(char(v >> 8));
    out.push_back(char(v));
}
std::uint32_t get32(const char* b) {
    return (std::uint32_t(std::uint8_t(b[0])) << 24) | (std::uint32_t(std::uint8_t(b[1])) << 16) |
           (std::uint32_t(std::uint8_t(b[2])) << 8) | std::uint32_t(std::uint8_t(b[3]));
}

// A write to a worker that died would raise SIGPIPE and end the whole
// program; keep it pending on this thread and take it back afterwards.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeGuard() {
        if (!was_pending_) {
            const timespec zero{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    sigset_t pipe_{}, old_{};
    bool was_pending_ = false;
};

using Io = utils::PipeIo;
using utils::read_all;
using utils::write_all;

// One job's frame: its prefix and header in `head`, then the blobs, sent
// from where they already are. `with_fonts` false sends the font set's key
// alone.
struct JobFrame {
    std::string head;
    std::vector<const std::string*> blobs;
    std::size_t payload = 0;

    std::vector<iovec> parts() const {
        std::vector<iovec> list;
        list.reserve(1 + blobs.size());
        list.push_back(iovec{const_cast<char*>(head.data()), head.size()});
        for (const auto* blob : blobs) list.push_back(iovec{const_cast<char*>(blob->data()), blob->size()});
        return list;
    }
};

JobFrame encode_job(const TypstSource& source, const FontSet& fonts, bool with_fonts) {
    nlohmann::json header = {{"op", "compile"}, {"main", source.main.size()}};
    header["images"] = nlohmann::json::array();
    for (const auto& image : source.images)
        header["images"].push_back({{"name", image.name}, {"size", image.bytes.size()}});
    with_fonts = with_fonts || fonts.key.empty();
    if (!fonts.key.empty()) header["fontKey"] = fonts.key;
    if (with_fonts) {
        header["fonts"] = nlohmann::json::array();
        for (const auto& font : fonts.files) header["fonts"].push_back(font.size());
        if (!fonts.paths.empty()) header["fontPaths"] = fonts.paths;
    }
    const std::string json = header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    JobFrame frame;
    frame.blobs.push_back(&source.main);
    for (const auto& image : source.images) frame.blobs.push_back(&image.bytes);
    if (with_fonts)
        for (const auto& font : fonts.files) frame.blobs.push_back(&font);
    frame.payload = 4 + json.size();
    for (const auto* blob : frame.blobs) frame.payload += blob->size();
    frame.head.reserve(8 + json.size());
    put32(frame.head, std::uint32_t(frame.payload));
    put32(frame.head, std::uint32_t(json.size()));
    frame.head += json;
    return frame;
}

Error broken_answer(const char* what) { return fail(fmt::format("the Typst worker sent {}", what)); }

}  // namespace

TypstWorker::TypstWorker(fs::path script, std::chrono::milliseconds idle_exit)
    : script_(std::move(script)), idle_exit_(std::max(idle_exit, std::chrono::milliseconds(1))) {}

TypstWorker::~TypstWorker() { stop(); }

Status TypstWorker::start() {
    std::error_code ec;
    if (!fs::is_regular_file(script_, ec))
        return fail(fmt::format("the Typst worker is missing ('{}'); run scripts/install-deps.sh", script_.string()));

    // The compiler's empty root is made here, so that it goes again however
    // the process ends (a killed one cleans nothing up).
    std::string folder = (fs::temp_directory_path(ec) / "olvane-typst-XXXXXX").string();
    if (ec || ::mkdtemp(folder.data()) == nullptr) {
        const int e = ec ? ec.value() : errno;
        return fail(fmt::format("cannot start the Typst worker: {}", std::strerror(e)));
    }
    utils::SpawnOptions options;
    options.argv = {"node", script_.string(), folder, std::to_string(idle_exit_.count())};
    options.name = "the Typst worker (node)";
    options.in = options.out = utils::Stream::pipe;
    options.err = utils::Stream::inherit;
    // The worker gets default signal handling whatever this thread blocks.
    options.default_signals = true;
    auto child = utils::spawn(options);
    if (!child) {
        fs::remove_all(folder, ec);
        return child.failure();
    }
    const pid_t pid = child->pid;
    to_child_ = child->in.release();
    from_child_ = child->out.release();
    pid_ = pid;
    folder_ = folder;
    held_fonts_.clear();
    ::fcntl(to_child_, F_SETFL, ::fcntl(to_child_, F_GETFL) | O_NONBLOCK);
    ::fcntl(from_child_, F_SETFL, ::fcntl(from_child_, F_GETFL) | O_NONBLOCK);
    return {};
}

void TypstWorker::stop() {
    if (to_child_ >= 0) ::close(to_child_);
    if (from_child_ >= 0) ::close(from_child_);
    to_child_ = from_child_ = -1;
    if (pid_ > 0) {
        // A worker between jobs ends at once on SIGTERM; one still busy in
        // the compiler cannot, and is killed after a short grace.
        ::kill(pid_, SIGTERM);
        const auto give_up = Clock::now() + kStopGrace;
        bool ended = false;
        while (!ended && Clock::now() < give_up) {
            const pid_t r = ::waitpid(pid_, nullptr, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) ended = true;
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    pid_ = -1;
    held_fonts_.clear();
    if (!folder_.empty()) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
        folder_.clear();
    }
}

Result<WorkerReply> TypstWorker::run(const TypstSource& source, const FontSet& fonts,
                                     std::chrono::milliseconds timeout) {
    // A worker that died between jobs (killed, out of memory) is replaced
    // before the job goes out, so the job does not fail for it, and the
    // fonts it held are known to be gone.
    if (pid_ > 0) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            stop();
        } else if (Clock::now() - last_answer_ > idle_exit_ * 2 / 3) {
            // About to end by itself: a job sent now could meet it exiting.
            stop();
        }
    }
    const auto deadline = Clock::now() + timeout;
    // The fonts go out only to a process that does not hold them by its own
    // last answer; should it refuse the key all the same, they go out again.
    const bool with_fonts = fonts.key.empty() || held_fonts_ != fonts.key;
    auto answer = exchange(source, fonts, with_fonts, deadline, timeout);
    if (answer && answer->need_fonts && !with_fonts) answer = exchange(source, fonts, true, deadline, timeout);
    if (!answer) return answer.failure();
    last_answer_ = Clock::now();
    if (answer->retire) stop();
    return std::move(answer->reply);
}

Result<TypstWorker::Answer> TypstWorker::exchange(const TypstSource& source, const FontSet& fonts, bool with_fonts,
                                                  Clock::time_point deadline, std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        if (auto started = start(); !started) return started.failure();
    }
    const JobFrame frame = encode_job(source, fonts, with_fonts);
    if (frame.payload > kMaxFrame) return fail("the document is too large for the Typst worker");

    auto broken = [&](Io io) -> Error {
        std::string why;
        if (io == Io::timeout) {
            why = fmt::format("the Typst worker did not finish within {} s and was stopped",
                              (timeout.count() + 999) / 1000);
        } else if (io == Io::closed) {
            why = "the Typst worker stopped unexpectedly";
        } else {
            why = fmt::format("lost the connection to the Typst worker: {}", std::strerror(errno));
        }
        stop();
        return fail(why);
    };
    auto garbled = [&](const char* what) -> Error {
        stop();
        return broken_answer(what);
    };

    {
        SigpipeGuard guard;
        if (Io io = write_all(to_child_, frame.parts(), deadline); io != Io::ok) return broken(io);
    }
    // The answer: its length, the header's length, the header, the PDF; the
    // PDF is read straight into the reply.
    char prefix[4];
    if (Io io = read_all(from_child_, prefix, 4, deadline); io != Io::ok) return broken(io);
    const std::uint32_t size = get32(prefix);
    if (size > kMaxFrame) return garbled("a broken frame");
    if (size < 4) return garbled("a truncated answer");
    if (Io io = read_all(from_child_, prefix, 4, deadline); io != Io::ok) return broken(io);
    const std::uint32_t head_size = get32(prefix);
    if (head_size > size - 4) return garbled("a truncated answer");
    std::string head(head_size, '\0');
    if (Io io = read_all(from_child_, head.data(), head_size, deadline); io != Io::ok) return broken(io);
    const auto header = nlohmann::json::parse(head, nullptr, false);
    if (!header.is_object()) return garbled("an answer that is not JSON");

    Answer answer;
    WorkerReply& reply = answer.reply;
    reply.ok = header.value("ok", false);
    reply.stage = header.value("stage", std::string());
    reply.error = header.value("error", std::string());
    reply.pages = header.value("pages", 0);
    if (auto w = header.find("warnings"); w != header.end() && w->is_array())
        for (const auto& item : *w)
            if (item.is_string()) reply.warnings.push_back(item.get<std::string>());
    answer.need_fonts = !reply.ok && reply.stage == "request" && header.value("needFonts", false);
    answer.retire = header.value("retire", false);
    const auto held = header.find("fontKey");
    held_fonts_ = held != header.end() && held->is_string() ? held->get<std::string>() : std::string();

    const std::size_t rest = std::size_t(size) - 4 - head_size;
    if (reply.ok) {
        const auto pdf = header.find("pdf");
        if (pdf == header.end() || !pdf->is_number_unsigned() || pdf->get<std::uint64_t>() != rest)
            return garbled("a PDF of the wrong length");
        reply.pdf.resize(rest);
        if (Io io = read_all(from_child_, reply.pdf.data(), rest, deadline); io != Io::ok) return broken(io);
    } else if (rest > 0) {
        std::string ignored(rest, '\0');
        if (Io io = read_all(from_child_, ignored.data(), rest, deadline); io != Io::ok) return broken(io);
    }
    return answer;
}

TypstWorkerPool::TypstWorkerPool(fs::path script, std::size_t max_workers)
    : script_(std::move(script)), max_workers_(std::max<std::size_t>(1, max_workers)) {}

Result<WorkerReply> TypstWorkerPool::run(const TypstSource& source, const FontSet& fonts,
                                         std::chrono::milliseconds timeout) {
    std::unique_ptr<TypstWorker> worker;
    {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return !idle_.empty() || busy_ < max_workers_; });
        if (!idle_.empty()) {
            worker = std::move(idle_.back());
            idle_.pop_back();
        }
        ++busy_;
    }
    if (!worker) worker = std::make_unique<TypstWorker>(script_);
    auto reply = worker->run(source, fonts, timeout);
    {
        std::lock_guard lock(mutex_);
        --busy_;
        idle_.push_back(std::move(worker));
    }
    freed_.notify_one();
    return reply;
}

TypstWorkerPool& shared_typst_workers(const fs::path& script) {
    static std::mutex mutex;
    // Never destroyed: workers may still be busy while static objects go.
    static auto* pools = new std::map<fs::path, std::unique_ptr<TypstWorkerPool>>();
    std::lock_guard lock(mutex);
    auto& pool = (*pools)[script];
    if (!pool) pool = std::make_unique<TypstWorkerPool>(script, 2);
    return *pool;
}

fs::path find_typst_worker_script(const std::optional<fs::path>& resource_dir) {
    if (const char* env = std::getenv("OLVANE_TYPST_WORKER"); env && *env) return fs::absolute(env);
    std::error_code ec;
    if (resource_dir) {
        const fs::path shipped = *resource_dir / "typst-worker" / "worker.js";
        if (fs::is_regular_file(shipped, ec)) return shipped;
    }
    return fs::path(OLVANE_TYPST_WORKER_DIR) / "worker.js";
}

}  // namespace olvane::convert
