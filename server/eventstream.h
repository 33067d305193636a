#pragma once
// The event stream ("/api/events"): the hub's events to one connected page in
// the server-sent events format, after a greeting, with a ping every 20 s.
#include <chrono>
#include <functional>
#include <string>

#include "common/events.h"
#include "server/http.h"

namespace qm {

// The "/api/events" handler over hub; the greeting carries modeText() at
// connection. A page that has gone is noticed within peerCheckEvery.
Handler eventStream(EventHub& hub, std::function<std::string()> modeText,
                    std::chrono::milliseconds pingEvery = std::chrono::seconds(20),
                    std::chrono::milliseconds peerCheckEvery = std::chrono::seconds(1));

}  // namespace qm
