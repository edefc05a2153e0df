#include "harness_app.h"

#include "dispatcher.h"
#include "paths.h"

namespace olvane::harness {

std::shared_ptr<EventHub::Subscriber> EventHub::subscribe() {
    auto s = std::make_shared<Subscriber>();
    std::lock_guard lock(mutex_);
    subscribers_.push_back(s);
    return s;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscriber>& s) {
    std::lock_guard lock(mutex_);
    subscribers_.remove(s);
}

void EventHub::publish(const std::string& frame) {
    std::lock_guard lock(mutex_);
    for (auto& s : subscribers_) {
        {
            std::lock_guard inner(s->mutex);
            s->queue.push_back(frame);
        }
        s->ready.notify_all();
    }
}

void EventHub::close_all() {
    std::lock_guard lock(mutex_);
    for (auto& s : subscribers_) {
        {
            std::lock_guard inner(s->mutex);
            s->closed = true;
        }
        s->ready.notify_all();
    }
}

HarnessApp::HarnessApp(std::filesystem::path data_dir, std::filesystem::path resource_dir)
    : data_dir_(std::move(data_dir)), resource_dir_(std::move(resource_dir)) {}

Result<std::filesystem::path> HarnessApp::home_dir() const { return user_home_dir(); }

Status HarnessApp::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    nlohmann::ordered_json frame = {{"event", event}, {"payload", payload}};
    events_.publish("event: " + event + "\ndata: " + to_wire(frame) + "\n\n");
    return {};
}

void HarnessApp::record_pick(const std::filesystem::path& path) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(path, ec);
    std::lock_guard lock(picks_mutex_);
    picks_.insert(ec ? path : canonical);
}

bool HarnessApp::was_picked_by_user(const std::filesystem::path& path) const {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(path, ec);
    std::lock_guard lock(picks_mutex_);
    return picks_.count(ec ? path : canonical) != 0;
}

}  // namespace olvane::harness
