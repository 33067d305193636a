#pragma once
// Operations return a value or a Portuguese error message; nothing throws
// across module boundaries.
#include <expected>
#include <string>

namespace qm {

template <class T>
using Result = std::expected<T, std::string>;

// For operations that return nothing but may fail.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string msg) { return std::unexpected<std::string>(std::move(msg)); }

}  // namespace qm
