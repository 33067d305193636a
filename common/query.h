#pragma once
// Query-component decoding of a request address.
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// "+" is a blank, "%hh" a byte; nullopt for a broken escape (such a pair is
// not a parameter at all).
std::optional<std::string> queryUnescape(std::string_view s);

}  // namespace qm
