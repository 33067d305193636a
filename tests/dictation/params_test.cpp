/*
 * Checks how optional text parameters become usable numbers and flags, and how a level is rounded.
 * Each test runs a table of inputs through plain functions that share no state, so rows can be
 * added in any order. Absent and malformed text gets a default instead of an error.
 */
#include "dictation/params.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// A frame is 20 ms, rounded down: 810 / 20 gives 40. The count is held between 15 and INT32_MAX,
// so -5 keeps its value in ms yet gives 15 frames, while "0" turns into the default 800.
TEST(VozParams, Pausa) {
  struct {
    std::optional<std::string> in;
    int64_t ms;
    int frames;
  } cases[] = {
      {"100", 100, 15},
      {"-5", -5, 15},
      {"abc", 800, 40},
      {"0", 800, 40},
      {std::nullopt, 800, 40},
      {"", 800, 40},
      {"1000", 1000, 50},
      {"810", 810, 40},
      {"99999999999999999999", 800, 40},  // beyond 64 bits: not a number
      {"9223372036854775807", INT64_MAX, INT32_MAX},
      {"12ms", 800, 40},
      {" 500", 800, 40},
      {"+500", 500, 25},
      {"1e3", 800, 40},
  };
  for (const auto& c : cases) {
    int64_t ms = vozPausa(c.in);
    EXPECT_EQ(ms, c.ms) << c.in.value_or("(absent)");
    EXPECT_EQ(vozPausaFrames(ms), c.frames) << c.in.value_or("(absent)");
  }
}

TEST(VozParams, AoVivo) {
  EXPECT_FALSE(vozAoVivo("0"));
  for (std::optional<std::string> v : {std::optional<std::string>{}, std::optional<std::string>{"false"},
                                       std::optional<std::string>{""}, std::optional<std::string>{"1"},
                                       std::optional<std::string>{"00"}, std::optional<std::string>{" 0"}})
    EXPECT_TRUE(vozAoVivo(v)) << v.value_or("(absent)");
}

TEST(VozParams, Geracao) {
  struct {
    std::optional<std::string> in;
    uint64_t g;
  } cases[] = {{"7", 7},
               {"18446744073709551615", UINT64_MAX},
               {"18446744073709551616", 0},
               {"-1", 0},
               {"abc", 0},
               {"", 0},
               {std::nullopt, 0},
               {"3x", 0}};
  for (const auto& c : cases) EXPECT_EQ(vozGeracao(c.in), c.g) << c.in.value_or("(absent)");
}

TEST(VozParams, NivelRoundsHalvesAwayFromZero) {
  struct {
    double in, out;
  } cases[] = {{0, 0}, {0.125, 0.13}, {0.375, 0.38}, {0.124, 0.12}, {1, 1}, {0.999, 1}, {0.5, 0.5}};
  // 0.125 is exact in binary, a true half; rounding to even would give 0.12.
  for (auto c : cases) EXPECT_DOUBLE_EQ(vozNivel(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qm
