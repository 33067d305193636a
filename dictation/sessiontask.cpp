// The tasks of a dictation session: the session task that reads the source
// and cuts utterances, the warm-up, the transcriber and the live drafts.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "common/thread.h"
#include "dictation/cleanup.h"
#include "dictation/mic.h"
#include "dictation/params.h"
#include "dictation/prompts.h"
#include "dictation/session.h"
#include "dictation/task.h"
#include "dictation/vad.h"
#include "dictation/vozlog.h"
#include "dictation/vozpool.h"

namespace qm {

namespace {

using namespace std::chrono_literals;

// One utterance waiting for the transcriber.
struct frase {
  std::vector<float> pcm;
  int64_t u = 0;
};

// The segment queue: at most 16 waiting, one consumer.
class vozFila {
 public:
  bool tryPush(frase&& f) {
    {
      std::lock_guard lk(mu);
      if (closed || q.size() >= 16) return false;
      q.push_back(std::move(f));
    }
    cv.notify_one();
    return true;
  }
  // The next utterance; false once the queue is closed and empty.
  bool pop(frase& f) {
    std::unique_lock lk(mu);
    cv.wait(lk, [this] { return closed || !q.empty(); });
    if (q.empty()) return false;
    f = std::move(q.front());
    q.pop_front();
    return true;
  }
  void close() {
    {
      std::lock_guard lk(mu);
      closed = true;
    }
    cv.notify_all();
  }

