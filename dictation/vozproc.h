#pragma once
// One running speech worker: started with one model, checked against the
// expected digest of its build, spoken to one request at a time under time
// limits. The worker's pipe protocol is in worker/wire.h.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/process.h"
#include "common/result.h"

namespace qm {

// Time limits of a worker; tests shorten them.
struct vozLimits {
  std::chrono::milliseconds start{60000};    // until the start-up code
  std::chrono::milliseconds reply{90000};    // until a reply
  std::chrono::milliseconds exitWait{2000};  // from closing its input until it is terminated
};

// Which worker file to start, and the digest it must have ("" never matches).
struct vozWorker {
  std::string exe;
  std::string dir;  // its working folder
  std::string digest;
  std::function<void()> checked;  // runs between the digest check and the start (tests)
};

class vozReader;

class vozProc {
 public:
  // Starts the worker with the model and waits for its start-up code; a
  // worker that is not ready is ended before the error is returned.
  static Result<std::shared_ptr<vozProc>> start(const vozWorker& w, const std::string& model, vozLimits lim = {});
  ~vozProc();
  vozProc(const vozProc&) = delete;
  vozProc& operator=(const vozProc&) = delete;

  // Sends one request and waits for its reply. The text comes back exactly as
  // the worker wrote it; an empty text when the worker reported a failed
  // transcription. After an error the caller drops this worker.
  Result<std::string> transcribe(std::span<const float> samples, std::string_view language,
                                 std::string_view prompt, bool live);

  // Closes the worker's input so that it ends by itself; terminates it when it
  // has not ended after the exit wait. Idempotent.
  void kill();

  const std::string& model() const { return model_; }
  // kill has run (its exit is collected).
  bool ended() const { return killed_.load(); }
  // No exchange goes to it any more: a reply ran out of time, or kill has run.
  bool broken() const { return broken_.load() || killed_.load(); }
  // The exit code that kill collected (1 when it had to be terminated).
  std::optional<int> exitCode() const;
  // The last use: the start of an exchange and the arrival of its reply.
  std::chrono::steady_clock::time_point used() const { return used_.load(); }
  long pid() const { return cmd_ ? cmd_->pid() : 0; }

 private:
  vozProc() = default;

  std::mutex mu;  // one exchange at a time
  std::shared_ptr<ChildProcess> cmd_;
  std::shared_ptr<vozReader> out_;
  std::string model_;
  vozLimits lim_;
  std::atomic<std::chrono::steady_clock::time_point> used_{};
  std::atomic<bool> killed_{false};
  std::atomic<bool> broken_{false};  // set under mu when a reply ran out of time
  mutable std::mutex exitMu;  // guards exit_ and the end of kill
  std::optional<int> exit_;
};

// The worker file of this computer's build: programDir\app\voz\qmvoz-<cpu>.exe,
// its folder, and the expected digest of that build.
std::string vozHelperPath();
vozWorker vozSystemWorker();
// The expected digest of a worker build ("avx2", "base"); "" when unknown.
std::string vozDigestFor(const std::string& build);

// vozProc::start with the system's worker and the product's limits.
Result<std::shared_ptr<vozProc>> vozStartProc(const std::string& model);

}  // namespace qm
