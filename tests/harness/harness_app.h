#pragma once
//! The application handle of the loopback harness: a data folder given on
//! the command line, events fanned out to every `GET /events` listener.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app_handle.h"

namespace olvane::harness {

class EventHub {
public:
    struct Subscriber {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::string> queue;
        bool closed = false;
    };

    std::shared_ptr<Subscriber> subscribe();
    void unsubscribe(const std::shared_ptr<Subscriber>& s);
    void publish(const std::string& frame);
    void close_all();

private:
    std::mutex mutex_;
    std::list<std::shared_ptr<Subscriber>> subscribers_;
};

class HarnessApp : public AppHandle {
public:
    HarnessApp(std::filesystem::path data_dir, std::filesystem::path resource_dir);

    Result<std::filesystem::path> app_data_dir() const override { return data_dir_; }
    Result<std::filesystem::path> resource_dir() const override { return resource_dir_; }
    Result<std::filesystem::path> home_dir() const override;
    Status emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    bool has_main_window() const override { return true; }
    Status print_main_window() override { return {}; }
    bool was_picked_by_user(const std::filesystem::path& path) const override;

    //! Records a file as picked in an open dialog (tests stand in for the user).
    void record_pick(const std::filesystem::path& path);
    EventHub& events() { return events_; }

private:
    std::filesystem::path data_dir_;
    std::filesystem::path resource_dir_;
    EventHub events_;
    mutable std::mutex picks_mutex_;
    std::set<std::filesystem::path> picks_;
};

}  // namespace olvane::harness
