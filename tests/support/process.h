// Running a program of the build as a separate process, with chosen environment variables, and
// collecting its exit code and output: for tests of what happens when a host loads the library
// (its start-up reads the environment) and of boardctl. While it runs, a test can see what it
// waits for, as the kernel reports it in /proc, and so signal it at a moment it has chosen rather
// than after a pause that stands for one.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace boardtest {

struct process_result {
    int exit = -1;           // the exit code, or 128 + the signal
    bool timed_out = false;  // killed after the time limit
    std::string out;
    std::string err;
};

// Runs `program` with `args`; `environment` sets (or, with an empty value, removes) variables of
// this process's environment. Waits at most `limit_s` seconds, then kills it.
process_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& environment, unsigned limit_s = 60);

// The system call a program sits in, as /proc/PID/syscall reports it: its number and its first
// argument (a file descriptor for read, write and poll's array for poll).
struct system_call {
    long number = -1;
    unsigned long long first = 0;
};

// Starts a program without waiting; finish() waits for it.
class running_program {
public:
    // `pending_at_start`: signals that are already pending, and blocked, when the program starts
    // (raised between fork and exec with the mask blocking them), as when an interrupt comes
    // before a program has installed its handlers; the program sees them once it unblocks them.
    running_program(const std::string& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& environment,
                    const std::vector<int>& pending_at_start = {});
    ~running_program();
    running_program(const running_program&) = delete;
    running_program& operator=(const running_program&) = delete;
    process_result finish(unsigned limit_s = 60);
    // Sends a signal (SIGTERM, SIGINT) to the running program; false when it is not running.
    bool send_signal(int number);
    // True while the program sits in system call `number` (SYS_poll, ...), as the kernel reports
    // in /proc/PID/syscall; false while it does anything else or when the kernel does not say.
    bool waiting_in(long number) const;
    // The system call the program sits in; nothing while it runs on a processor or has ended.
    std::optional<system_call> blocked_in() const;
    // True while the program sits in system call `number` on a descriptor (its first argument)
    // that names `path`: a read of a FIFO, a write to one.
    bool waiting_in(long number, const std::string& path) const;
    // True when one of the program's descriptors names `path` (/proc/PID/fd).
    bool has_open(const std::string& path) const;
    // True while signal `number` is pending for the program: sent and not yet taken (nor thrown
    // away as ignored), as /proc/PID/status says.
    bool signal_pending(int number) const;
    // The processor time the program has used so far, user and system, in seconds, as
    // /proc/PID/stat says; -1 when it does not. A program that spins in a loop with no system call
    // (a wait on a board whose clock stands still) shows no other sign of where it is.
    double cpu_seconds() const;
    // Whether /proc tells what a process waits in: on a kernel that does not, tests that wait for
    // it cannot run.
    static bool kernel_reports_system_calls();

private:
    std::string proc(const std::string& name) const;
    int pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
};

// Polls `done` every few milliseconds until it is true, at most `limit_s` seconds: false when the
// limit passed first. For events the test can only see by looking (a file's content, what /proc
// says of a process); the limit is generous, for a loaded machine.
bool wait_until(const std::function<bool()>& done, unsigned limit_s = 60);

std::string read_file(const std::string& path);

}  // namespace boardtest
