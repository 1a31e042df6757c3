// The Win32 shell over recorded platform operations: the exact arguments and order of every call
// for each course a run can take, and the display language read from the real registry.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "registry_guard.h"
#include "shell.h"

namespace {

// ---- The recorded system ------------------------------------------------------------------------

HWND const kMonitor = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x4A4A));
// A distinct value that the fake open hands back. The other fakes log "key" only for this value,
// so the log shows that the shell passed on the handle it was given.
HKEY const kOpenKey = reinterpret_cast<HKEY>(static_cast<INT_PTR>(0x5A5A));

// The single state all fakes read and write. calls records each logged operation in order, and
// message_blocks keeps the lparam of each WM_COPYDATA so a test can tell whether two sends shared
// one block. Tests reset it in SetUp, and loops reset it per case because run only appends.
struct fake_system {
    LSTATUS open_result = ERROR_SUCCESS;
    std::optional<std::vector<BYTE>> language_value;  // the stored "LangID", none: no value
    HWND window = kMonitor;
    std::string command_line;
    bool gbk_lead_bytes = false;
    std::vector<std::string> calls;
    std::vector<LPARAM> message_blocks;
} sys;

// Uppercase hex with a 0x prefix and no padding: 0x0804 prints as 0x804.
std::string hex(unsigned long long value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", value);
    return text;
}

// Printable ASCII other than the backslash passes through; every other byte becomes \xNN. A
// backslash therefore shows as \x5C and a NUL as \x00, so the expected strings can be read
// unambiguously.
std::string escaped(const char* bytes, size_t size) {
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            out += static_cast<char>(byte);
        } else {
            char text[8];
            std::snprintf(text, sizeof text, "\\x%02X", byte);
            out += text;
        }
    }
    return out;
}

std::string text_or_null(const char* text) { return text != nullptr ? std::string(text) : "null"; }

std::string window_name(HWND window) { return window == kMonitor ? "monitor" : hex(reinterpret_cast<UINT_PTR>(window)); }

// Every operation reports failure or nothing where it can: the shell looks at none of these
// results, so none may change its course.
BOOL WINAPI fake_init_common_controls(const INITCOMMONCONTROLSEX* controls) {
    sys.calls.push_back("InitCommonControlsEx size=" + std::to_string(controls->dwSize) +
                        " classes=" + hex(controls->dwICC));
    return FALSE;
}

LSTATUS WINAPI fake_reg_open_key(HKEY root, LPCSTR name, DWORD options, REGSAM access, PHKEY key) {
    sys.calls.push_back(std::string("RegOpenKeyExA ") + (root == HKEY_CURRENT_USER ? "HKCU" : "other") + " " +
                        text_or_null(name) + " options=" + std::to_string(options) + " access=" + hex(access));
    // The key is written only on success, as the system does, so a failed open hands back nothing.
    if (sys.open_result == ERROR_SUCCESS) *key = kOpenKey;
    return sys.open_result;
}

// Behaves as the system does: a value that fits is copied and its size reported; for a longer
// value only the size is reported and the buffer's contents are undefined, here scribbled over.
LSTATUS WINAPI fake_reg_query_value(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD, LPBYTE data, LPDWORD size) {
    sys.calls.push_back(std::string("RegQueryValueExA ") + (key == kOpenKey ? "key" : "other") + " " +
                        text_or_null(name) + (reserved != nullptr ? " reserved" : "") +
                        " size=" + (size != nullptr ? std::to_string(*size) : "null"));
    if (!sys.language_value) return ERROR_FILE_NOT_FOUND;
    const auto& value = *sys.language_value;
    // The capacity must be read before *size is overwritten with the value's length.
    const DWORD capacity = *size;
    *size = static_cast<DWORD>(value.size());
    // With the shell's 4-byte buffer, a 5-byte value lands here. Its expected default 0x804 shows
    // the scribbled bytes are not taken as the language.
    if (value.size() > capacity) {
        for (DWORD i = 0; i < capacity; ++i) data[i] = 0x77;
        return ERROR_MORE_DATA;
    }
    for (size_t i = 0; i < value.size(); ++i) data[i] = value[i];
    return ERROR_SUCCESS;
}

LSTATUS WINAPI fake_reg_close_key(HKEY key) {
    sys.calls.push_back(std::string("RegCloseKey ") + (key == kOpenKey ? "key" : "other"));
    return ERROR_INVALID_HANDLE;
}

