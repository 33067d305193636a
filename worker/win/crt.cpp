/*
 * Provides the crt calls through the Windows runtime's underscore-prefixed functions.
 */
#include "worker/crt.h"

#include <fcntl.h>
#include <io.h>

namespace voz::crt {

void setBinary(FILE* f) { _setmode(_fileno(f), _O_BINARY); }

FILE* openReplyChannel() {
    const int fd = _dup(_fileno(stdout));
    if (fd < 0) return nullptr;
    FILE* f = _fdopen(fd, "wb");
    if (!f) {
        _close(fd);
        return nullptr;
    }
    _setmode(fd, _O_BINARY);
    return f;
}

// Reopens only stdout; the descriptor duplicated earlier by openReplyChannel still leads to the
// host.
bool silenceStdout() { return _wfreopen(L"NUL", L"w", stdout) != nullptr; }

FILE* openModel(const std::filesystem::path& path) { return _wfopen(path.c_str(), L"rb"); }

}  // namespace voz::crt
