#pragma once
// JSON as the page and the program's files use it: objects written with
// sorted keys, '<' '>' '&' escaped as \u003c \u003e \u0026, invalid UTF-8
// replaced, never a throw. Request bodies are read leniently: keys match
// without regard to case, unknown keys are ignored, wrong types read as the
// zero value. Every text is read through the parsers here, which refuse
// nesting deeper than kJsonMaxDepth: copying, comparing and writing a value
// out recurse once per level, so a deeper value must never get in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm {

using Json = nlohmann::json;
// Objects that keep their members in insertion order (records with a fixed key order).
using JsonOrdered = nlohmann::ordered_json;

// Compact JSON text of v (no trailing line feed).
std::string jsonText(const Json& v);
// The same, indented by two spaces per level (files people may read).
std::string jsonTextIndented(const Json& v);
std::string jsonText(const JsonOrdered& v);
// Arrays and objects nested deeper than this count as not JSON.
constexpr int kJsonMaxDepth = 256;

// Parses text; nullopt when it is not one valid JSON value (or nests too deep).
std::optional<Json> jsonParse(std::string_view text);
// The same, objects keeping their members in the text's order.
std::optional<JsonOrdered> jsonParseOrdered(std::string_view text);
// Whether text is one valid JSON value, by the same rules, without building it.
bool jsonValid(std::string_view text);
// A JSON object from text, or an empty object when it does not decode.
Json jsonObjectLenient(std::string_view text);

// The member of obj named key: an exact match first, else the first member
// whose name equals key without regard to (ASCII) case. Null when absent.
const Json* jsonFind(const Json& obj, std::string_view key);
bool jsonBool(const Json& obj, std::string_view key);
std::int64_t jsonInt(const Json& obj, std::string_view key);
std::string jsonString(const Json& obj, std::string_view key);
std::vector<std::string> jsonStrings(const Json& obj, std::string_view key);

}  // namespace qm
