#include "dictation/cleanup.h"

#include <gtest/gtest.h>

#include "dictation/prompts.h"

namespace qm {
namespace {

TEST(VozLimpa, Table) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      // Sound annotations.
      {"[Música]", ""},
      {"♪♪♪", ""},
      {"♪ ♪", ""},
      {"(risos) Apostei no river.", "Apostei no river."},
      {"(MÚSICA ALTA) Boa mão", "Boa mão"},  // Ú folds to ú
      {"Ele deu call (aplausos) no turn", "Ele deu call no turn"},
      {"(Silêncio)", ""},
      {"(inaudível) três barris", "três barris"},
      {"(sem anotação) texto", "(sem anotação) texto"},
      {"Deu fold (3-bet) pré-flop", "Deu fold (3-bet) pré-flop"},
      {"*tosse* Ele deu call", "Ele deu call"},
      {"[ Aplausos ] [BLANK_AUDIO]", ""},
      // Credit lines take the rest of their line.
      {"Obrigado por assistir!", ""},
      {"Obrigada por assistir.", ""},
      {"Ele deu fold. Obrigado por assistir!", "Ele deu fold."},
      {"OBRIGADO POR ASSISTIR", ""},
      {"Legendas pela comunidade Amara.org", ""},
      {"LEGENDA POR Fulano", ""},
      {"Transcrição automática do YouTube", ""},
      {"transcricao por voluntarios", ""},
      {"Inscreva-se no canal e ative o sininho", ""},
      {"Subtitles by the community", ""},
      {"Thanks for watching!", ""},
      {"Untertitel im Auftrag des ZDF", ""},
      {"Flop seco.\nthanks for watching e mais\nTurn blank.", "Flop seco. Turn blank."},
      // Only a line feed ends a line: a carriage return is part of the credit's line.
      {"Flop.\rthanks for watching\rTurn", "Flop."},
      // Dashes and white space at the ends; punctuation only.
      {"— Apostei três barris —", "Apostei três barris"},
      {"- - texto -–", "texto"},
      {"  muitas   linhas\n\tjuntas  ", "muitas linhas juntas"},
      {"\u00a0Texto\u3000", "Texto"},
      {"...", ""},
      {"?!", ""},
      {"¿? ¡!", ""},
      {"€ ★ ♫ …", ""},
      {"", ""},
      {"  \n ", ""},
      {"A-B", "A-B"},
      // The vertical tab is not white space for the patterns (only at the ends).
      {"Flop\v\vTurn", "Flop\v\vTurn"},
      {"\vFlop\v", "Flop"},
  };
  for (const auto& c : cases) EXPECT_EQ(vozLimpa(c.in), c.out) << "in: " << c.in;
}

// The subtitle community's domain on its own, anywhere in the text.
TEST(VozLimpa, SubtitleCommunityDomain) {
  EXPECT_EQ(vozLimpa("Boa mão. amara.org"), "Boa mão.");
  EXPECT_EQ(vozLimpa("AMARA.ORG"), "");
  EXPECT_EQ(vozLimpa("amara.org depois"), "depois");
  EXPECT_EQ(vozLimpa("amaraXorg"), "amaraXorg");  // the dot is a dot
}

// Whisper may cut a character in two: bytes that are not UTF-8 stay as they
// are and never stop the clean-up.
TEST(VozLimpa, InvalidUtf8IsKept) {
  EXPECT_EQ(vozLimpa("\xff[Música] ok "), "\xff ok");
  EXPECT_EQ(vozLimpa("fl\xc3op ♪"), "fl\xc3op");
}

TEST(VozIdioma, Table) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"pt-BR", "pt"}, {"fr-CA", "fr"}, {" EN ", "en"},   {"english", "en"}, {"Deutsch", "de"},
      {"ru", "ru"},    {"es_419", "es"}, {"it", "it"},    {"\tDE\n", "de"},  {"zh", "pt"},
      {"e", "pt"},     {"", "pt"},       {"   ", "pt"},   {"xx-de", "pt"},   {"pt", "pt"},
  };
  for (const auto& c : cases) EXPECT_EQ(vozIdioma(c.in), c.out) << "in: " << c.in;
}

TEST(VozPrompt, LengthsAndLanguagesWithout) {
  struct {
    const char* lang;
    size_t bytes;
  } cases[] = {{"de", 76}, {"en", 86}, {"es", 85}, {"pt", 98}, {"ru", 119}, {"fr", 0}, {"it", 0}, {"xx", 0}};
  for (auto c : cases) EXPECT_EQ(vozPrompt(c.lang).size(), c.bytes) << c.lang;
  EXPECT_TRUE(vozPrompt("pt").starts_with("Anotações de estudo de poker"));
}

TEST(VozPrompt, RemovedFromWorkerText) {
  for (const char* lang : {"de", "en", "es", "pt", "ru"}) {
    std::string p(vozPrompt(lang));
    std::string text = p + " Apostei no flop." + p + " " + p;
    EXPECT_EQ(vozSemPrompt(text, p), " Apostei no flop. ") << lang;
    EXPECT_EQ(vozLimpa(vozSemPrompt(text, p)), "Apostei no flop.") << lang;
  }
  // No prompt: nothing is removed.
  EXPECT_EQ(vozSemPrompt("Il a payé.", vozPrompt("fr")), "Il a payé.");
  EXPECT_EQ(vozSemPrompt("", vozPrompt("it")), "");
  // Part of the prompt alone stays.
  EXPECT_EQ(vozSemPrompt("c-bet, 3-bet, flop", vozPrompt("pt")), "c-bet, 3-bet, flop");
}

}  // namespace
}  // namespace qm
