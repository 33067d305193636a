#pragma once
// The reverse proxy "/api/ollama/": every request under it goes to the local
// AI runtime with the prefix, the token and the page's credentials taken off,
// and the runtime's answer streams back piece by piece as it arrives.
#include <string>
#include <string_view>

#include "server/http.h"

namespace qm {

// The target sent upstream for a raw request target: "/api/ollama" taken off
// the front of the path (which stays encoded as sent), the query without
// "t", its parameters re-encoded in sorted order.
std::string proxyTarget(std::string_view rawTarget);
// Request headers that never go upstream (hop-by-hop, the page's origin, its
// token and cookies, the server's own notes); names without regard to case.
bool droppedRequestHeader(std::string_view name);
// Answer headers that are not copied back (hop-by-hop, the length: the
// answer is re-chunked).
bool droppedAnswerHeader(std::string_view name);
// Whether a header can pass on a line of its own: neither its name nor its
// value holds CR, LF or NUL. One that cannot is dropped, in either direction.
bool headerLineSafe(std::string_view name, std::string_view value);

// The handler; runtime is "http://127.0.0.1:<port>".
Handler ollamaProxy(std::string runtime);

}  // namespace qm
