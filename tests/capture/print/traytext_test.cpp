/*
 * Runs fitField over a table of UTF-8 inputs and checks the UTF-16 text that is left for a field
 * of the given size.
 */
#include <gtest/gtest.h>

#include "capture/print/tray.h"

namespace qm {
namespace {

TEST(TrayText, FieldsAreCutToFitWithTheirNul) {
  struct Case {
    std::string in;
    // Counted in UTF-16 units including the nul, so the title holds 63: 61 letters plus a
    // surrogate pair just fit, 62 plus a pair do not.
    size_t field;
    std::u16string out;
  } cases[] = {
      {std::string(70, 't'), kTitleField, std::u16string(63, u't')},
      {std::string(300, 'x'), kInfoField, std::u16string(255, u'x')},
      {"Print salvo", kTitleField, u"Print salvo"},
      {std::string(63, 'a'), kTitleField, std::u16string(63, u'a')},
      // A pair that would be cut in half is left out whole.
      {std::string(62, 'a') + "\xf0\x9f\x82\xa1", kTitleField, std::u16string(62, u'a')},
      {std::string(61, 'a') + "\xf0\x9f\x82\xa1", kTitleField, std::u16string(61, u'a') + u"\U0001F0A1"},
      {kTrayTip, kTipField, u"Quillmark — Print ativo"},
  };
  // EXPECT lets the remaining cases run after a mismatch; the input names the failing one.
  for (const Case& c : cases) EXPECT_EQ(fitField(c.in, c.field), c.out) << c.in;
}

}  // namespace
}  // namespace qm
