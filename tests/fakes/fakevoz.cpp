// A stand-in for the speech worker, for what the real one never does. Its only
// argument names a script file (the "model"), one command per line:
//   start N        write the start-up code N (default 0)
//   start none     write no start-up code; end when the input ends
//   start closed   end at once, writing nothing
//   reply N        answer each request with N bytes of 'a'
//   reply fail     answer each request with -10
//   reply never    read a request and never answer it; end when the input ends
//   reply cut N    announce N bytes, write half of them, end
//   reply echo     answer with what the request held (default)
//   reply hold-live N  as echo, but hold each live draft's reply for N ms,
//                  reading nothing meanwhile; the file <script>.segurando
//                  appears when the first one is held
//   eof ignore     keep running for a minute after the input ends
//   deaf N         after the start-up code, read nothing for N ms
// The request format is the worker's (little-endian, "QMV2").
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

bool readAll(void* dst, size_t n) { return n == 0 || std::fread(dst, 1, n, stdin) == n; }

void put32(int32_t v) {
  unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  std::fwrite(b, 1, 4, stdout);
}

uint32_t get32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void drainInput() {
  char buf[4096];
  while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::string start = "0", reply = "echo";
  bool ignoreEof = false;
  int deafMs = 0;
  if (argc > 1) {
    std::ifstream script(argv[1]);
    std::string line;
    while (std::getline(script, line)) {
      if (line.rfind("start ", 0) == 0) start = line.substr(6);
      if (line.rfind("reply ", 0) == 0) reply = line.substr(6);
      if (line == "eof ignore") ignoreEof = true;
      if (line.rfind("deaf ", 0) == 0) deafMs = std::stoi(line.substr(5));
    }
  }
  auto end = [&](int code) {
    if (ignoreEof) std::this_thread::sleep_for(std::chrono::seconds(60));
    return code;
  };
  if (start == "closed") return 1;
  if (start == "none") {
    drainInput();
    return end(0);
  }
  put32(std::stoi(start));
  std::fflush(stdout);
  if (start != "0") return 1;
  if (deafMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(deafMs));

  for (;;) {
    unsigned char h[36];
    if (!readAll(h, sizeof h) || std::memcmp(h, "QMV2", 4) != 0) break;
    uint32_t n = get32(h + 4), promptLen = get32(h + 32);
    std::string prompt(promptLen, '\0');
    std::vector<char> samples(size_t(n) * 4);
    if (!readAll(prompt.data(), promptLen) || !readAll(samples.data(), samples.size())) break;
    if (reply.rfind("hold-live ", 0) == 0 && get32(h + 28) != 0) {
      std::ofstream(std::string(argv[1]) + ".segurando") << "1";
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(reply.substr(10))));
    }
    if (reply == "never") {
      drainInput();
      return end(0);
    }
    if (reply == "fail") {
      put32(-10);
    } else if (reply.rfind("cut ", 0) == 0) {
      int32_t len = std::stoi(reply.substr(4));
      put32(len);
      std::fwrite(std::string(len / 2, 'a').data(), 1, len / 2, stdout);
      std::fflush(stdout);
      return 0;
    } else if (reply == "echo" || reply.rfind("hold-live ", 0) == 0) {
      char lang[9] = {};
      std::memcpy(lang, h + 8, 8);
      std::string text = "lang=" + std::string(lang) + " threads=" + std::to_string(int32_t(get32(h + 16))) +
                         " nospeech=" + std::to_string(int32_t(get32(h + 20))) +
                         " ctx=" + std::to_string(int32_t(get32(h + 24))) +
                         " live=" + std::to_string(int32_t(get32(h + 28))) + " n=" + std::to_string(n) +
                         " prompt=" + prompt;
      put32(static_cast<int32_t>(text.size()));
      std::fwrite(text.data(), 1, text.size(), stdout);
    } else {
      int32_t len = std::stoi(reply);
      put32(len);
      std::string body(len, 'a');
      std::fwrite(body.data(), 1, body.size(), stdout);
    }
    std::fflush(stdout);
  }
  return end(0);
}
