#pragma once
//! Where the assistant's requests go and how long they may take. The hosts
//! are build settings; the test harness may replace all of this so that its
//! tests talk to fake providers on the loopback address.
#include <chrono>
#include <string>

namespace olvane::ai {

struct Endpoints {
    //! The providers' API hosts, "scheme://host[:port]".
    std::string anthropic;
    std::string openai;
    std::string gemini;
    //! A cloud request whose transfer stays under one byte a second for this
    //! long is given up (a provider that never answers). Answers are not
    //! streamed, so a long reply sends nothing until it is complete: the
    //! limit leaves room for slow reasoning models.
    std::chrono::seconds cloud_stall{120};
    //! The whole-request limit of an Ollama chat.
    std::chrono::seconds ollama_chat_limit{120};
    //! The whole-request limit of an Ollama model listing.
    std::chrono::seconds ollama_list_limit{10};
};

//! The build's hosts and the normal limits.
Endpoints default_endpoints();

//! The endpoints in use (the defaults until `set_endpoints` is called).
Endpoints endpoints();
void set_endpoints(Endpoints e);

}  // namespace olvane::ai
