// The swap's steps natively: plain POSIX file calls; the program is never
// restarted here (the native tree only runs tests).
#include <cstdio>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "common/fs.h"
#include "server/update.h"

namespace qm {

SwapOps systemSwapOps() {
  SwapOps ops;
  ops.remove = [](const std::string& p) { return fs::remove(p); };
  ops.read = [](const std::string& p) { return fs::readFile(p); };
  ops.rename = [](const std::string& from, const std::string& to) -> Status {
    if (::access(to.c_str(), F_OK) == 0) return fail("o destino já existe");
    if (std::rename(from.c_str(), to.c_str()) != 0) return fail(std::strerror(errno));
    return {};
  };
  ops.copy = [](const std::string& from, const std::string& to) -> Status {
    auto data = fs::readFile(from);
    if (!data) return fail(data.error());
    return fs::writeFile(to, *data, 0755);
  };
  ops.start = [](const std::string&, const std::vector<std::string>&, const std::string&) -> Status {
    return fail("reinício indisponível nesta plataforma");
  };
  return ops;
}

}  // namespace qm
