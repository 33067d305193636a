// The few C runtime calls whose form differs between Windows and POSIX.
// Implemented in win/crt.cpp and posix/crt.cpp.
#pragma once

#include <cstdio>
#include <filesystem>

namespace voz::crt {

// Puts a standard stream into binary mode (no newline translation).
void setBinary(FILE* f);

// The reply channel: a private duplicate of the standard output, opened for
// binary writing. nullptr when the duplicate or its stream cannot be made.
FILE* openReplyChannel();

// Points the process's standard output at the null device, so that anything
// the libraries print never mixes into the replies.
bool silenceStdout();

// Opens the model file for binary reading; the Windows build takes the path
// as wide characters. nullptr when it cannot be opened as a file.
FILE* openModel(const std::filesystem::path& path);

}  // namespace voz::crt
