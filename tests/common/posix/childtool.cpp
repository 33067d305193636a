// A child for the process tests, natively. Modes:
//   args A...   each argument as "<length>:<bytes>" on a line of stdout
//   echo        stdin to stdout until its end
//   countin     the number of bytes on stdin, once it ends
//   exit N      ends with code N
//   stderr N    N bytes to stderr, then ends with 3
//   hang        waits for ever
//   cwd         the current folder
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
void out(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(1, s.data() + done, s.size() - done);
    if (n <= 0) std::exit(90);
    done += static_cast<size_t>(n);
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  std::string mode = argv[1];
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) out(std::to_string(std::strlen(argv[i])) + ":" + argv[i] + "\n");
    return 0;
  }
  if (mode == "echo" || mode == "countin") {
    char buf[65536];
    size_t total = 0;
    for (ssize_t n; (n = ::read(0, buf, sizeof buf)) > 0;) {
      total += static_cast<size_t>(n);
      if (mode == "echo") out(std::string(buf, static_cast<size_t>(n)));
    }
    if (mode == "countin") out(std::to_string(total) + "\n");
    return 0;
  }
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  if (mode == "stderr" && argc > 2) {
    std::string s;
    for (long i = 0, n = std::atol(argv[2]); i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
    if (::write(2, s.data(), s.size()) != static_cast<ssize_t>(s.size())) return 91;
    return 3;
  }
  if (mode == "hang") {
    for (;;) pause();
  }
  if (mode == "cwd") {
    char buf[4096];
    if (!getcwd(buf, sizeof buf)) return 92;
    out(std::string(buf) + "\n");
    return 0;
  }
  return 64;
}
