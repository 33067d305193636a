/*
 * Builds the tag menu as plain data and turns the chosen number back into a tag. Building hands
 * out consecutive ids, first to the recent tags and then to the groups, and files the tag, label
 * and group under each id; the choice is looked up in that same model, so it must be the one that
 * was shown.
 */
#include "capture/print/tagmenu.h"


namespace qm {

// Windows menus take a single & as the mark of an access key, so "R&D" is written "R&&D" to show
// as typed.
std::string menuText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    out.push_back(c);
    if (c == '&') out.push_back('&');
  }
  return out;
}

namespace {

menuEntry separator() { return {menuEntry::kind::separator, 0, "", false, {}}; }

// The last group holding the tag: a recent id shared by several groups shows,
// and is saved with, the last of them.
const printGroup* lastGroupWith(const printConfig& cfg, const std::string& id, const printTag** tag) {
  const printGroup* found = nullptr;
  if (!cfg.groups) return nullptr;
  for (const printGroup& g : *cfg.groups) {
    if (!g.tags) continue;
    for (const printTag& t : *g.tags)
      if (t.id == id) {
        found = &g;
        *tag = &t;
      }
  }
  return found;
}

}  // namespace

tagMenuModel buildTagMenu(const printConfig& cfg) {
  tagMenuModel m;
  auto& e = m.entries;
  e.push_back({menuEntry::kind::item, tagMenuTitleId, "Mandar este print para...", true, {}});
  e.push_back(separator());
  e.push_back({menuEntry::kind::item, tagMenuGeneralId, "Caderno geral (sem tag)", false, {}});

  // Two recent tags take the first two ids and the groups go on from the third. A tag in both
  // places has two ids leading to its tag data.
  int next = tagMenuFirstTagId;
  int shown = 0;
  if (cfg.recent)
    for (const std::string& id : *cfg.recent) {
      if (shown == tagMenuMaxRecent) break;
      const printTag* t = nullptr;
      const printGroup* g = lastGroupWith(cfg, id, &t);
      // A recent id that no group holds any more is skipped without using up a digit or an id.
      if (!g) continue;
      // Added with the first recent tag that is found, so a list with none leaves no doubled
      // separator.
      if (shown == 0) e.push_back(separator());
      ++shown;
      e.push_back({menuEntry::kind::item, next,
                   "&" + std::to_string(shown) + "   " + menuText(g->name) + "  >  " + menuText(t->label), false, {}});
      m.tags[next++] = {t->id, t->label, g->name};
    }

  e.push_back(separator());
  if (cfg.groups)
    for (const printGroup& g : *cfg.groups) {
      // A group without tags gets no submenu, as it would open empty.
      if (!g.tags || g.tags->empty()) continue;
      menuEntry sub{menuEntry::kind::submenu, 0, menuText(g.name), false, {}};
      for (const printTag& t : *g.tags) {
        sub.children.push_back({menuEntry::kind::item, next, menuText(t.label), false, {}});
        m.tags[next++] = {t.id, t.label, g.name};
      }
      e.push_back(std::move(sub));
    }
  e.push_back(separator());
  e.push_back({menuEntry::kind::item, tagMenuCancelId, "Cancelar (não salvar)", false, {}});
  return m;
}

tagMenuResult tagMenuChoice(const tagMenuModel& m, int chosen) {
  if (chosen == tagMenuCancelId) return {false, "", "", ""};
  // The general entry is not in the map, so it takes the default result, as does a number the menu
  // never gave out.
  auto it = m.tags.find(chosen);
  if (it == m.tags.end()) return {};
  return {true, it->second.tag, it->second.label, it->second.group};
}

}  // namespace qm
