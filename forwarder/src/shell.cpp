#include "shell.h"

#include <cstddef>

#include "forward.h"

namespace forwarder {

namespace {

// The eight control class groups whose flags fill the low byte, list views to animations.
constexpr DWORD kCommonControlClasses = ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES | ICC_BAR_CLASSES |
                                        ICC_TAB_CLASSES | ICC_UPDOWN_CLASS | ICC_PROGRESS_CLASS |
                                        ICC_HOTKEY_CLASS | ICC_ANIMATE_CLASS;
static_assert(kCommonControlClasses == 0xFF);
static_assert(sizeof(INITCOMMONCONTROLSEX) == 8);

#ifdef _WIN64
// The block in its 64-bit layout: tag, byte count, data address.
static_assert(offsetof(COPYDATASTRUCT, dwData) == 0 && sizeof(COPYDATASTRUCT::dwData) == 8);
static_assert(offsetof(COPYDATASTRUCT, cbData) == 8 && sizeof(COPYDATASTRUCT::cbData) == 4);
static_assert(offsetof(COPYDATASTRUCT, lpData) == 16 && sizeof(COPYDATASTRUCT) == 24);
#endif

lead_byte_set ansi_lead_bytes(const win32_ops& ops) {
    lead_byte_set lead_bytes{};
    for (std::size_t byte = 0; byte < lead_bytes.size(); ++byte) {
        lead_bytes[byte] = ops.is_lead_byte(static_cast<BYTE>(byte)) != FALSE;
    }
    return lead_bytes;
}

}  // namespace

win32_ops system_ops() {
    return win32_ops{
        .init_common_controls = &::InitCommonControlsEx,
        .reg_open_key = &::RegOpenKeyExA,
        .reg_query_value = &::RegQueryValueExA,
        .reg_close_key = &::RegCloseKey,
        .set_thread_ui_language = &::SetThreadUILanguage,
        .find_window = &::FindWindowA,
        .get_command_line = &::GetCommandLineA,
        .is_lead_byte = &::IsDBCSLeadByte,
        .set_foreground_window = &::SetForegroundWindow,
        .send_message = &::SendMessageA,
    };
}

uint16_t read_display_language(const win32_ops& ops) {
    unsigned char value[4] = {};
    DWORD size = 0;
    bool have_value = false;
    HKEY key = nullptr;
    if (ops.reg_open_key(HKEY_CURRENT_USER, kDisplayKey, 0, kDisplayKeyAccess, &key) == ERROR_SUCCESS) {
        size = sizeof value;
        // Whatever the value's type. Only a successful query says which bytes hold the value:
        // for a value longer than the buffer the system leaves the buffer's contents undefined.
        have_value = ops.reg_query_value(key, kLanguageValue, nullptr, nullptr, value, &size) == ERROR_SUCCESS;
        ops.reg_close_key(key);
    }
    return display_language(have_value ? value : nullptr, have_value ? size : 0);
}

int forward_job(const win32_ops& ops) {
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = kCommonControlClasses;
    ops.init_common_controls(&controls);

    ops.set_thread_ui_language(read_display_language(ops));

    HWND monitor = ops.find_window(kMonitorClass, nullptr);
    if (monitor == nullptr) return 0;

    const auto tail_path = job_path(command_tail(ops.get_command_line(), ansi_lead_bytes(ops)));
    if (!tail_path) return 0;
    const path_copy path(*tail_path);
    if (!path.ok()) return 0;

    ops.set_foreground_window(monitor);

    // Both sends are synchronous and carry the same block; the monitor window copies the data
    // while it handles each message, and nothing writes through lpData.
    const copy_data first = first_copy_data(path.path());
    COPYDATASTRUCT block{};
    block.dwData = first.tag;
    block.cbData = first.size;
    block.lpData = const_cast<char*>(first.data);
    ops.send_message(monitor, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block));
    block.dwData = kSecondTag;
    ops.send_message(monitor, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block));
    return 0;
}

}  // namespace forwarder
