/*
 * Checks the menu that asks where a print goes: its entries as built from the tag groups and
 * recent tags in the configuration, and what a chosen id means. Entries are flattened to text so
 * that a whole menu, submenus included, is compared at once. buildTagMenu hands out the ids and
 * tagMenuChoice looks them up in that same menu, so an id means something only together with the
 * menu it came from.
 */
#include "capture/print/tagmenu.h"

#include <gtest/gtest.h>

#include "tests/capture/print/printconfigutil.h"

namespace qm {
namespace {

using test::withJson;

// One line per entry: "-" separator, "id:text" item ("!" when disabled),
// "[text]" submenu followed by its items indented.
std::string layout(const std::vector<menuEntry>& es, const std::string& indent = "") {
  std::string s;
  for (const menuEntry& e : es) {
    switch (e.k) {
      case menuEntry::kind::separator:
        s += indent + "-\n";
        break;
      case menuEntry::kind::item:
        s += indent + std::to_string(e.id) + (e.disabled ? "!" : ":") + e.text + "\n";
        break;
      case menuEntry::kind::submenu:
        // Children go through the same function with two more spaces of indent, so nesting shows
        // in the text.
        s += indent + "[" + e.text + "]\n" + layout(e.children, indent + "  ");
        break;
    }
  }
  return s;
}

// Covers the awkward cases together: an empty group, ampersands in a label and in a group name,
// and the id h1 used in two groups with different labels.
const char* kGroups = R"("groups":[
  {"name":"Mãos","tags":[{"id":"h1","label":"3-bet"},{"id":"h2","label":"C&R"}]},
  {"name":"Vazio","tags":[]},
  {"name":"A&B","tags":[{"id":"x","label":"Blefe"},{"id":"h1","label":"3-bet de novo"}]}])";

TEST(TagMenu, LayoutIdsAndAmpersands) {
  struct Case {
    const char* name;
    std::string json;
    const char* want;
  };
  // Tag ids start at 1002, after the general entry, and recent entries take theirs first. In the
  // last row h2 and h1 get 1002 and 1003, so the submenus run from 1004 to 1007. An ampersand in a
  // text is doubled, since a single one marks the shortcut key in a Windows menu.
  const Case cases[] = {
      {"no groups: title, general, cancel", "{}",
       "1!Mandar este print para...\n-\n1001:Caderno geral (sem tag)\n-\n-\n2:Cancelar (não salvar)\n"},
      {"groups without recent; an empty group has no submenu", std::string("{") + kGroups + "}",
       "1!Mandar este print para...\n-\n1001:Caderno geral (sem tag)\n-\n"
       "[Mãos]\n  1002:3-bet\n  1003:C&&R\n[A&&B]\n  1004:Blefe\n  1005:3-bet de novo\n"
       "-\n2:Cancelar (não salvar)\n"},
      {"recent: unknown ids skipped, numbered in order, shared id shows its last group, ids go on after them",
       std::string("{") + kGroups + R"(,"recent":["zz","h2","h1","nope"]})",
       "1!Mandar este print para...\n-\n1001:Caderno geral (sem tag)\n-\n"
       "1002:&1   Mãos  >  C&&R\n1003:&2   A&&B  >  3-bet de novo\n-\n"
       "[Mãos]\n  1004:3-bet\n  1005:C&&R\n[A&&B]\n  1006:Blefe\n  1007:3-bet de novo\n"
       "-\n2:Cancelar (não salvar)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(layout(buildTagMenu(withJson(c.json)).entries), c.want) << c.name;
}

TEST(TagMenu, AtMostSixRecentOfEightWithFiveKnown) {
  std::string tags, recent;
  for (int i = 1; i <= 8; ++i) {
    // Tags stop at 7 while the recent list goes on to t8, which leaves one recent id that names no
    // tag.
    if (i <= 7) tags += std::string(tags.empty() ? "" : ",") + R"({"id":"t)" + std::to_string(i) + R"(","label":"L)" +
                        std::to_string(i) + "\"}";
    recent += std::string(recent.empty() ? "" : ",") + "\"t" + std::to_string(i) + "\"";
  }
  // Eight recent ids, seven of them known: six are shown.
  auto m = buildTagMenu(withJson(R"({"groups":[{"name":"G","tags":[)" + tags + R"(]}],"recent":[)" + recent + "]}"));
  int numbered = 0;
  for (const menuEntry& e : m.entries)
    if (e.text.starts_with("&")) ++numbered;
  EXPECT_EQ(numbered, 6);
  // Title, separator, general entry and separator fill positions 0 to 3, so the six recent entries
  // sit at 4 to 9.
  EXPECT_EQ(m.entries[9].text, "&6   G  >  L6");

  // Eight recent ids of which only five name tags: 1 to 5.
  auto five = buildTagMenu(withJson(
      R"({"groups":[{"name":"G","tags":[{"id":"a","label":"A"},{"id":"b","label":"B"},{"id":"c","label":"C"},{"id":"d","label":"D"},{"id":"e","label":"E"}]}],
          "recent":["a","x1","b","c","x2","d","x3","e"]})"));
  std::string texts;
  for (const menuEntry& e : five.entries)
    if (e.text.starts_with("&")) texts += e.text + "|";
  // Unknown ids use up no number: "c" follows "x1" in the list and is still the third entry.
  EXPECT_EQ(texts, "&1   G  >  A|&2   G  >  B|&3   G  >  C|&4   G  >  D|&5   G  >  E|");
}

TEST(TagMenu, ChoiceMeansProceedWithTheTagOrStop) {
  // With one recent tag, 1002 is the recent entry, 1003 the first submenu item and 1004 the
  // second, h2.
  auto m = buildTagMenu(withJson(std::string("{") + kGroups + R"(,"recent":["h1"]})"));
  struct Case {
    int chosen;
    bool proceed;
    const char* tag;
    const char* label;
    const char* group;
  };
  const Case cases[] = {
      {0, true, "", "", ""},                        // closed with Esc or a click outside
      {tagMenuGeneralId, true, "", "", ""},         // the general notebook
      {tagMenuCancelId, false, "", "", ""},         // do not save
      {1002, true, "h1", "3-bet de novo", "A&B"},   // recent, saved with the last group holding it, raw texts
      {1004, true, "h2", "C&R", "Mãos"},            // submenu item
      {tagMenuTitleId, true, "", "", ""},
  };
  // Cancel is the one choice here that stops the save; closing the menu goes on without a tag.
  // Label and group come back as configured, "A&B" and not the doubled form shown in the menu.
  for (const Case& c : cases) {
    tagMenuResult r = tagMenuChoice(m, c.chosen);
    EXPECT_EQ(r.proceed, c.proceed) << c.chosen;
    EXPECT_EQ(r.tag, c.tag) << c.chosen;
    EXPECT_EQ(r.label, c.label) << c.chosen;
    EXPECT_EQ(r.group, c.group) << c.chosen;
  }
}

}  // namespace
}  // namespace qm
