/*
 * Hands the first argument, if any, to workerMain; the catch covers building the path.
 */
#include <optional>

#include "worker/protocol.h"
#include "worker/qmvoz.h"

int main(int argc, char** argv) {
    try {
        std::optional<std::filesystem::path> model;
        if (argc > 1) model.emplace(argv[1]);
        return voz::workerMain(model);
    } catch (...) {
        return voz::exitInternal;
    }
}
