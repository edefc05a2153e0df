#pragma once
//! Where the assistant's requests go and how long they may take. The hosts
//! are build settings; the test harness may replace all of this so that its
//! tests talk to fake providers on the loopback address.
#include <chrono>
#include <cstdint>
#include <string>

namespace olvane::ai {

//! The largest body a provider may answer; longer ones are cut off unread.
inline constexpr std::uint64_t kMaxProviderBody = 8ull * 1024 * 1024;

struct Endpoints {
    //! The providers' API hosts, "scheme://host[:port]".
    std::string anthropic;
    std::string openai;
    std::string gemini;
    //! Every request must have connected within this time.
    std::chrono::seconds connect_limit{10};
    //! The whole-request limit of a chat turn (cloud and Ollama): answers are
    //! not streamed, so the limit leaves room for slow reasoning models.
    std::chrono::seconds chat_limit{120};
    //! The whole-request limit of a model listing.
    std::chrono::seconds list_limit{10};
    //! The whole-request limit of a connection test.
    std::chrono::seconds probe_limit{15};
};

//! The build's hosts and the normal limits.
Endpoints default_endpoints();

//! The endpoints in use (the defaults until `set_endpoints` is called).
Endpoints endpoints();
void set_endpoints(Endpoints e);

}  // namespace olvane::ai