LANGID WINAPI fake_set_thread_ui_language(LANGID language) {
    sys.calls.push_back("SetThreadUILanguage " + hex(language));
    return 0;
}

HWND WINAPI fake_find_window(LPCSTR window_class, LPCSTR title) {
    sys.calls.push_back("FindWindowA " + text_or_null(window_class) + " " + text_or_null(title));
    return sys.window;
}

LPSTR WINAPI fake_get_command_line() {
    sys.calls.push_back("GetCommandLineA");
    return sys.command_line.data();
}

// Not logged. Bytes 0x81 to 0xFE count as lead bytes only when gbk_lead_bytes is set; otherwise no
// byte does.
BOOL WINAPI fake_is_lead_byte(BYTE byte) { return sys.gbk_lead_bytes && byte >= 0x81 && byte <= 0xFE; }

BOOL WINAPI fake_set_foreground_window(HWND window) {
    sys.calls.push_back("SetForegroundWindow " + window_name(window));
    return FALSE;
}

// 0x4A in the logs is WM_COPYDATA. For it, the tag, the size and every byte of the block are
// recorded.
LRESULT WINAPI fake_send_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    std::string call = "SendMessageA " + window_name(window) + " " + hex(message) + " " + std::to_string(wparam);
    if (message == WM_COPYDATA) {
        const auto* block = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        call += " tag=" + std::to_string(block->dwData) + " cbData=" + std::to_string(block->cbData) + " data=" +
                escaped(static_cast<const char*>(block->lpData), block->cbData);
        sys.message_blocks.push_back(lparam);
    }
    sys.calls.push_back(call);
    return 0;
}

const forwarder::win32_ops fake_ops{
    .init_common_controls = fake_init_common_controls,
    .reg_open_key = fake_reg_open_key,
    .reg_query_value = fake_reg_query_value,
    .reg_close_key = fake_reg_close_key,
    .set_thread_ui_language = fake_set_thread_ui_language,
    .find_window = fake_find_window,
    .get_command_line = fake_get_command_line,
    .is_lead_byte = fake_is_lead_byte,
    .set_foreground_window = fake_set_foreground_window,
    .send_message = fake_send_message,
};

class Shell : public testing::Test {
protected:
    // Each test starts from defaults: key opens, no LangID value, the monitor window is found, and
    // no lead bytes.
    void SetUp() override { sys = fake_system{}; }

    // Every course a run can take must return 0, so the exit code never varies. The returned log
    // covers the whole run.
    static std::vector<std::string> run(const std::string& command_line) {
        sys.command_line = command_line;
        EXPECT_EQ(forwarder::forward_job(fake_ops), 0);
        return sys.calls;
    }
};

// The calls every run starts with when the key opens: initialise controls, open, query with a
// 4-byte buffer, then close.
const std::vector<std::string> kStart = {
    "InitCommonControlsEx size=8 classes=0xFF",
    "RegOpenKeyExA HKCU software\\Halvorn\\Halvorn\\DISPLAY options=0 access=0x2001F",
    "RegQueryValueExA key LangID size=4",
    "RegCloseKey key",
};

// Appends the language set from the setting after kStart. The default 0x804 is what the runs
// without a usable value expect.
std::vector<std::string> with_start(std::vector<std::string> rest, const char* language = "0x804") {
    std::vector<std::string> calls = kStart;
    calls.push_back(std::string("SetThreadUILanguage ") + language);
    calls.insert(calls.end(), rest.begin(), rest.end());
    return calls;
}

// ---- The course of a run ------------------------------------------------------------------------

TEST_F(Shell, ForwardsTheJobPathInTwoMessagesFromOneBlock) {
    // Bytes 09 04 01 00 give 0x409: only the low word counts, as the "0x409" passed below expects.
    sys.language_value = std::vector<BYTE>{0x09, 0x04, 0x01, 0x00};
    // cbData=14 is the 13 characters of C:\jobs\1.prn plus the NUL. The same data goes out under
    // tag 68, then tag 69.
    EXPECT_EQ(run("\"C:\\Program Files\\Quellmar\\QuellmarEx.exe\" \"C:\\jobs\\1.prn\""),
              with_start(
                  {
                      "FindWindowA Quellmar null",
                      "GetCommandLineA",
                      "SetForegroundWindow monitor",
                      "SendMessageA monitor 0x4A 0 tag=68 cbData=14 data=C:\\x5Cjobs\\x5C1.prn\\x00",
                      "SendMessageA monitor 0x4A 0 tag=69 cbData=14 data=C:\\x5Cjobs\\x5C1.prn\\x00",
                  },
                  "0x409"));
    ASSERT_EQ(sys.message_blocks.size(), 2u);
    EXPECT_EQ(sys.message_blocks[0], sys.message_blocks[1]);
}

