/* Force-included into the whisper.cpp/ggml build for mingw-w64.
 * mingw-w64 10 declares SetThreadInformation and ThreadPowerThrottling but not
 * the record ggml hands to it, so ggml-cpu.c does not compile for _WIN32_WINNT
 * 0x0602 and later. These are the Windows SDK definitions. */
#ifndef QM_GGML_COMPAT_H
#define QM_GGML_COMPAT_H
#ifndef THREAD_POWER_THROTTLING_CURRENT_VERSION
typedef struct _THREAD_POWER_THROTTLING_STATE {
    unsigned long Version;
    unsigned long ControlMask;
    unsigned long StateMask;
} THREAD_POWER_THROTTLING_STATE, *PTHREAD_POWER_THROTTLING_STATE;
#define THREAD_POWER_THROTTLING_CURRENT_VERSION 1
#define THREAD_POWER_THROTTLING_EXECUTION_SPEED 0x1
#define THREAD_POWER_THROTTLING_VALID_FLAGS THREAD_POWER_THROTTLING_EXECUTION_SPEED
#endif
#endif
