#include "common/json.h"

#include <cmath>
#include <limits>

#include "common/utf.h"

namespace qm {

namespace {
template <class J>
std::string dumpEscaped(const J& v, int indent) {
  std::string raw;
  try {
    raw = v.dump(indent, ' ', false, J::error_handler_t::replace);
  } catch (...) {
    return "null";
  }
  // '<', '>' and '&' only ever appear inside strings, so escaping them over
  // the whole text is exact.
  std::string out;
  out.reserve(raw.size() + 16);
  for (char c : raw) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out.push_back(c);
    }
  }
  return out;
}
}  // namespace

std::string jsonText(const Json& v) { return dumpEscaped(v, -1); }

std::string jsonTextIndented(const Json& v) { return dumpEscaped(v, 2); }

std::string jsonText(const JsonOrdered& v) { return dumpEscaped(v, -1); }

std::optional<Json> jsonParse(std::string_view text) {
  Json v = Json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

Json jsonObjectLenient(std::string_view text) {
  auto v = jsonParse(text);
  if (!v || !v->is_object()) return Json::object();
  return *v;
}

const Json* jsonFind(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i)
    if (iequalsAscii(i.key(), key)) return &i.value();
  return nullptr;
}

bool jsonBool(const Json& obj, std::string_view key) {
  const Json* v = jsonFind(obj, key);
  return v && v->is_boolean() && v->get<bool>();
}

std::int64_t jsonInt(const Json& obj, std::string_view key) {
  const Json* v = jsonFind(obj, key);
  if (!v) return 0;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
  }
  return 0;  // a float or any other type does not decode into an integer
}

std::string jsonString(const Json& obj, std::string_view key) {
  const Json* v = jsonFind(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::vector<std::string> jsonStrings(const Json& obj, std::string_view key) {
  std::vector<std::string> out;
  const Json* v = jsonFind(obj, key);
  if (!v || !v->is_array()) return out;
  for (const Json& e : *v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

}  // namespace qm
