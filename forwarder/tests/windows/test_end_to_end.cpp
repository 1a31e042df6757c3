// The built QuellmarEx.exe end to end under a display: this test program plays the monitor
// program, owning a top-level window of class "Quellmar" that records every WM_COPYDATA, and
// starts the forwarder with exact command lines through CreateProcessA, so the bytes the
// forwarder sees are the test's own. While a forwarder runs, the test pumps its window's
// messages, which is what lets the forwarder's synchronous sends complete.
//
// The windows stay hidden: FindWindowA finds hidden top-level windows and they can become the
// foreground window, and a hidden window is created and destroyed at once, with no wait for
// the X server to map or unmap it.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "registry_guard.h"

namespace {

struct received {
    HWND window;
    WPARAM wparam;
    ULONG_PTR tag;
    DWORD size;
    std::string bytes;  // the cbData bytes at lpData
    HWND foreground;    // the foreground window while the message was handled
};

std::vector<received> messages;

LRESULT CALLBACK recording_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) {
        const auto* block = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        const auto* data = static_cast<const char*>(block->lpData);
        messages.push_back(received{window, wparam, block->dwData, block->cbData,
                                    data != nullptr ? std::string(data, block->cbData) : std::string(),
                                    GetForegroundWindow()});
        return TRUE;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

constexpr char kMonitorClass[] = "Quellmar";
constexpr char kOtherClass[] = "QuellmarTestOther";

void register_classes() {
    static const bool registered = [] {
        for (const char* name : {kMonitorClass, kOtherClass}) {
            WNDCLASSA window_class{};
            window_class.lpfnWndProc = recording_proc;
            window_class.hInstance = GetModuleHandleA(nullptr);
            window_class.lpszClassName = name;
            if (RegisterClassA(&window_class) == 0) return false;
        }
        return true;
    }();
    ASSERT_TRUE(registered);
}

void make_window(HWND* window, const char* window_class, const char* title, DWORD style, HWND parent, int x) {
    *window = CreateWindowExA(0, window_class, title, style, x, 10, 200, 120, parent, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(*window, nullptr) << "cannot create a window: is there a display?";
}

std::string forwarder_path() {
    char path[MAX_PATH];
    const DWORD size = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, size);
    return text.substr(0, text.find_last_of('\\') + 1) + "QuellmarEx.exe";
}

void pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// Starts the forwarder with exactly `command_line` and handles messages until it ends. The
// safety limit only keeps a broken forwarder from hanging the run; it measures nothing.
std::optional<DWORD> run_forwarder(const std::string& command_line) {
    std::vector<char> line(command_line.begin(), command_line.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const std::string path = forwarder_path();
    if (!CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        ADD_FAILURE() << "cannot start " << path << ": error " << GetLastError();
        return std::nullopt;
    }
    CloseHandle(process.hThread);
    const ULONGLONG limit = GetTickCount64() + 120000;
    bool ended = false;
    while (!ended) {
        pump();
        const ULONGLONG now = GetTickCount64();
        if (now >= limit) break;
        const DWORD wait = MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, static_cast<DWORD>(limit - now),
                                                     QS_ALLINPUT);
        ended = wait == WAIT_OBJECT_0;
    }
    pump();
    std::optional<DWORD> exit_code;
    if (ended) {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        exit_code = code;
    } else {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
        ADD_FAILURE() << "the forwarder did not end";
    }
    CloseHandle(process.hProcess);
    return exit_code;
}

class EndToEnd : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(register_classes());
        messages.clear();
        ASSERT_NO_FATAL_FAILURE(make_window(&other_, kOtherClass, "another program", WS_OVERLAPPEDWINDOW, nullptr, 10));
    }

    void TearDown() override {
        for (HWND window : {monitor_, other_}) {
            if (window != nullptr) DestroyWindow(window);
        }
        pump();
    }

    void open_monitor() {
        make_window(&monitor_, kMonitorClass, "Monitor", WS_OVERLAPPEDWINDOW, nullptr, 240);
    }

    // Makes the other window the foreground window, as when the user works elsewhere.
    void focus_other() {
        SetForegroundWindow(other_);
        pump();
        ASSERT_EQ(GetForegroundWindow(), other_);
    }

    HWND monitor_ = nullptr;
    HWND other_ = nullptr;
};

struct line_case {
    const char* name;
    std::string line;
    std::optional<std::string> path;  // none: nothing is sent
};

std::string long_path() {
    std::string path = "C:\\jobs\\";
    while (path.size() < 30000) path += "a long folder name\\";
    return path + "job.prn";
}

