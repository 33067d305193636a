#pragma once
// Child processes: started hidden and without a console, with exactly the handles asked for (the
// rest of the program's inheritable handles never reach them), at a chosen
// priority and, where they must not outlive us, in a kill-on-close job.
//
// Every method may be called from any thread. `kill` is idempotent. A caller
// whose readers may outlive it shares ownership (the start gives a
// shared_ptr), so a timed-out exchange never leaves a thread on freed state.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qm {

enum class ProcPriority { normal, belowNormal, idle };

// What a stream of the child is connected to.
enum class ProcStream {
  none,     // the null device
  pipe,     // a pipe to us: stdin written with `write`, stdout read with `read`
  collect,  // stderr only: read by a task of its own into `collected()`
};

struct ProcSpec {
  std::string exe;                // full path, started as is (never searched for)
  std::vector<std::string> args;  // each quoted as the command-line reader takes it back
  std::string dir;                // current folder; empty keeps ours
  ProcStream in = ProcStream::none;
  ProcStream out = ProcStream::none;
  ProcStream err = ProcStream::none;
  ProcPriority priority = ProcPriority::normal;
  bool killOnClose = false;       // ends with the last owner of the process, or with us
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;

  // Writes all of data to the child's stdin; false once the pipe is broken
  // or closed.
  virtual bool write(std::string_view data) = 0;
  // Closes our end of stdin (the child reads its end of file). Idempotent.
  virtual void closeInput() = 0;
  // Reads up to n bytes of stdout, blocking; 0 at its end or on error.
  virtual size_t read(char* buf, size_t n) = 0;

  // The exit code once the child has ended, waiting at most `limit`;
  // nothing while it still runs.
  virtual std::optional<int> wait(std::chrono::milliseconds limit) = 0;
  // Ends the child at once with `code`. Idempotent; harmless after its end.
  virtual void kill(int code = 1) = 0;
  // What the stderr task has read so far (ProcStream::collect). Once `wait`
  // has seen the end, this is everything the child wrote that was read by
  // then: nobody waits for the pipe's own end, which a grandchild holding
  // it could keep open.
  virtual std::string collected() const = 0;
  virtual long pid() const = 0;
};

// Starts spec.exe. The error says why in the system's words.
Result<std::shared_ptr<ChildProcess>> startProcess(const ProcSpec& spec);

// One argument quoted so that the Windows command-line reader
// (CommandLineToArgvW, the C runtime) gives it back unchanged.
std::string quoteArg(std::string_view arg);
// exe and args as one command line.
std::string commandLine(const std::string& exe, const std::vector<std::string>& args);

}  // namespace qm
