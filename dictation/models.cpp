/*
 * Keeps the catalogue of speech models and fetches one at a time in the background. baixar claims
 * the download slot and starts downloadTask, which loads into a ".part" file, checks its digest
 * and only then moves it to the name that tem looks for. Progress and errors travel through a
 * shared State under its mutex; dl copies that state, and waitIdle sleeps on its condition
 * variable.
 */
#include "dictation/models.h"

#include <exception>
#include <thread>

#include "common/appstate.h"
#include "common/fs.h"
#include "common/thread.h"
#include "dictation/vozlog.h"
#include "server/download.h"

#ifndef QM_VOZ_MODEL_BASE
#error "QM_VOZ_MODEL_BASE: the model repository's address is a build setting"
#endif
#ifndef QM_VOZ_SHA_RAPIDO
#define QM_VOZ_SHA_RAPIDO ""
#endif
#ifndef QM_VOZ_SHA_PRECISO
#define QM_VOZ_SHA_PRECISO ""
#endif

namespace qm {

// Kept whole in the program's data, so that `strings` on a build shows the
// services it reaches (a literal used only to build a std::string is folded
// into instructions).
[[gnu::used]] static const char kUrlRapido[] = QM_VOZ_MODEL_BASE "/ggml-base-q5_1.bin";
[[gnu::used]] static const char kUrlPreciso[] = QM_VOZ_MODEL_BASE "/ggml-small-q5_1.bin";
[[gnu::used]] static const char kShaRapido[] = QM_VOZ_SHA_RAPIDO;
[[gnu::used]] static const char kShaPreciso[] = QM_VOZ_SHA_PRECISO;

const std::vector<vozModelo>& vozModelos() {
  static const std::vector<vozModelo> cat = {
      {"rapido", "Rápido", "ggml-base-q5_1.bin", kUrlRapido, kShaRapido, 60},
      {"preciso", "Preciso", "ggml-small-q5_1.bin", kUrlPreciso, kShaPreciso, 190},
  };
  return cat;
}

// 11 logical processors give "rapido", 12 give "preciso".
std::string vozPadrao(unsigned logical) { return logical < 12 ? "rapido" : "preciso"; }

vozModels::vozModels(std::string dir, std::vector<vozModelo> catalogue, std::chrono::milliseconds pause)
    : dir_(std::move(dir)), cat_(std::move(catalogue)), pause_(pause), st_(std::make_shared<State>()) {}

// The pointer refers into cat_, so it is valid only as long as this object.
const vozModelo* vozModels::find(const std::string& id) const {
  for (const auto& m : cat_)
    if (m.ID == id) return &m;
  return nullptr;
}

std::string vozModels::path(const vozModelo& m) const { return fs::join(dir_, m.Arquivo); }

bool vozModels::tem(const vozModelo& m) const {
  auto st = fs::stat(path(m));
  // MB times 800000 is 80 % of the size in bytes: a 60 MB model needs more than 48,000,000. This
  // tests size alone; the digest is checked at download time.
  return st && !st->dir && st->size > static_cast<std::uint64_t>(m.MB) * 800000u;
}

vozDL vozModels::dl() const {
  std::lock_guard lk(st_->mu);
  return st_->dl;
}

bool vozModels::waitIdle(std::chrono::milliseconds limit) const {
  std::unique_lock lk(st_->mu);
  return st_->done.wait_for(lk, limit, [this] { return !st_->dl.running; });
}

void vozModels::baixar(const vozModelo& m) {
  {
    std::lock_guard lk(st_->mu);
    // Test and claim happen under one lock, so two simultaneous calls cannot both start a task.
    // The new state also clears the previous percentage and error.
    if (st_->dl.running) return;
    st_->dl = vozDL{true, m.ID, 0, ""};
  }
  // The task gets copies and a share of State, nothing that points to this object, so it can
  // outlive the vozModels that started it.
  startDetached([st = st_, m, p = path(m), dir = dir_, pause = pause_] { downloadTask(st, m, p, dir, pause); });
}

void vozModels::downloadTask(std::shared_ptr<State> st, vozModelo m, std::string path, std::string dir,
                             std::chrono::milliseconds pause) {
  std::string part = path + ".part";
  std::string err;
  try {
    (void)fs::makeDirs(dir);  // a failure shows in the attempts
    auto progress = [&st](double f) {
      std::lock_guard lk(st->mu);
      // Truncates: 0.349 shows as 34.
      st->dl.pct = static_cast<int>(f * 100);
    };
    Status got = fail("");
    for (int attempt = 0; attempt < 3; ++attempt) {
      got = downloadFile(m.URL, part, progress);
      if (got) break;
      vozLog("voz: download", m.ID, got.error());
      std::this_thread::sleep_for(pause);  // the product's pause between attempts
    }
    if (!got) {
      err = "não consegui baixar (" + got.error() + ")";
    } else {
      auto digest = sha256File(part);
      // An unreadable file or a catalogue entry without a digest is refused just like a mismatch.
      if (!digest || m.SHA.empty() || *digest != m.SHA) {
        err = "o arquivo baixado não confere com o oficial — descartado por segurança";
      } else if (auto moved = fs::moveReplace(part, path); !moved) {
        err = moved.error();
      }
    }
  } catch (const std::exception& e) {
    vozLog("voz: pane", e.what());
    err = std::string("falha interna: ") + e.what();
  } catch (...) {
    vozLog("voz: pane", "desconhecida");
    err = "falha interna";
  }
  // Removed while running is still true, so a new download cannot begin writing the same part file
  // in the meantime. After a successful move there is nothing left to remove.
  if (fs::exists(part)) (void)fs::remove(part);
  {
    std::lock_guard lk(st->mu);
    st->dl.running = false;
    if (err.empty())
      st->dl.pct = 100;
    else
      st->dl.err = err;
  }
  // Sent after the lock is released and on failure as well, so waitIdle wakes however the download
  // ended.
  st->done.notify_all();
  if (err.empty()) vozLog("voz: modelo", m.ID, "baixado");
}

vozModels& vozTheModels() {
  // Built on first use, so app().dataDir must be set by then; a later change has no effect. The
  // object is never destroyed.
  static vozModels* models = new vozModels(fs::join(app().dataDir, "voz"), vozModelos());
  return *models;
}

}  // namespace qm