TEST_F(Shell, EmptyJobPathIsSentAsTheNulAlone) {
    // An unquoted word, an empty quoted string, and blanks before one all end as a one-byte block
    // holding only the NUL.
    for (const char* line : {"QuellmarEx.exe x", "QuellmarEx.exe \"\"", "QuellmarEx.exe \t \"\""}) {
        SCOPED_TRACE(line);
        sys = fake_system{};
        EXPECT_EQ(run(line), with_start({
                                 "FindWindowA Quellmar null",
                                 "GetCommandLineA",
                                 "SetForegroundWindow monitor",
                                 "SendMessageA monitor 0x4A 0 tag=68 cbData=1 data=\\x00",
                                 "SendMessageA monitor 0x4A 0 tag=69 cbData=1 data=\\x00",
                             }));
    }
}

TEST_F(Shell, WithoutTailNothingIsBroughtForwardOrSent) {
    // A bare name, a name followed by blanks, an unclosed quote that swallows the rest of the
    // line, and an empty line. The shell reads the command line in each case but neither brings
    // the window forward nor sends anything.
    for (const char* line : {"QuellmarEx.exe", "QuellmarEx.exe \t ", "\"C:\\Program Files\\QuellmarEx.exe C:\\a.prn", ""}) {
        SCOPED_TRACE(line);
        sys = fake_system{};
        EXPECT_EQ(run(line), with_start({"FindWindowA Quellmar null", "GetCommandLineA"}));
    }
}

TEST_F(Shell, WithoutMonitorWindowTheLanguageIsSetAndTheCommandLineNeverRead) {
    // With no window found, the run stops right after FindWindowA.
    sys.window = nullptr;
    sys.language_value = std::vector<BYTE>{0x09, 0x04};
    EXPECT_EQ(run("QuellmarEx.exe \"C:\\a.prn\""), with_start({"FindWindowA Quellmar null"}, "0x409"));
}

TEST_F(Shell, LeadBytesComeFromTheAnsiCodePage) {
    // The lead byte 0x81 takes the quote after it along, so the program name ends at the blank.
    sys.gbk_lead_bytes = true;
    const auto calls = run("Q\x81\"x \"job\"");
    // Six calls past kStart: SetThreadUILanguage, FindWindowA, GetCommandLineA,
    // SetForegroundWindow and two SendMessageA. cbData=4 is "job" plus the NUL.
    ASSERT_EQ(calls.size(), kStart.size() + 6);
    EXPECT_EQ(calls.back(), "SendMessageA monitor 0x4A 0 tag=69 cbData=4 data=job\\x00");
    // Without lead bytes the same quote opens a quoted name that runs to the end of the line.
    sys = fake_system{};
    EXPECT_EQ(run("Q\x81\"x \"job\""), with_start({"FindWindowA Quellmar null", "GetCommandLineA"}));
}

// ---- The display language from the setting ------------------------------------------------------

struct language_case {
    const char* name;
    LSTATUS open_result;
    std::optional<std::vector<BYTE>> value;
    const char* language;
};

// Worked outcomes. One byte 09 gives 0x809, the default 0x804 with its low byte replaced. A 4-byte
// value keeps only its low word. Five or eight bytes overflow the 4-byte buffer and leave the
// default.
const language_case language_cases[] = {
    {"missing key", ERROR_FILE_NOT_FOUND, std::vector<BYTE>{0x09, 0x04}, "0x804"},
    {"key refusing the access", ERROR_ACCESS_DENIED, std::vector<BYTE>{0x09, 0x04}, "0x804"},
    {"missing value", ERROR_SUCCESS, std::nullopt, "0x804"},
    {"empty value", ERROR_SUCCESS, std::vector<BYTE>{}, "0x804"},
    {"1 byte", ERROR_SUCCESS, std::vector<BYTE>{0x09}, "0x809"},
    {"2 bytes", ERROR_SUCCESS, std::vector<BYTE>{0x09, 0x04}, "0x409"},
    {"4 bytes", ERROR_SUCCESS, std::vector<BYTE>{0x09, 0x04, 0x00, 0x00}, "0x409"},
    {"4 bytes, high word 1", ERROR_SUCCESS, std::vector<BYTE>{0x09, 0x04, 0x01, 0x00}, "0x409"},
    {"5 bytes", ERROR_SUCCESS, std::vector<BYTE>{0x09, 0x04, 0x00, 0x00, 0x00}, "0x804"},
    {"8 bytes", ERROR_SUCCESS, std::vector<BYTE>{0x09, 0x04, 0, 0, 0, 0, 0, 0}, "0x804"},
};

