// The native tree is never shipped: nothing is opened for a user here.
#include "server/launcher.h"

namespace qm {

namespace {
class NoLauncher final : public Launcher {
 public:
  void shellOpen(const std::string&) override {}
  Status start(const std::string&, const std::vector<std::string>&) override { return fail("sem interface gráfica"); }
  Status selectInFolder(const std::string&) override { return fail("sem interface gráfica"); }
};
}  // namespace

Launcher& systemLauncher() {
  static NoLauncher l;
  return l;
}

}  // namespace qm
