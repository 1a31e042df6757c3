// The Win32 shell of the forwarder: the platform operations it uses, in the order it uses them,
// and the run of one job over them. The program wires in the system's own operations; the tests
// wire in recorders, so the exact arguments and order of every call can be checked in-process.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <cstdint>

namespace forwarder {

inline constexpr char kMonitorClass[] = "Quellmar";
inline constexpr char kDisplayKey[] = "software\\Halvorn\\Halvorn\\DISPLAY";
inline constexpr char kLanguageValue[] = "LangID";

// The key is opened for reading together with value setting and subkey creation; the forwarder
// uses the handle only to read. A key that refuses this access leaves the default language.
inline constexpr REGSAM kDisplayKeyAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
static_assert(kDisplayKeyAccess == 0x2001F);

struct win32_ops {
    decltype(&::InitCommonControlsEx) init_common_controls;
    decltype(&::RegOpenKeyExA) reg_open_key;
    decltype(&::RegQueryValueExA) reg_query_value;
    decltype(&::RegCloseKey) reg_close_key;
    decltype(&::SetThreadUILanguage) set_thread_ui_language;
    decltype(&::FindWindowA) find_window;
    decltype(&::GetCommandLineA) get_command_line;
    decltype(&::IsDBCSLeadByte) is_lead_byte;  // of the ANSI code page, GetCommandLineA's
    decltype(&::SetForegroundWindow) set_foreground_window;
    decltype(&::SendMessageA) send_message;
};

// The system's own operations.
win32_ops system_ops();

// The user's display language: the "LangID" value under the display key of the current user,
// or the default when the key or a usable value is missing. Only reads the registry.
uint16_t read_display_language(const win32_ops& ops);

// One run: initialise the common controls, apply the display language to the calling thread,
// find the monitor window and, when there is one and the command line has a tail, bring it to
// the foreground and send it the job path in two WM_COPYDATA messages (tags 68, then 69).
// Returns the process's exit code, always 0: the forwarder reports nothing.
int forward_job(const win32_ops& ops);

}  // namespace forwarder
