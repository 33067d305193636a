// Child processes natively (tests only): posix_spawn with exactly the three
// standard streams, the rest closed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "common/collector.h"
#include "common/log.h"
#include "common/process.h"
#include "common/thread.h"

extern char** environ;

namespace qm {

namespace {

constexpr auto kSettle = std::chrono::milliseconds(500);

// Sole owner of a descriptor. -1 means empty, so a moved-from object closes nothing.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

std::string errnoText(int e) { return std::strerror(e); }

// Two locks split the state: inMu_ covers stdin, mu_ covers the pid's reaped state and exit code.
// A write blocked on a full pipe therefore holds up neither wait nor kill.
class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, Fd in, Fd out, std::shared_ptr<StreamCollector> err, bool killOnClose)
      : pid_(pid), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)), killOnClose_(killOnClose) {
    // A pidfd turns readable when the process ends, which lets wait sleep in poll. If the call
    // fails it stays -1 and wait falls back to short sleeps.
    pidfd_ = Fd(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
  }
  // Without killOnClose_ the child simply runs on. The reaping thread captures the pid by value
  // because this object is gone by the time it runs.
  ~PosixChild() override {
    std::lock_guard lock(mu_);
    if (reaped_) return;
    if (killOnClose_) ::kill(pid_, SIGKILL);
    // Reap it whenever it ends, so it never stays a zombie.
    startDetached([pid = pid_] { waitpid(pid, nullptr, 0); });
  }

  bool write(std::string_view data) override {
    std::lock_guard lock(inMu_);
    // A pipe may take only part of the data: if 4 of 10 bytes go, the next round offers the other
    // 6. Empty data counts as written even after closeInput.
    while (!data.empty() && in_.get() >= 0) {
      ssize_t n = ::write(in_.get(), data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return data.empty();
  }
  void closeInput() override {
    std::lock_guard lock(inMu_);
    in_.reset();
  }
  size_t read(char* buf, size_t n) override {
    if (out_.get() < 0) return 0;
    for (;;) {
      ssize_t got = ::read(out_.get(), buf, n);
      if (got < 0 && errno == EINTR) continue;
      return got < 0 ? 0 : static_cast<size_t>(got);
    }
  }
  // Tries to reap before looking at the deadline, so a limit of zero still works as a single
  // check.
  std::optional<int> wait(std::chrono::milliseconds limit) override {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto code = reap()) {
        if (err_) err_->settle(kSettle);
        return code;
      }
      // Rounded up, so the wait never ends before its limit.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      if (pidfd_.get() >= 0) {
        pollfd p{pidfd_.get(), POLLIN, 0};
        // Capped at one second a round, which also keeps the value within int; the loop carries on
        // until the real deadline.
        poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
      } else {
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(2)));
      }
    }
  }
  void kill(int code) override {
    std::lock_guard lock(mu_);
    if (reaped_) return;
    // The first code wins; a second kill before the child is reaped does not change what wait
    // reports.
    if (!killedWith_) killedWith_ = code;
    ::kill(pid_, SIGKILL);
  }
  std::string collected() const override { return err_ ? err_->text() : std::string(); }
  long pid() const override { return pid_; }

 private:
  // Collects the exit status once and remembers it. After waitpid succeeds the system may give the
  // pid to another process, so reaped_ is set under mu_, where kill and the destructor check it
  // before signalling.
  std::optional<int> reap() {
    std::lock_guard lock(mu_);
    if (reaped_) return code_;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r != pid_) return std::nullopt;
    reaped_ = true;
    // A normal exit with 3 gives 3, a SIGKILL after kill(7) gives 7, and a death by signal 11
    // gives 128 + 11 = 139.
    if (WIFEXITED(st)) code_ = WEXITSTATUS(st);
    else if (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL && killedWith_) code_ = *killedWith_;
    else code_ = 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    return code_;
  }

  pid_t pid_;
  Fd pidfd_;
  std::mutex inMu_;
  Fd in_;
  Fd out_;
  std::shared_ptr<StreamCollector> err_;
  bool killOnClose_;
  std::mutex mu_;
  bool reaped_ = false;
  int code_ = 0;
  std::optional<int> killedWith_;
};

// The thread owns the descriptor and shares the sink, so it can go on reading after the child
// object is gone. finish runs after an exception too.
void startCollector(Fd fd, std::shared_ptr<StreamCollector> sink) {
  startDetached([fd = std::move(fd), sink]() mutable {
    try {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sink->add({buf, static_cast<size_t>(n)});
      }
    } catch (const std::exception& e) {
      logln("processo: pane na leitura da saída de erro: ", e.what());
    }
    sink->finish();
  });
}

}  // namespace

Result<std::shared_ptr<ChildProcess>> startProcess(const ProcSpec& spec) {
  // A write to a child that has gone must fail, not end the program.
  static std::once_flag ignorePipe;
  std::call_once(ignorePipe, [] { signal(SIGPIPE, SIG_IGN); });

  // theirs holds the child's ends and closes them on every return. If we kept the write end of
  // stdout open, read would never see the end of file.
  Fd ours[3], theirs[3];
  ProcStream kinds[3] = {spec.in, spec.out, spec.err};
  for (int i = 0; i < 3; ++i) {
    if (kinds[i] == ProcStream::none) continue;
    int p[2];
    // Close-on-exec keeps these ends out of other programs started meanwhile; the dup2 copies
    // below do not carry the flag.
    if (pipe2(p, O_CLOEXEC) != 0) return fail(errnoText(errno));
    bool childReads = i == 0;
    ours[i] = Fd(childReads ? p[1] : p[0]);
    theirs[i] = Fd(childReads ? p[0] : p[1]);
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int i = 0; i < 3; ++i) {
    if (theirs[i].get() >= 0) posix_spawn_file_actions_adddup2(&fa, theirs[i].get(), i);
    else posix_spawn_file_actions_addopen(&fa, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Must come after the streams are set up, since it closes every descriptor from 3 up, their
  // sources included.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, spec.dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  // An ignored signal stays ignored across exec, so the child would otherwise inherit our SIG_IGN
  // for SIGPIPE.
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv{spec.exe};
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> ptrs;
  // These pointers reach into argv's strings, so argv must stay untouched until the spawn returns.
  for (auto& a : argv) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, spec.exe.c_str(), &fa, &attr, ptrs.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return fail(errnoText(rc));
  if (spec.priority != ProcPriority::normal)
    setpriority(PRIO_PROCESS, static_cast<id_t>(pid), spec.priority == ProcPriority::idle ? 19 : 5);

  std::shared_ptr<StreamCollector> err;
  if (spec.err != ProcStream::none) {
    err = std::make_shared<StreamCollector>();
    startCollector(std::move(ours[2]), err);
  }
  return std::shared_ptr<ChildProcess>(
      std::make_shared<PosixChild>(pid, std::move(ours[0]), std::move(ours[1]), std::move(err), spec.killOnClose));
}

}  // namespace qm
