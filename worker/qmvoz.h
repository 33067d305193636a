// The speech worker program: start-up, model load, request loop.
#pragma once

#include <filesystem>
#include <optional>

namespace voz {

// Runs the worker on the process's standard streams with the model path from
// the command line (none when absent) and returns the process exit code.
int workerMain(const std::optional<std::filesystem::path>& model) noexcept;

}  // namespace voz