 private:
  std::mutex mu;  // q and closed
  std::condition_variable cv;
  std::deque<frase> q;
  bool closed = false;
};

// What the session's tasks share; each holds a reference, so a task may
// outlive a session that gave up waiting for it.
struct vozShared {
  uint64_t g = 0;
  std::string model, lang;
  std::string prompt;
  vozPool* pool = nullptr;
  vozFila fila;
  std::promise<void> done;
  std::future<std::string> warm;
  std::atomic<int> draftInFlight{0};
};

std::string what(const std::exception& e) { return e.what(); }

// An unexpected failure in one of the session's tasks.
void vozPane(uint64_t g, const std::string& failure) {
  vozLog("voz: pane", failure);
  vozSet(g, [&](vozStateRec& s) {
    s.state = "error";
    s.err = "falha interna: " + failure;
    s.run = false;
  });
}

void vozErro(uint64_t g, const std::string& err) {
  vozLog("voz:", err);
  vozSet(g, [&](vozStateRec& s) {
    s.state = "error";
    s.err = err;
    s.run = false;
  });
}

void drain(vozShared& sh) {
  frase f;
  while (sh.fila.pop(f)) vozSet(sh.g, [](vozStateRec& s) { --s.queued; });
}

void transcribeQueue(vozShared& sh, bool& inBusy) {
  std::string werr = sh.warm.get();
  if (!werr.empty()) {
    vozErro(sh.g, werr);
    drain(sh);
    return;
  }
  vozSet(sh.g, [](vozStateRec& s) {
    if (s.state == "starting") s.state = "on";
  });
  frase f;
  while (sh.fila.pop(f)) {
    vozSet(sh.g, [](vozStateRec& s) {
      --s.queued;
      ++s.busy;
    });
    inBusy = true;
    std::string text, err;
    bool ok = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto p = sh.pool->get(sh.model);
      if (!p) {
        err = p.error();
        break;
      }
      auto t = (*p)->transcribe(f.pcm, sh.lang, sh.prompt, false);
      if (t) {
        text = std::move(*t);
        ok = true;
        break;
      }
      err = t.error();
      vozLog("voz: motor caiu, religando:", err);
      sh.pool->drop(*p);
    }
    std::string line = ok ? vozLimpa(vozSemPrompt(text, sh.prompt)) : std::string();
    int64_t u = f.u;
    vozSet(sh.g, [&](vozStateRec& s) {
      --s.busy;
      if (!line.empty()) s.lines.push_back(std::move(line));
      if (u > s.doneUtt) s.doneUtt = u;
      if (s.doneUtt >= s.pu) s.partial.clear();
    });
    inBusy = false;
    if (!ok) vozErro(sh.g, err);
  }
}

// The transcriber task: the only consumer of the queue. It signals done
// whatever happens, so the session never waits out its full limit for it.
void transcriber(std::shared_ptr<vozShared> sh) {
  bool inBusy = false;
  bool failed = false;
  try {
    transcribeQueue(*sh, inBusy);
  } catch (const std::exception& e) {
    vozPane(sh->g, what(e));
    failed = true;
  } catch (...) {
    vozPane(sh->g, "desconhecida");
    failed = true;
  }
  if (failed) {
    try {
      if (inBusy) vozSet(sh->g, [](vozStateRec& s) { --s.busy; });
      drain(*sh);
    } catch (...) {
    }
  }
  sh->done.set_value();
}

// The session task's own state, besides the detector and the source.
struct vozLocal {
  vozClock::time_point start;
  bool muteGiven = false;
  bool drafted = false;
  vozClock::time_point lastDraft;
  int drafts = 0;
};

void draftTask(std::shared_ptr<vozShared> sh, std::shared_ptr<vozProc> p, std::vector<float> pcm, int64_t u) {
  try {
    auto t = p->transcribe(pcm, sh->lang, sh->prompt, true);
    if (t) {
      std::string d = vozLimpa(vozSemPrompt(*t, sh->prompt));
      vozSet(sh->g, [&](vozStateRec& s) {
        if (s.doneUtt < u && !d.empty()) {
          s.partial = d;
          s.pu = u;
        }
      });
    } else {
      sh->pool->drop(p);
    }
  } catch (const std::exception& e) {
    vozPane(sh->g, what(e));
  } catch (...) {
    vozPane(sh->g, "desconhecida");
  }
  sh->draftInFlight.store(0);
}

void tryDraft(const std::shared_ptr<vozShared>& sh, vozLocal& loc, const vozVAD& vad) {
  vozClock::time_point now = vozNow();
  if (!vozDrafts.load() || sh->draftInFlight.load() != 0) return;
  if (loc.drafted && now - loc.lastDraft < 650ms) return;
  if (vad.seg.size() < 11200) return;
  int64_t u = vad.Utt;
  bool idle = false;
  vozSet(sh->g, [&](vozStateRec& s) { idle = s.queued == 0 && s.busy == 0 && s.state == "on"; });
  if (!idle) return;
  // Never wait for the pool: it is held across a whole start or end of a
  // worker, and the source holds only a second of audio.
  std::optional<std::shared_ptr<vozProc>> cur = sh->pool->tryCurrent();
  if (!cur || !*cur || (*cur)->model() != sh->model || (*cur)->broken()) return;
  sh->draftInFlight.store(1);
  loc.drafted = true;
  loc.lastDraft = now;
  ++loc.drafts;
  size_t n = std::min<size_t>(vad.seg.size(), vozVAD::maxSegment);
  std::vector<float> pcm(vad.seg.end() - static_cast<std::ptrdiff_t>(n), vad.seg.end());
  try {
    startDetached([sh, p = *cur, pcm = std::move(pcm), u]() mutable { draftTask(sh, p, std::move(pcm), u); });
  } catch (...) {
    sh->draftInFlight.store(0);
    throw;
  }
}

// Ends the queue and the source however the session leaves.
struct vozEnd {
  vozShared& sh;
  std::unique_ptr<vozFonte>* src = nullptr;
  ~vozEnd() {
    if (src && *src) (*src)->Close();
    sh.fila.close();
  }
};

void runSession(const std::shared_ptr<vozShared>& sh, int64_t pausaMs, int& drafts) {
  const uint64_t g = sh->g;
  std::unique_ptr<vozFonte> src;  // declared before end, which closes it
  vozEnd end{*sh, &src};
  sh->warm = vozTask<std::string>(
      [sh]() -> std::string {
        try {
          auto p = sh->pool->get(sh->model);
          return p ? std::string() : p.error();
        } catch (const std::exception& e) {
          vozPane(sh->g, what(e));
          return "falha interna: " + what(e);
        }
      },
      std::string("falha interna: desconhecida"));

  auto opened = vozAbrirFonte();
  if (!opened) {
    vozErro(g, opened.error());
    // The warm-up still loads the worker for the next start; nothing waits for it.
    return;
  }
  src = std::move(*opened);
  startDetached([sh] { transcriber(sh); });
  std::future<void> done = sh->done.get_future();

  vozVAD vad;
  vad.pausaFrames = vozPausaFrames(pausaMs);
  vad.floor = -60;
  vad.OnSeg = [&](std::vector<float>&& pcm) {
    vozSet(g, [](vozStateRec& s) { ++s.queued; });
    if (!sh->fila.tryPush(frase{std::move(pcm), vad.Utt})) {
      vozSet(g, [](vozStateRec& s) {
        --s.queued;
        s.warn = vozWarnPulou;
      });
    }
  };
  vozLocal loc;
  loc.start = vozNow();
  const auto pass = vozSessionSetup().pass;
  while (vozAlive(g)) {
    vozFonte::leitura r = src->Read();
    vad.Push(r.samples);
    if (!r.err.empty()) {
      vozErro(g, r.err);
      break;
    }
    vozSet(g, [&](vozStateRec& s) {
      s.level = vad.Level;
      s.talking = vad.speaking;
    });
    if (vad.speaking) tryDraft(sh, loc, vad);
    if (!loc.muteGiven && vozNow() - loc.start > 4s && vad.Peak < 1.0 / 32768) {
      vozSet(g, [](vozStateRec& s) { s.warn = vozWarnMudo; });
      loc.muteGiven = true;
    }
    std::this_thread::sleep_for(pass);
  }
  vad.Push(src->Read().samples);
  vad.close();
  src->Close();
  sh->fila.close();
  drafts = loc.drafts;
  done.wait_for(60s);
}

}  // namespace

void vozSession(uint64_t g, std::string modelPath, std::string language, int64_t pausaMs) {
  int drafts = 0;
  try {
    auto sh = std::make_shared<vozShared>();
    sh->g = g;
    sh->model = std::move(modelPath);
    sh->lang = std::move(language);
    sh->prompt = std::string(vozPrompt(sh->lang));
    vozPool* pool = vozSessionSetup().pool;
    sh->pool = pool ? pool : &vozThePool();
    runSession(sh, pausaMs, drafts);
  } catch (const std::exception& e) {
    vozPane(g, what(e));
  } catch (...) {
    vozPane(g, "desconhecida");
  }
  vozSet(g, [](vozStateRec& s) {
    if (s.state != "error") s.state = "off";
    s.run = false;
    s.level = 0;
    s.talking = false;
  });
  vozLog("voz: ditado terminou,", drafts, "rascunhos ao vivo");
}

}  // namespace qm
