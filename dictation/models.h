#pragma once
// The speech models: the catalogue, their presence in the model folder, and
// the one background download of the program (three attempts, kept only when
// its SHA-256 is the catalogue's).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qm {

struct vozModelo {
  std::string ID;       // the page's identifier
  std::string Nome;     // shown to the user
  std::string Arquivo;  // file name in the model folder
  std::string URL;      // HTTPS address of the file
  std::string SHA;      // expected digest, 64 lowercase hexadecimal digits
  long long MB = 0;     // size in megabytes (10^6 bytes)
};

// The program's catalogue, in its order: "rapido", "preciso". Addresses and
// digests are build settings.
const std::vector<vozModelo>& vozModelos();
// "rapido" with fewer than 12 logical processors, else "preciso".
std::string vozPadrao(unsigned logical);

// The download state.
struct vozDL {
  bool running = false;
  std::string id;
  int pct = 0;
  std::string err;
};

class vozModels {
 public:
  // dir is the model folder; pause is the wait after a failed attempt.
  vozModels(std::string dir, std::vector<vozModelo> catalogue,
            std::chrono::milliseconds pause = std::chrono::seconds(2));

  const std::vector<vozModelo>& catalogue() const { return cat_; }
  const vozModelo* find(const std::string& id) const;
  std::string path(const vozModelo& m) const;
  // The file exists and holds more than 80 % of the announced size.
  bool tem(const vozModelo& m) const;
  // Starts the download of m on a task of its own; nothing when one runs.
  void baixar(const vozModelo& m);
  vozDL dl() const;
  // Waits until no download runs; false when limit passed first.
  bool waitIdle(std::chrono::milliseconds limit) const;

 private:
  struct State {
    mutable std::mutex mu;  // the download state
    std::condition_variable done;
    vozDL dl;
  };
  static void downloadTask(std::shared_ptr<State> st, vozModelo m, std::string path, std::string dir,
                           std::chrono::milliseconds pause);

  std::string dir_;
  std::vector<vozModelo> cat_;
  std::chrono::milliseconds pause_;
  std::shared_ptr<State> st_;
};

// The program's models, in the folder "voz" of the data folder.
vozModels& vozTheModels();

}  // namespace qm
