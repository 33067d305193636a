/*
 * Reads JSON text into values, writes values back as text, and looks up members of parsed objects.
 * Each parse sends the library's SAX events through DepthBound, which counts open containers
 * before a tree builder or an acceptor sees them. The typed readers go through jsonFind and give a
 * zero value for a member that is absent or of the wrong type, so callers cannot tell the two
 * apart. No state is kept between calls.
 */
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
    // The replace handler puts U+FFFD where the text is not valid UTF-8; the library's default
    // handler would throw there. The false leaves non-ASCII characters unescaped.
    raw = v.dump(indent, ' ', false, J::error_handler_t::replace);
  } catch (...) {
    return "null";
  }
  // '<', '>' and '&' only ever appear inside strings, so escaping them over
  // the whole text is exact.
  std::string out;
  // The 16 spare bytes are only a first guess: each escape turns one byte into six, and the string
  // grows by itself beyond that.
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

// SAX events passed on to one of the library's own handlers (its tree builder
// or its acceptor), with the parse stopped at the first array or object past
// kJsonMaxDepth. The library parses without recursion; only what is done with
// the value afterwards recurses.
template <class J, class Inner>
class DepthBound {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  explicit DepthBound(Inner& inner) : inner_(inner) {}

  bool null() { return inner_.null(); }
  bool boolean(bool v) { return inner_.boolean(v); }
  bool number_integer(number_integer_t v) { return inner_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return inner_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return inner_.number_float(v, s); }
  bool string(string_t& v) { return inner_.string(v); }
  bool binary(binary_t& v) { return inner_.binary(v); }
  // Counts before the inner handler is told, so 256 nested containers pass and the 257th answers
  // false, which makes sax_parse stop. Objects and arrays share the one counter.
  bool start_object(std::size_t n) { return ++depth_ <= kJsonMaxDepth && inner_.start_object(n); }
  bool key(string_t& k) { return inner_.key(k); }
  bool end_object() {
    --depth_;
    return inner_.end_object();
  }
  bool start_array(std::size_t n) { return ++depth_ <= kJsonMaxDepth && inner_.start_array(n); }
  bool end_array() {
    --depth_;
    return inner_.end_array();
  }
  template <class E>
  bool parse_error(std::size_t at, const std::string& token, const E& e) {
    return inner_.parse_error(at, token, e);
  }

 private:
  // Held by reference: the inner handler must outlive this wrapper.
  Inner& inner_;
  int depth_ = 0;
};

template <class J>
std::optional<J> parseBounded(std::string_view text) {
  J v;
  try {
    // The false turns the builder's exceptions off, so a syntax error is recorded and shows up in
    // is_errored(). The builder fills v in place, so v has to be declared before it.
    nlohmann::detail::json_sax_dom_parser<J> dom(v, false);
    DepthBound<J, decltype(dom)> sax(dom);
    // sax_parse also fails when anything but whitespace follows the value, so "{} x" gives
    // nullopt.
    if (!J::sax_parse(text.begin(), text.end(), &sax) || dom.is_errored()) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  return v;
}
}  // namespace

std::string jsonText(const Json& v) { return dumpEscaped(v, -1); }

std::string jsonTextIndented(const Json& v) { return dumpEscaped(v, 2); }

std::string jsonText(const JsonOrdered& v) { return dumpEscaped(v, -1); }

std::optional<Json> jsonParse(std::string_view text) { return parseBounded<Json>(text); }

std::optional<JsonOrdered> jsonParseOrdered(std::string_view text) { return parseBounded<JsonOrdered>(text); }

bool jsonValid(std::string_view text) {
  try {
    // The acceptor only answers yes to events, so the depth limit applies here as in jsonParse
    // while no tree is built.
    nlohmann::detail::json_sax_acceptor<Json> accept;
    DepthBound<Json, decltype(accept)> sax(accept);
    return Json::sax_parse(text.begin(), text.end(), &sax);
  } catch (...) {
    return false;
  }
}

Json jsonObjectLenient(std::string_view text) {
  auto v = jsonParse(text);
  // Valid JSON of another type, such as [1], ends up as an empty object too.
  if (!v || !v->is_object()) return Json::object();
  return std::move(*v);
}

const Json* jsonFind(const Json& obj, std::string_view key) {
  // This check has to come first: the loop below calls key(), which throws on an iterator that is
  // not over an object.
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  if (it != obj.end()) return &*it;
  // Json keeps its keys sorted by byte, so "first" means first in that order, not in the text:
  // with members "Id" and "ID", asking for "id" finds "ID".
  for (auto i = obj.begin(); i != obj.end(); ++i)
    if (iequalsAscii(i.key(), key)) return &i.value();
  return nullptr;
}

bool jsonBool(const Json& obj, std::string_view key) {
  const Json* v = jsonFind(obj, key);
  // Nothing is converted: the number 1 and the string "true" both read as false.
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
  // Elements that are not strings are dropped, so positions can shift: ["a", 1, "b"] gives two
  // entries, with "b" at index 1.
  for (const Json& e : *v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

}  // namespace qm
