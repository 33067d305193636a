#include "worker/crt.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voz::crt {

void setBinary(FILE*) {}  // POSIX streams have no text mode

FILE* openReplyChannel() {
    // A reply to a host that went away must fail like on Windows, not kill us.
    signal(SIGPIPE, SIG_IGN);
    const int fd = dup(STDOUT_FILENO);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (!f) close(fd);
    return f;
}

bool silenceStdout() { return std::freopen("/dev/null", "w", stdout) != nullptr; }

FILE* openModel(const std::filesystem::path& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    // fopen accepts a directory here, Windows does not: refuse it the same way.
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

}  // namespace voz::crt
