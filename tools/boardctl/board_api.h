// The exports boardctl uses, reached through a table of function pointers: on Windows the table
// is filled from boardlink.dll beside the program (so the tool runs against whichever DLL is in
// its folder, the board's or the simulator's); natively from the library it is linked with.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "boardlink.h"

#define BOARDCTL_EXPORTS(X)                                                                                  \
    X(open_usb_board_seiko) X(close_usb_board) X(cpu_usb_get_port_version) X(cpu_usb_get_machine_mode)       \
    X(cpu_usb_get_language_mode) X(cpu_usb_get_board_machine_length) X(cpu_usb_get_board_picbegin_picend_change) \
    X(cpu_usb_get_board_machine_version) X(cpu_usb_get_printer_ready) X(cpu_usb_get_key_state)               \
    X(cpu_usb_read_register) X(cpu_usb_write_register) X(cpu_usb_test_read_register)                         \
    X(cpu_usb_test_write_register) X(cpu_usb_get_address_param) X(cpu_usb_set_address_param)                \
    X(cpu_usb_motor_move) X(cpu_usb_motor_stop) X(cpu_usb_speed_down_stop) X(cpu_usb_adjust_motor_move)      \
    X(cpu_usb_get_steps_count) X(cpu_usb_get_printhead_param) X(cpu_usb_get_printhead_param_12)              \
    X(cpu_usb_get_printhead_param_24) X(cpu_usb_get_printhead_tempreture)                                    \
    X(cpu_usb_get_printhead_tempreture_12) X(cpu_usb_get_printhead_tempreture_24)                            \
    X(cpu_usb_get_printhead_pressure) X(cpu_usb_get_printhead_pressure_12) X(cpu_usb_get_printhead_pressure_24) \
    X(cpu_usb_set_printhead_param) X(cpu_usb_set_printhead_param_12) X(cpu_usb_set_printhead_param_24)       \
    X(cpu_usb_set_printhead_tempreture) X(cpu_usb_set_uv_lamp_high_Left) X(cpu_usb_set_uv_lamp_high_right)   \
    X(cpu_usb_set_pump1) X(cpu_usb_set_pump2) X(cpu_usb_set_pump3) X(cpu_usb_hj_set_printer_clean)           \
    X(cpu_usb_hj_set_printer_off) X(cpu_usb_hj_get_printer_clean_busy) X(cpu_usb_get_cizhuangji_clean_busy)  \
    X(cpu_usb_reset_fifo) X(cpu_usb_set_pic_begin) X(cpu_usb_set_pic_end) X(cpu_usb_set_pic_length)          \
    X(cpu_usb_set_blank_on) X(cpu_usb_get_fifo_prepare) X(cpu_usb_board_dma_begin)                           \
    X(cpu_usb_copy_buf_to_board) X(cpu_usb_board_dma_end) X(cpu_usb_get_page_num) X(cpu_usb_get_print_num)

struct board_api {
#define BOARDCTL_FIELD(name) decltype(&::name) name = nullptr;
    BOARDCTL_EXPORTS(BOARDCTL_FIELD)
#undef BOARDCTL_FIELD
};

// Fills `api`. On failure returns false with a one-line reason in `error`.
bool load_board_api(board_api& api, std::string& error);

// `boardctl check`: running a host program. Only the native (Linux) build runs programs; on Windows
// can_run_programs() is false.
bool can_run_programs();
// A new folder that only this user can enter, under the system's temporary folder (TMPDIR, else
// /tmp); empty, with the reason in `error`, when none can be made.
std::string make_private_folder(std::string& error);
// Runs `argv` (argv[0] found on PATH as a shell would, but with no shell: every argument reaches the
// program as it is) with `environment` set on top of this process's, its standard streams this
// process's, and waits for it to end. Gives its exit code, or 128 + the signal that ended it, which
// `signal_ended` then names ("signal 11 (Segmentation fault)"; empty when the program exited); -1
// with the reason in `error` when it cannot be started. An interrupt while it runs is passed on to
// it as SIGTERM, once, and the wait goes on.
int run_and_wait(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& environment,
                 std::string& signal_ended, std::string& error);

// Platform bits the tool needs besides the library.
bool stderr_is_terminal();
bool stdin_is_terminal();
void sleep_ms(unsigned ms);

// Ctrl-C and termination requests (SIGINT, SIGTERM and SIGHUP; on Windows the console's Ctrl-C, Ctrl-Break
// and close events) no longer end the program at once: they set a flag that the commands which
// wait or stream (a move waited for, a print pass, the shell) check, so that they stop what they
// drive before the program ends, and that every command checks before it begins and before it
// reports. A read_input() that waits returns when one arrives. An interrupt that arrived before the
// program started, held back by a blocked signal mask it inherited, counts as soon as it starts;
// a hangup that the program was told to ignore (nohup) stays ignored.
void watch_interrupts();
bool interrupted();

// While it lives, waits on a thread of its own for an interrupt, and runs `on_interrupt` there,
// once, as soon as one arrives (at once when one came before the watch began). For a wait inside
// the library that only closing the board's link ends (the FIFO wait): the command closes it from
// there. Ending the watch ends its thread, after `on_interrupt` when that has begun.
class interrupt_watch {
public:
    explicit interrupt_watch(std::function<void()> on_interrupt);
    ~interrupt_watch();
    interrupt_watch(const interrupt_watch&) = delete;
    interrupt_watch& operator=(const interrupt_watch&) = delete;

private:
    struct waiting;
    std::unique_ptr<waiting> waiting_;
};

// A write to a pipe whose reader has gone fails (EPIPE) instead of ending the program, so that the
// lost output is reported like any other.
void prepare_output();

// What open_regular_file() found at a path.
enum class path_kind {
    regular,     // opened
    directory,   // refused
    other,       // refused: a FIFO, a device, a socket; none of them has a fixed size
    unopenable,  // missing, unreadable: `reason` says why
};

// Opens `path` for reading when it is a regular file, and gives its descriptor and size. Anything
// else is refused without being waited on (opening a FIFO for good would wait for a writer, and
// /dev/zero never ends): -1, with what the path is.
int open_regular_file(const std::string& path, path_kind& kind, unsigned long long& size, std::string& reason);
void close_input(int fd);

// Reads up to `size` bytes of descriptor `fd` (a file, a pipe, a terminal): the count, 0 at the
// end, or -1 with errno set. A read that waits for input ends when an interrupt arrives, and one
// that would begin after it does not begin: -1 with errno EINTR. A file is read through this too,
// so that a long read of one stops at an interrupt like any wait.
long read_input(int fd, char* into, std::size_t size);
