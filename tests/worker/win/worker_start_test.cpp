// Starts the worker builds the way a Windows host does: CreateProcessW with a
// wide command line and explicit standard handles. Covers what only the
// Windows C runtime decides: a missing standard output (exit code 2, nothing
// written) and a model path with non-ASCII letters reaching _wfopen intact.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path selfDir() {
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buf, DWORD(std::size(buf)));
    return fs::path(std::wstring(buf, n)).parent_path();
}

struct handle {
    HANDLE h = nullptr;
    handle() = default;
    explicit handle(HANDLE v) : h(v) {}
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    ~handle() { reset(); }
    void reset() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = nullptr;
    }
};

struct result {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;
};

std::wstring quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

// Runs `exe` with `arg` (if any), an input that is already at its end, and
// either a pipe or no handle at all as standard output.
result run(const fs::path& exe, const std::optional<std::wstring>& arg, bool withStdout) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    handle inRead, inWrite, outRead, outWrite;
    EXPECT_TRUE(CreatePipe(&inRead.h, &inWrite.h, &sa, 0));
    SetHandleInformation(inWrite.h, HANDLE_FLAG_INHERIT, 0);
    if (withStdout) {
        EXPECT_TRUE(CreatePipe(&outRead.h, &outWrite.h, &sa, 0));
        SetHandleInformation(outRead.h, HANDLE_FLAG_INHERIT, 0);
    }
    inWrite.reset();  // the worker sees the end of its input at once

    std::wstring cmd = quoted(exe.wstring());
    if (arg) cmd += L" " + quoted(*arg);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead.h;
    si.hStdOutput = withStdout ? outWrite.h : INVALID_HANDLE_VALUE;
    si.hStdError = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION pi{};
    result r;
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        return r;
    }
    handle proc(pi.hProcess), thread(pi.hThread);
    inRead.reset();
    outWrite.reset();
    if (withStdout) {
        char buf[256];
        DWORD got = 0;
        while (ReadFile(outRead.h, buf, sizeof buf, &got, nullptr) && got > 0) r.out.append(buf, got);
    }
    EXPECT_EQ(WaitForSingleObject(proc.h, 60000), WAIT_OBJECT_0);
    GetExitCodeProcess(proc.h, &r.exitCode);
    return r;
}

std::string code(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

class workerStart : public ::testing::TestWithParam<const wchar_t*> {
protected:
    fs::path exe() const { return selfDir() / GetParam(); }
};

TEST_P(workerStart, withoutStandardOutputEndsWithCode2) {
    ASSERT_TRUE(fs::exists(exe()));
    // Sanity of the launcher first: with a pipe, the same start answers -1.
    const result withPipe = run(exe(), std::nullopt, true);
    EXPECT_EQ(withPipe.exitCode, 1u);
    EXPECT_EQ(withPipe.out, code(-1));

    const result without = run(exe(), std::nullopt, false);
    EXPECT_EQ(without.exitCode, 2u);
}

TEST_P(workerStart, wideModelPathReachesTheLoader) {
    ASSERT_TRUE(fs::exists(exe()));
    const fs::path dir = fs::temp_directory_path() / L"qmvoz Zé Ação ♠";
    fs::create_directories(dir);
    const fs::path junk = dir / L"modelo-inválido.bin";
    std::ofstream(junk, std::ios::binary) << "not a whisper model";

    // The file is found and read (-3: not a model); a mangled path would be -2.
    const result found = run(exe(), junk.wstring(), true);
    EXPECT_EQ(found.out, code(-3));
    EXPECT_EQ(found.exitCode, 1u);

    const result missing = run(exe(), (dir / L"não-existe.bin").wstring(), true);
    EXPECT_EQ(missing.out, code(-2));
    EXPECT_EQ(missing.exitCode, 1u);
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(builds, workerStart,
                         ::testing::Values(L"qmvoz-avx2.exe", L"qmvoz-base.exe"),
                         [](const auto& info) {
                             return std::wstring(info.param).find(L"avx2") != std::wstring::npos
                                        ? std::string("avx2")
                                        : std::string("base");
                         });

}  // namespace
