// Running a program of the build as a separate process, with chosen environment variables, and
// collecting its exit code and output: for tests of what happens when a host loads the library
// (its start-up reads the environment) and of boardctl.
#pragma once

#include <map>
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

// Starts a program without waiting; finish() waits for it.
class running_program {
public:
    running_program(const std::string& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& environment);
    ~running_program();
    running_program(const running_program&) = delete;
    running_program& operator=(const running_program&) = delete;
    process_result finish(unsigned limit_s = 60);
    // Sends a signal (SIGTERM, SIGINT) to the running program; false when it is not running.
    bool send_signal(int number);
    // True while the program sits in system call `number` (SYS_poll, ...), as the kernel reports
    // in /proc/PID/syscall; false while it does anything else or when the kernel does not say.
    bool waiting_in(long number) const;

private:
    int pid_ = -1;
    std::string out_path_, err_path_;
};

std::string read_file(const std::string& path);

}  // namespace boardtest
