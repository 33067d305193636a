/*
 * Holds one fixed hint text per language for the speech model and cuts that same text out of a
 * transcript, in case it comes back there.
 */
#include "dictation/prompts.h"

#include <array>
#include <utility>

namespace qm {

std::string_view vozPrompt(std::string_view lang) {
  // Poker words with their usual spelling, so that the model writes them so.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> prompts{{
      {"de", "Poker-Lernnotizen, mit Satzzeichen. C-Bet, 3-Bet, Flop, Turn, River, All-in."},
      {"en", "Poker study notes, with punctuation. c-bet, 3-bet, flop, turn, river, all-in, BTN, BB."},
      {"es", "Notas de estudio de póker, con puntuación. c-bet, 3-bet, flop, turn, river, all-in."},
      {"pt", "Anotações de estudo de poker, com pontuação. c-bet, 3-bet, flop, turn, river, all-in, BTN, BB."},
      {"ru", "Заметки по покеру, с пунктуацией. c-bet, 3-bet, флоп, тёрн, ривер, олл-ин."},
  }};
  for (const auto& [code, prompt] : prompts)
    if (code == lang) return prompt;
  return {};
}

std::string vozSemPrompt(std::string_view text, std::string_view prompt) {
  // An empty prompt would match at pos without moving it, so the loop below would never end.
  if (prompt.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    // One pass from left to right; joined pieces are not searched again. With prompt "ab", "aabb"
    // matches at 1, keeps "a", goes on at 3 and keeps "b", giving "ab".
    size_t at = text.find(prompt, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    pos = at + prompt.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace qm
