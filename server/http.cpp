/*
 * Reads request bodies and query values for the route handlers and writes their JSON and
 * plain-text answers, both JSON overloads going through one template.
 */
#include "server/http.h"

namespace qm {

std::string Call::body(size_t limit) const {
  if (!reader) return req.body.size() > limit ? req.body.substr(0, limit) : req.body;
  std::string out;
  (*reader)([&](const char* data, size_t len) {
    // With a limit of 10, chunks of 8 and 8 bytes append 8 and then 2; later ones add nothing.
    if (out.size() < limit) out.append(data, std::min(len, limit - out.size()));
    return true;  // keep draining past the limit
  });
  return out;
}

std::string Call::query(const std::string& name) const { return req.get_param_value(name.c_str()); }

namespace {
template <class J>
void jsonOutText(httplib::Response& res, const J& value) {
  // httplib starts the status at -1, so one the handler set beforehand survives.
  if (res.status == -1) res.status = 200;
  std::string text = jsonText(value);
  text.push_back('\n');
  res.set_content(text, "application/json; charset=utf-8");
}
}  // namespace

void jsonOut(httplib::Response& res, const Json& value) { jsonOutText(res, value); }

void jsonOut(httplib::Response& res, const JsonOrdered& value) { jsonOutText(res, value); }

void errorOut(httplib::Response& res, int status, std::string_view msg) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  std::string text(msg);
  text.push_back('\n');
  res.set_content(text, "text/plain; charset=utf-8");
}

}  // namespace qm
