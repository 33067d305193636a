#include <optional>

#include "worker/protocol.h"
#include "worker/qmvoz.h"

// Wide entry point: the model path keeps every character the host passed.
int wmain(int argc, wchar_t** argv) {
    try {
        std::optional<std::filesystem::path> model;
        if (argc > 1) model.emplace(argv[1]);
        return voz::workerMain(model);
    } catch (...) {
        return voz::exitInternal;
    }
}
