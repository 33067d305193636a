#pragma once
// The start-up swap of a pending signed executable: "Quillmark-novo.exe",
// verified with its "Quillmark-novo.exe.sig", takes the running program's
// place and the program starts again; the replaced one stays as
// "Quillmark-velho.exe" until the next start deletes it.
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "server/updatesig.h"

namespace qm {

// The file and process steps of the swap; tests put failing ones in.
struct SwapOps {
  std::function<Status(const std::string&)> remove;
  std::function<Result<std::string>(const std::string&)> read;
  // Renames without replacing, written through to disk before it returns.
  std::function<Status(const std::string& from, const std::string& to)> rename;
  std::function<Status(const std::string& from, const std::string& to)> copy;
  // Starts exe, visible, with args in dir, without waiting for it.
  std::function<Status(const std::string& exe, const std::vector<std::string>& args, const std::string& dir)> start;
  std::vector<std::string> args;  // this process's arguments, without the program name
};
// The platform's steps and this process's arguments.
SwapOps systemSwapOps();

// Smallest pending executable that is taken: 1 MiB.
inline constexpr size_t kMinPendingExe = 1 << 20;

// Swaps in a pending verified executable; true when this process must end.
bool applyPendingExe(const std::string& exePath);
bool applyPendingExe(const std::string& exePath, const SwapOps& ops, const UpdateKey& key);

}  // namespace qm
