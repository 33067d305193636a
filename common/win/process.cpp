// Child processes on Windows: CreateProcessW with an explicit handle list,
// hidden, at a priority class, optionally inside a kill-on-close job.
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "common/collector.h"
#include "common/log.h"
#include "common/process.h"
#include "common/thread.h"
#include "common/utf.h"
#include "common/win/handle.h"

namespace qm {

namespace {

// After the child has ended, how long its stderr task gets to read the rest.
constexpr auto kSettle = std::chrono::milliseconds(500);

// Child ends are inheritable only inside this lock, between their creation
// and CreateProcess: a start on another thread never takes them along.
std::mutex& spawnMu() {
  // Built on first use; the language makes that initialization thread-safe.
  static std::mutex mu;
  return mu;
}

// ours stays in this process, theirs is handed to the child.
struct PipeEnds {
  AutoHandle ours, theirs;
};

// A pipe whose ends are both non-inheritable; `theirs` reads when forChildRead.
Result<PipeEnds> makePipe(bool forChildRead) {
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) return fail(win32ErrorText(GetLastError()));
  PipeEnds p;
  if (forChildRead) {
    p.theirs.reset(r);
    p.ours.reset(w);
  } else {
    p.theirs.reset(w);
    p.ours.reset(r);
  }
  return p;
}

// Stands in for a stream the caller does not want: a child reading it gets end of file at once,
// and what a child writes to it is discarded.
Result<AutoHandle> nullDevice(bool write) {
  HANDLE h = CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(win32ErrorText(GetLastError()));
  return AutoHandle(h);
}

DWORD priorityClass(ProcPriority p) {
  switch (p) {
    case ProcPriority::belowNormal: return BELOW_NORMAL_PRIORITY_CLASS;
    case ProcPriority::idle: return IDLE_PRIORITY_CLASS;
    case ProcPriority::normal: break;
  }
  return NORMAL_PRIORITY_CLASS;
}

// A started child with our ends of its pipes. It also holds the job handle: with killOnClose,
// closing that last handle ends the child, so destroying this object does too. Without a job the
// child may outlive the object.
class WinChild final : public ChildProcess {
 public:
  WinChild(AutoHandle proc, AutoHandle job, AutoHandle in, AutoHandle out, std::shared_ptr<StreamCollector> err)
      : proc_(std::move(proc)), job_(std::move(job)), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)) {}

  bool write(std::string_view data) override {
    // Held for the whole write, so closeInput() on another thread waits until it ends and cannot
    // close the handle in the middle. A child that stops reading therefore blocks both.
    std::lock_guard lock(inMu_);
    while (!data.empty() && in_) {
      DWORD n = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 20));
      if (!WriteFile(in_.get(), data.data(), chunk, &n, nullptr) || n == 0) return false;
      data.remove_prefix(n);
    }
    // False when the input was closed with data left over; empty data is true even then.
    return data.empty();
  }
  void closeInput() override {
    std::lock_guard lock(inMu_);
    // Closing our write end is what gives the child end of file on its input.
    in_.reset();
  }
  size_t read(char* buf, size_t n) override {
    // A result of 0 covers no pipe, the end of the output and a read error alike.
    if (!out_) return 0;
    DWORD got = 0;
    if (!ReadFile(out_.get(), buf, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &got, nullptr)) return 0;
    return got;
  }
  std::optional<int> wait(std::chrono::milliseconds limit) override {
    // Zero or a negative limit just polls. The cap stays one below INFINITE, so a huge limit
    // cannot turn into a wait without end.
    DWORD ms = limit.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(limit.count(), INFINITE - 1));
    if (WaitForSingleObject(proc_.get(), ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(proc_.get(), &code);
    // Comes after the exit was seen: the last error output may still be in the pipe at that
    // moment, and collected() should have it.
    if (err_) err_->settle(kSettle);
    // Codes above the int range turn negative: 0xC0000005 comes back as -1073741819.
    return static_cast<int>(code);
  }
  void kill(int code) override { TerminateProcess(proc_.get(), static_cast<UINT>(code)); }
  std::string collected() const override { return err_ ? err_->text() : std::string(); }
  long pid() const override { return static_cast<long>(GetProcessId(proc_.get())); }

 private:
  AutoHandle proc_, job_;
  std::mutex inMu_;
  AutoHandle in_;
  AutoHandle out_;
  std::shared_ptr<StreamCollector> err_;
};

// Reads stderr until its end, on a thread that owns the read end.
void startCollector(AutoHandle pipe, std::shared_ptr<StreamCollector> sink) {
  startDetached([pipe = std::move(pipe), sink]() mutable {
    try {
      char buf[4096];
      DWORD n = 0;
      while (ReadFile(pipe.get(), buf, sizeof buf, &n, nullptr) && n > 0) sink->add({buf, n});
    } catch (const std::exception& e) {
      logln("processo: pane na leitura da saída de erro: ", e.what());
    }
    // Outside the try, so it also runs after a caught exception and a wait in settle() has its
    // signal.
    sink->finish();
  });
}

}  // namespace

