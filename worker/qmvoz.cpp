/*
 * Starts the worker: it sets up a private reply stream, silences library output, loads the model
 * through stdio callbacks and hands stdin to serveRequests. One start-up code precedes the
 * replies: 0 for a loaded model, negative when the path is absent, the file does not open or
 * loading fails.
 */
#include "worker/qmvoz.h"

#include <cstdio>

#include "worker/crt.h"
#include "worker/engine.h"
#include "worker/protocol.h"
#include "whisper.h"

namespace voz {

namespace {

// whisper.cpp and ggml log through this: the worker keeps them silent.
void quiet_log(ggml_log_level, const char*, void*) {}

size_t loader_read(void* ctx, void* output, size_t readSize) {
    return std::fread(output, 1, readSize, static_cast<FILE*>(ctx));
}

bool loader_eof(void* ctx) { return std::feof(static_cast<FILE*>(ctx)) != 0; }

// whisper.cpp calls this itself when loading ends, loaded or not.
void loader_close(void* ctx) { std::fclose(static_cast<FILE*>(ctx)); }

}  // namespace

int workerMain(const std::optional<std::filesystem::path>& model) noexcept {
    try {
        crt::setBinary(stdin);
        crt::setBinary(stdout);
        // Must come before silenceStdout: a duplicate taken afterwards would lead to the null
        // device, and the host would get no replies.
        FILE* reply = crt::openReplyChannel();
        if (!reply) return exitNoReplyChannel;
        crt::silenceStdout();
        whisper_log_set(quiet_log, nullptr);

        if (!model) {
            writeCode(reply, readyNoModelArg);
            return exitStartFailed;
        }
        FILE* file = crt::openModel(*model);
        if (!file) {
            writeCode(reply, readyOpenFailed);
            return exitStartFailed;
        }

        whisper_context_params cparams = whisper_context_default_params();
        cparams.use_gpu = false;
        cparams.flash_attn = false;
        whisper_model_loader loader{};
        loader.context = file;
        loader.read = loader_read;
        loader.eof = loader_eof;
        loader.close = loader_close;
        whisper_context* ctx = whisper_init_with_params(&loader, cparams);
        // The file is not closed here, because loader_close has already done it.
        if (!ctx) {
            writeCode(reply, readyLoadFailed);
            return exitStartFailed;
        }

        // The engine owns ctx from here and frees it on return, also when serveRequests throws.
        whisperEngine engine(ctx);
        writeCode(reply, readyOk);
        return serveRequests(stdin, reply, engine);
    } catch (...) {
        return exitInternal;
    }
}

}  // namespace voz