TEST_F(Shell, AppliesTheLanguageOfTheSetting) {
    for (const language_case& c : language_cases) {
        SCOPED_TRACE(c.name);
        sys = fake_system{};
        sys.open_result = c.open_result;
        sys.language_value = c.value;
        // No window, so each run ends right after the language is set and FindWindowA is called.
        sys.window = nullptr;
        std::vector<std::string> expected = {kStart[0], kStart[1]};
        // A failed open means the value is never queried and the key never closed.
        if (c.open_result == ERROR_SUCCESS) expected.insert(expected.end(), {kStart[2], kStart[3]});
        expected.push_back(std::string("SetThreadUILanguage ") + c.language);
        expected.push_back("FindWindowA Quellmar null");
        EXPECT_EQ(run("QuellmarEx.exe \"C:\\a.prn\""), expected);
    }
}

// ---- The display language from the real registry ------------------------------------------------

struct registry_case {
    const char* name;
    bool key;                          // whether the display key exists
    std::optional<DWORD> type;         // the stored value's type, none: no value
    std::vector<BYTE> data;
    uint16_t language;
};

// Includes the terminating NUL: "ab" becomes the 3 bytes 61 62 00.
std::vector<BYTE> text(const char* value) { return std::vector<BYTE>(value, value + std::strlen(value) + 1); }

// REG_SZ "ab" reads as 0x6261, the bytes 0x61 and 0x62 taken little-endian. "abcd" needs 5 bytes
// and, like the 8-byte REG_QWORD, is too long for the 4-byte buffer, giving the default.
const registry_case registry_cases[] = {
    {"no key", false, std::nullopt, {}, 0x0804},
    {"key without value", true, std::nullopt, {}, 0x0804},
    {"REG_DWORD 0x0409", true, REG_DWORD, {0x09, 0x04, 0x00, 0x00}, 0x0409},
    {"REG_DWORD 0x00010409", true, REG_DWORD, {0x09, 0x04, 0x01, 0x00}, 0x0409},
    {"REG_BINARY 09 04", true, REG_BINARY, {0x09, 0x04}, 0x0409},
    {"REG_BINARY 09", true, REG_BINARY, {0x09}, 0x0809},
    {"REG_BINARY empty", true, REG_BINARY, {}, 0x0804},
    {"REG_QWORD 0x0409", true, REG_QWORD, {0x09, 0x04, 0, 0, 0, 0, 0, 0}, 0x0804},
    {"REG_SZ of 3 bytes", true, REG_SZ, text("ab"), 0x6261},
    {"REG_SZ of 5 bytes", true, REG_SZ, text("abcd"), 0x0804},
};

TEST(ShellRegistry, ReadsTheLanguageAndChangesNothing) {
    forwardertest::vendor_tree_guard guard;
    for (const registry_case& c : registry_cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty vendor tree, so values from the previous case cannot leak
        // in.
        forwardertest::delete_tree(forwardertest::kVendorKey);
        if (c.key) {
            // An unrelated value sits beside LangID, so the tree comparison would also catch a
            // change to something other than LangID.
            forwardertest::set_value(forwardertest::kDisplayKey, "Other", REG_SZ, text("kept"));
            if (c.type) forwardertest::set_value(forwardertest::kDisplayKey, "LangID", *c.type, c.data);
        }
        const auto before = forwardertest::read_tree(forwardertest::kVendorKey);
        EXPECT_EQ(forwarder::read_display_language(forwarder::system_ops()), c.language);
        // The whole tree is compared before and after, so reading the language must not write
        // anything.
        EXPECT_EQ(forwardertest::read_tree(forwardertest::kVendorKey), before);
    }
}

}  // namespace
