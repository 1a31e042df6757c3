// A Windows host that ends without freeing the library (a monitor program that is closed) keeps the
// calls the trace folded: exit_host loads the simulator DLL, polls the motion status 500 times and
// ends, either by returning from main with the DLL loaded (the DLL hears of the process's end, when
// every other thread may have been stopped anywhere) or, after its polling thread ended, by
// TerminateProcess (no DLL hears of it: the thread's end wrote its count). The trace file it leaves
// holds every call: the open, and 500 polls in call and repeat lines.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "trace_format.h"

namespace {

std::string beside_this_program(const char* relative) {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    folder.resize(folder.find_last_of('\\') + 1);
    return folder + relative;
}

std::string read_whole(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char piece[4096];
    DWORD got = 0;
    while (ReadFile(file, piece, sizeof piece, &got, nullptr) && got != 0) text.append(piece, got);
    CloseHandle(file);
    return text;
}

// Every call the trace counts: its call lines and the counts of its repeat lines.
long calls_counted(const std::string& text) {
    long calls = static_cast<long>(boardtest::lines_of_kind(text, "call").size());
    for (const std::string& rest : boardtest::lines_of_kind(text, "repeat")) calls += std::stol(rest);
    return calls;
}

TEST(ProcessEnd, AHostThatEndsWithoutFreeingTheLibraryKeepsEveryPollInTheTrace) {
    char folder[MAX_PATH] = {};
    char name[MAX_PATH] = {};
    ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
    ASSERT_NE(GetTempFileNameA(folder, "blx", 0, name), 0u);  // a file no other run has the name of
    const std::string trace = name;
    SetEnvironmentVariableA("BOARDLINK_SIM_SETTINGS", nullptr);
    SetEnvironmentVariableA("BOARDLINK_TRACE", trace.c_str());
    for (const char* how : {"returns", "thread"}) {
        SCOPED_TRACE(how);
        DeleteFileA(trace.c_str());
        std::string command = "\"" + beside_this_program("exit_host.exe") + "\" " + how + " 500";
        STARTUPINFOA start{};
        start.cb = sizeof start;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start,
                                   &process));
        const DWORD waited = WaitForSingleObject(process.hProcess, 60'000);
        DWORD exit_code = 1;
        GetExitCodeProcess(process.hProcess, &exit_code);
        if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        ASSERT_EQ(waited, WAIT_OBJECT_0) << "exit_host did not end within a minute";
        EXPECT_EQ(exit_code, 0u);
        const std::string text = read_whole(trace);
        EXPECT_EQ(calls_counted(text), 501) << text;
    }
    SetEnvironmentVariableA("BOARDLINK_TRACE", nullptr);
    DeleteFileA(trace.c_str());
}

}  // namespace