const std::vector<line_case> line_cases = {
    {"13-byte path in quotes", "QuellmarEx.exe \"C:\\jobs\\1.prn\"", "C:\\jobs\\1.prn"},
    {"quoted program name with blanks", "\"C:\\Program Files\\Quellmar\\QuellmarEx.exe\" \"D:\\My Jobs\\a b.prn\"",
     "D:\\My Jobs\\a b.prn"},
    {"tail without quotes", "QuellmarEx.exe abcdefgh", "bcdefg"},
    {"one-byte tail", "QuellmarEx.exe x", ""},
    {"tail of two quotes", "QuellmarEx.exe \"\"", ""},
    {"blank after the closing quote", "QuellmarEx.exe \"C:\\a.prn\" ", "C:\\a.prn\""},
    {"two quoted paths", "QuellmarEx.exe \"C:\\a.prn\" \"C:\\b.prn\"", "C:\\a.prn\" \"C:\\b.prn"},
    {"tabs and blanks after the name", "QuellmarEx.exe \t \t\"C:\\a.prn\"", "C:\\a.prn"},
    {"bytes of the ANSI code page", "QuellmarEx.exe \"C:\\Auftr\xe4ge\\\xdc" "bersicht \xa9.prn\"",
     "C:\\Auftr\xe4ge\\\xdc" "bersicht \xa9.prn"},
    {"path of 30000 bytes", "QuellmarEx.exe \"" + long_path() + "\"", long_path()},
    {"unclosed quote around the program name", "\"C:\\Program Files\\QuellmarEx.exe C:\\a.prn", std::nullopt},
    {"no arguments", "QuellmarEx.exe", std::nullopt},
    {"only blanks after the name", "QuellmarEx.exe  \t ", std::nullopt},
};

TEST_F(EndToEnd, DeliversTheJobPathOfEachCommandLine) {
    forwardertest::vendor_tree_guard guard;
    forwardertest::delete_tree(forwardertest::kVendorKey);
    ASSERT_NO_FATAL_FAILURE(open_monitor());
    for (const line_case& c : line_cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        ASSERT_NO_FATAL_FAILURE(focus_other());
        EXPECT_EQ(run_forwarder(c.line), 0u);
        if (!c.path) {
            EXPECT_TRUE(messages.empty());
            EXPECT_EQ(GetForegroundWindow(), other_) << "brought forward without a job";
            continue;
        }
        const std::string bytes = *c.path + std::string(1, '\0');
        ASSERT_EQ(messages.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const received& m = messages[i];
            EXPECT_EQ(m.window, monitor_);
            EXPECT_EQ(m.tag, i == 0 ? 68u : 69u);
            EXPECT_EQ(m.wparam, 0u);
            EXPECT_EQ(m.size, bytes.size());
            EXPECT_EQ(m.bytes, bytes);
            EXPECT_EQ(m.foreground, monitor_) << "not brought forward before the send";
        }
    }
    // The language key was never created.
    EXPECT_EQ(forwardertest::read_tree(forwardertest::kVendorKey), std::nullopt);
}

TEST_F(EndToEnd, WithoutTopLevelMonitorWindowNothingIsSent) {
    // A child window of the monitor's class is no monitor window.
    HWND child = nullptr;
    ASSERT_NO_FATAL_FAILURE(make_window(&child, kMonitorClass, "child", WS_CHILD | WS_VISIBLE, other_, 0));
    ASSERT_NO_FATAL_FAILURE(focus_other());
    EXPECT_EQ(run_forwarder("QuellmarEx.exe \"C:\\jobs\\1.prn\""), 0u);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(GetForegroundWindow(), other_);
    DestroyWindow(child);
}

TEST_F(EndToEnd, LeavesAnExistingLanguageKeyAlone) {
    forwardertest::vendor_tree_guard guard;
    forwardertest::delete_tree(forwardertest::kVendorKey);
    forwardertest::set_value(forwardertest::kDisplayKey, "LangID", REG_DWORD, {0x09, 0x04, 0x00, 0x00});
    forwardertest::set_value(forwardertest::kDisplayKey, "Other", REG_SZ, {'k', 'e', 'p', 't', 0});
    const auto before = forwardertest::read_tree(forwardertest::kVendorKey);
    ASSERT_TRUE(before.has_value());
    ASSERT_NO_FATAL_FAILURE(open_monitor());
    EXPECT_EQ(run_forwarder("QuellmarEx.exe \"C:\\jobs\\1.prn\""), 0u);
    EXPECT_EQ(messages.size(), 2u);
    EXPECT_EQ(forwardertest::read_tree(forwardertest::kVendorKey), before);
}

}  // namespace
