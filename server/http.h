#pragma once
// The HTTP layer every route handler sees: cpp-httplib's request and answer,
// the body read up to a limit, JSON and error answers.
#include <functional>
#include <string>
#include <string_view>

#include <httplib.h>

#include "common/json.h"

namespace qm {

struct Call {
  const httplib::Request& req;
  httplib::Response& res;
  // Set when the body has not been read yet (POST, PUT, PATCH, DELETE).
  const httplib::ContentReader* reader = nullptr;

  // The body, at most limit bytes; whatever follows is read and dropped so the
  // connection stays usable.
  std::string body(size_t limit) const;
  // The first value of a query parameter, "" when absent.
  std::string query(const std::string& name) const;
  // A query flag: true only when its first value is exactly "1".
  bool flag(const std::string& name) const { return query(name) == "1"; }
  // The page has closed or reset its connection (looked at when asked; for a
  // handler that waits long before it answers).
  bool pageGone() const { return req.is_connection_closed && req.is_connection_closed(); }
};

using Handler = std::function<void(Call&)>;
// Registers a handler under a path behind the host and token checks.
using RouteFn = std::function<void(const std::string& path, Handler h)>;

// 200 (unless a status was set) with "application/json; charset=utf-8" and the
// JSON text followed by one line feed.
void jsonOut(httplib::Response& res, const Json& value);
// The same for values whose objects keep their stored key order.
void jsonOut(httplib::Response& res, const JsonOrdered& value);
// status, "text/plain; charset=utf-8", "X-Content-Type-Options: nosniff", msg + "\n".
void errorOut(httplib::Response& res, int status, std::string_view msg);

}  // namespace qm
