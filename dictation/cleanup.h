#pragma once
// Clean-up of the speech worker's text for one utterance, and the language
// codes a dictation session knows.
#include <string>
#include <string_view>

namespace qm {

// The worker's text without sound annotations, music notes, subtitle credits
// and framing dashes; empty when nothing but white space, punctuation and
// symbols is left.
std::string vozLimpa(std::string_view text);

// One of "de", "en", "es", "fr", "it", "pt", "ru" for the language the page
// asks for (the first two letters, case and surrounding blanks ignored);
// "pt" for anything else.
std::string vozIdioma(std::string_view code);

}  // namespace qm
