/*
 * Carries one print from pixels to a queued record: the shared one-shot states are read first, a
 * plan is made from them, the PNG is written, and the record then goes either to the card or to
 * the queue. The drawing deadline and the direct flag are atomics shared by all saves.
 */
#include "capture/print/saveprint.h"

#include "capture/print/savedecision.h"
#include "common/clock.h"
#include "common/log.h"

namespace qm {

std::atomic<std::int64_t>& drawUntil() {
  static std::atomic<std::int64_t> v{0};
  return v;
}

std::atomic<std::int32_t>& directPrint() {
  static std::atomic<std::int32_t> v{0};
  return v;
}

void armDraw() { drawUntil() = unixMillis() + kDrawWindowMs; }

bool drawArmed() { return drawUntil().load() > unixMillis(); }

std::string savedNotice(const printTagPick& t) {
  if (t.tag.empty()) return "Caderno geral";
  return t.group + " › " + t.label;
}

printRec printRecord(const capImg& img, const printTagPick& t, const std::string& rel, std::int64_t unixMs) {
  printRec r;
  r.id = printId("pr", unixMs, random1000());
  r.file = rel;
  r.tag = t.tag;
  r.label = t.label;
  r.group = t.group;
  r.ts = unixMs;
  r.w = img.W;
  r.h = img.H;
  r.title = img.Title;
  r.proc = img.Proc;
  r.mode = img.Mode;
  r.wins = img.Titles;
  return r;
}

void savePrint(const capImg& img, const printTagPick& t, const printConfig& cfg, const saveDeps& deps) {
  std::int64_t now = unixMillis();
  LocalTime local = localNow();
  // Reading and clearing in one step lets just one of several concurrent saves count as the direct
  // print.
  bool direct = directPrint().exchange(0) != 0;
  bool armed = drawArmed();
  bool cardReady = deps.cardReady && deps.toCard && deps.cardReady();
  // One answer fills both the engine and the environment input.
  savePlan plan = planSave({direct, armed, cfg.snipCard, cardReady, cardReady, cfg.clipboard});
  // The card path uses up the deadline before the PNG is written; the other path does so only
  // after a successful write, so a failed one leaves drawing armed.
  if (plan.clearDraw && plan.card) drawUntil() = 0;

  if (!deps.writePNG) {
    logln("print save:", "gravação de PNG indisponível");
    return;
  }
  Result<pngFile> png = deps.writePNG(img, local);
  if (!png) return;  // the writer has logged why
  if (plan.clipboard && deps.toClipboard) deps.toClipboard(img);
  if (cfg.copyPrints && !cfg.copyDir.empty() && deps.toPC) deps.toPC(png->full, cfg.copyDir);
  printRec rec = printRecord(img, t, png->rel, now);
  // toCard queues the record itself, so going on would queue it twice.
  if (plan.card) {
    deps.toCard(rec);
    return;
  }
  if (plan.clearDraw) {
    drawUntil() = 0;
    rec.draw = true;
  }
  if (deps.queue) (void)deps.queue(rec);  // a failed append is logged by the queue
  logln("print salvo", rec.file, rec.tag);
  if (cfg.notify && deps.trayShown && deps.trayShown() && deps.balloon) deps.balloon("Print salvo", savedNotice(t));
}

}  // namespace qm
