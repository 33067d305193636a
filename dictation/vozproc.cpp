#include "dictation/vozproc.h"

#include <cstring>
#include <future>
#include <vector>

#include "common/appstate.h"
#include "common/fs.h"
#include "common/thread.h"
#include "dictation/cpu.h"
#include "dictation/heldfile.h"
#include "dictation/request.h"
#include "dictation/task.h"
#include "dictation/vozlog.h"
#include "worker/wire.h"

namespace qm {

// A 64 KiB buffered reader on the worker's output. Shared by the worker and
// the reader tasks, any of which may outlive a timed-out call; one task reads
// at a time (after a time-out the worker is broken and gets no more requests).
class vozReader {
 public:
  explicit vozReader(std::shared_ptr<ChildProcess> p) : p_(std::move(p)), buf_(65536) {}
  // Exactly n bytes; false when the output ends first.
  bool readExact(char* dst, size_t n) {
    while (n > 0) {
      if (pos_ == len_) {
        len_ = p_->read(buf_.data(), buf_.size());
        pos_ = 0;
        if (len_ == 0) return false;
      }
      size_t take = std::min(n, len_ - pos_);
      std::memcpy(dst, buf_.data() + pos_, take);
      pos_ += take;
      dst += take;
      n -= take;
    }
    return true;
  }
  bool readInt32(std::int32_t& v) {
    unsigned char b[4];
    if (!readExact(reinterpret_cast<char*>(b), 4)) return false;
    v = static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                  static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
    return true;
  }

 private:
  std::shared_ptr<ChildProcess> p_;
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
};

namespace {

constexpr const char* kStopped = "o motor de voz parou";
constexpr std::int32_t kMaxReply = 1048576;

}  // namespace

Result<std::shared_ptr<vozProc>> vozProc::start(const vozWorker& w, const std::string& model, vozLimits lim) {
  if (!fs::exists(w.exe))
    return fail("o motor de voz não está na pasta do Quillmark (app\\voz). Reinstale a atualização");
  // Held from the digest until the start has returned: the file that runs is
  // the file that was checked.
  auto held = HeldFile::open(w.exe);
  Result<std::string> digest = held ? held->sha256() : fail(held.error());
  if (!digest || w.digest.empty() || *digest != w.digest)
    return fail("o motor de voz (qmvoz.exe) está diferente do original — reinstale o Quillmark");

  if (w.checked) w.checked();

  ProcSpec spec;
  spec.exe = w.exe;
  spec.args = {model};
  spec.dir = w.dir;
  spec.in = ProcStream::pipe;
  spec.out = ProcStream::pipe;
  spec.err = ProcStream::none;
  spec.priority = ProcPriority::belowNormal;
  auto child = startProcess(spec);
  held->close();
  if (!child) return fail("não consegui ligar o motor de voz: " + child.error());

  std::shared_ptr<vozProc> p(new vozProc());
  p->cmd_ = *child;
  p->out_ = std::make_shared<vozReader>(p->cmd_);
  p->model_ = model;
  p->lim_ = lim;
  p->used_ = std::chrono::steady_clock::now();

  auto reader = p->out_;
  auto code = vozTask<Result<std::int32_t>>(
      [reader]() -> Result<std::int32_t> {
        std::int32_t v = 0;
        if (!reader->readInt32(v)) return fail("fim");
        return v;
      },
      fail("pane"));
  if (code.wait_for(lim.start) != std::future_status::ready) {
    p->kill();
    return fail("o motor de voz demorou demais para abrir");
  }
  Result<std::int32_t> c = code.get();
  if (!c) {
    p->kill();
    return fail("o motor de voz fechou ao abrir (antivírus pode ter bloqueado o qmvoz.exe)");
  }
  if (*c == voz::readyOk) {
    vozLog("voz: motor pronto", fs::baseName(w.exe), fs::baseName(model));
    return p;
  }
  p->kill();
  if (*c == voz::readyLoadFailed)
    return fail("o modelo de fala está estragado — apague e baixe de novo em Ajustes do microfone");
  return fail("o motor de voz não abriu o modelo (código " + std::to_string(*c) + ")");
}

vozProc::~vozProc() = default;

Result<std::string> vozProc::transcribe(std::span<const float> samples, std::string_view language,
                                        std::string_view prompt, bool live) {
  std::lock_guard lk(mu);
  // A worker whose reply ran out of time may still be working on it, and that
  // reply's reader still reads its output: nothing more goes to it.
  if (broken()) return fail(kStopped);
  used_ = std::chrono::steady_clock::now();
  auto req = std::make_shared<const std::string>(
      vozRequest(samples, language, prompt, live, vozThreads(logicalProcessors())));

  // The request is written on the task too: a worker that no longer reads
  // would hold the write for good, and the time limit covers it as well.
  auto cmd = cmd_;
  auto reader = out_;
  auto reply = vozTask<Result<std::string>>(
      [cmd, reader, req]() -> Result<std::string> {
        if (!cmd->write(*req)) return fail(kStopped);
        std::int32_t n = 0;
        if (!reader->readInt32(n)) return fail(kStopped);
        if (n < 0) return std::string();  // the worker's replyFailed
        if (n > kMaxReply) return fail("resposta estranha do motor de voz");
        std::string text(static_cast<size_t>(n), '\0');
        if (!reader->readExact(text.data(), text.size())) return fail(kStopped);
        return text;
      },
      fail(kStopped));
  if (reply.wait_for(lim_.reply) != std::future_status::ready) {
    // Marked before the lock goes, so an exchange waiting for it never
    // writes into this worker nor starts a second reader on its output.
    broken_ = true;
    return fail("o motor de voz travou (demorou demais)");
  }
  used_ = std::chrono::steady_clock::now();
  return reply.get();
}

void vozProc::kill() {
  if (!cmd_) return;
  std::lock_guard lk(exitMu);  // a second caller returns once the first is done
  if (killed_.exchange(true)) return;
  // A write to a worker that does not read holds its input: the input is
  // closed on a task of its own, so the terminate below never waits for that
  // write (which fails once the worker is gone; the close follows it).
  auto cmd = cmd_;
  try {
    startDetached([cmd] { cmd->closeInput(); });
  } catch (...) {
    cmd_->kill(1);  // no task to be had: end it first, then the input is free
    cmd_->closeInput();
  }
  std::optional<int> code = cmd_->wait(lim_.exitWait);
  if (!code) {
    cmd_->kill(1);
    code = cmd_->wait(std::chrono::milliseconds(5000));
  }
  exit_ = code;
}

std::optional<int> vozProc::exitCode() const {
  std::lock_guard lk(exitMu);
  return exit_;
}

std::string vozHelperPath() {
  std::string dir = fs::join(fs::join(app().programDir, "app"), "voz");
  return fs::join(dir, "qmvoz-" + vozCPU() + ".exe");
}

vozWorker vozSystemWorker() {
  std::string cpu = vozCPU();
  std::string dir = fs::join(fs::join(app().programDir, "app"), "voz");
  return {fs::join(dir, "qmvoz-" + cpu + ".exe"), dir, vozDigestFor(cpu)};
}

Result<std::shared_ptr<vozProc>> vozStartProc(const std::string& model) {
  return vozProc::start(vozSystemWorker(), model);
}

}  // namespace qm