// Prepares the pipes, the optional job and the list of handles to inherit, starts the child, then
// hands everything kept to a WinChild. The handles sit in owners, so an early return closes them.
Result<std::shared_ptr<ChildProcess>> startProcess(const ProcSpec& spec) {
  std::wstring app = wide(spec.exe);
  std::wstring cmd = wide(commandLine(spec.exe, spec.args));
  std::wstring dir = wide(spec.dir);

  // Our ends (kept) and the child's (closed once it has started).
  AutoHandle inOurs, outOurs, errOurs;
  // These close when the function returns. If this process kept the write ends, the pipes would
  // not report their end after the child exits, and read() would block.
  AutoHandle childIn, childOut, childErr;
  // For none, ours stays empty, which makes WinChild::read return 0 and write refuse data.
  auto connect = [](ProcStream s, bool childReads, AutoHandle& ours, AutoHandle& theirs) -> Status {
    if (s == ProcStream::none) {
      auto n = nullDevice(!childReads);
      if (!n) return fail(n.error());
      theirs = std::move(*n);
      return {};
    }
    auto p = makePipe(childReads);
    if (!p) return fail(p.error());
    ours = std::move(p->ours);
    theirs = std::move(p->theirs);
    return {};
  };
  if (auto s = connect(spec.in, true, inOurs, childIn); !s) return fail(s.error());
  // For stdout, collect is a plain pipe the caller empties through read(); the collector serves
  // stderr.
  if (auto s = connect(spec.out == ProcStream::collect ? ProcStream::pipe : spec.out, false, outOurs, childOut); !s)
    return fail(s.error());
  if (auto s = connect(spec.err == ProcStream::none ? ProcStream::none : ProcStream::pipe, false, errOurs, childErr); !s)
    return fail(s.error());

  AutoHandle job;
  if (spec.killOnClose) {
    job.reset(CreateJobObjectW(nullptr, nullptr));
    if (!job) return fail(win32ErrorText(GetLastError()));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION lim{};
    lim.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &lim, sizeof lim))
      return fail(win32ErrorText(GetLastError()));
  }

  // The attribute list stores a pointer to this array, not a copy, so it must live until
  // CreateProcessW has returned.
  HANDLE list[3] = {childIn.get(), childOut.get(), childErr.get()};
  SIZE_T attrSize = 0;
  // This first call is expected to fail; it is made to learn the size the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) return fail(win32ErrorText(GetLastError()));
  // Declared after attrBuf, so the list is deleted before its memory is freed.
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { DeleteProcThreadAttributeList(a); }
  } attrGuard{attrs};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list, sizeof list, nullptr, nullptr))
    return fail(win32ErrorText(GetLastError()));

  STARTUPINFOEXW si{};
  // The size of the extended structure, as EXTENDED_STARTUPINFO_PRESENT requires.
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = childIn.get();
  si.StartupInfo.hStdOutput = childOut.get();
  si.StartupInfo.hStdError = childErr.get();
  si.lpAttributeList = attrs;
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | priorityClass(spec.priority);
  // Start suspended, so the child cannot run or start children of its own before it is in the job.
  if (job) flags |= CREATE_SUSPENDED;

  PROCESS_INFORMATION pi{};
  {
    std::lock_guard lock(spawnMu());
    // The handle list narrows what is inherited but does not make a handle inheritable; each still
    // needs the flag.
    for (HANDLE h : list) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // The command line is passed as a writable buffer because CreateProcessW may change it in
    // place.
    BOOL ok = CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, nullptr,
                             dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
    // Saved now, as the calls below may overwrite the last error.
    DWORD e = GetLastError();
    for (HANDLE h : list) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    if (!ok) return fail(win32ErrorText(e));
  }
  AutoHandle proc(pi.hProcess), thread(pi.hThread);
  // The class asked for at creation is not honoured everywhere (Wine keeps
  // normal); setting it again on the handle is.
  SetPriorityClass(proc.get(), priorityClass(spec.priority));
  if (job) {
    if (!AssignProcessToJobObject(job.get(), proc.get())) {
      DWORD e = GetLastError();
      // Still suspended outside the job, the child would otherwise be left behind for good.
      TerminateProcess(proc.get(), 1);
      return fail(win32ErrorText(e));
    }
    ResumeThread(thread.get());
  }

  std::shared_ptr<StreamCollector> err;
  if (spec.err != ProcStream::none) {
    // Any stderr pipe gets a collector, whether pipe or collect was asked for, so the child cannot
    // stall on a full one.
    err = std::make_shared<StreamCollector>();
    startCollector(std::move(errOurs), err);
  }
  return std::shared_ptr<ChildProcess>(
      std::make_shared<WinChild>(std::move(proc), std::move(job), std::move(inOurs), std::move(outOurs), std::move(err)));
}

}  // namespace qm
