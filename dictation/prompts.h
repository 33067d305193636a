#pragma once
// The initial prompt a dictation session sends with every request to the
// speech worker, by language, and its removal from the worker's text.
#include <string>
#include <string_view>

namespace qm {

// The prompt for a code from vozIdioma; empty for "fr" and "it" (and for
// anything unknown).
std::string_view vozPrompt(std::string_view lang);

// text with every occurrence of prompt removed; text unchanged for an empty prompt.
std::string vozSemPrompt(std::string_view text, std::string_view prompt);

}  // namespace qm
