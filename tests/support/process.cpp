#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace boardtest {
namespace {

// A file of its own for a program's output: made by mkostemp under the system's temporary folder,
// so that no other test or run of the suite can have the name, and unlinked at once, so that
// nothing is left behind whatever happens to the test. Only the descriptor remains.
int private_output_file() {
    std::string pattern = (std::filesystem::temp_directory_path() / "boardtest-output-XXXXXX").string();
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) unlink(pattern.c_str());
    return fd;
}

std::string read_whole(int fd) {
    std::string text;
    char block[65536];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, block, sizeof block, at);
        if (got <= 0) break;
        text.append(block, static_cast<std::size_t>(got));
        at += got;
    }
    return text;
}

// The same file: both paths name one inode (stat follows /proc's links to the open file).
bool same_file(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

running_program::running_program(const std::string& program, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& environment,
                                 const std::vector<int>& pending_at_start)
    : out_fd_(private_output_file()), err_fd_(private_output_file()) {
    if (out_fd_ < 0 || err_fd_ < 0) return;
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (environment.count(name) == 0) env_text.push_back(entry);
    }
    for (const auto& [name, value] : environment)
        if (!value.empty()) env_text.push_back(name + "=" + value);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);

    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    if (pending_at_start.empty()) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out_fd_, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err_fd_, STDERR_FILENO);
        pid_t pid = -1;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()) == 0) pid_ = pid;
        posix_spawn_file_actions_destroy(&actions);
        return;
    }

    // Everything the child needs is made before the fork: between fork and exec it makes only
    // async-signal-safe calls.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int number : pending_at_start) sigaddset(&blocked, number);
    const pid_t pid = fork();
    if (pid == 0) {
        const int input = open("/dev/null", O_RDONLY);
        if (input < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(out_fd_, STDOUT_FILENO) < 0 ||
            dup2(err_fd_, STDERR_FILENO) < 0)
            _exit(127);
        // Blocked first, then raised: each signal is pending when exec runs, which keeps both the
        // mask and the pending set. An ignored signal would be thrown away when raised.
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        for (const int number : pending_at_start) sigaction(number, &default_action, nullptr);
        sigprocmask(SIG_BLOCK, &blocked, nullptr);
        for (const int number : pending_at_start) kill(getpid(), number);
        execve(program.c_str(), argv.data(), env.data());
        _exit(127);
    }
    if (pid > 0) pid_ = pid;
}

running_program::~running_program() {
    if (pid_ > 0) finish(1);
    if (out_fd_ >= 0) close(out_fd_);
    if (err_fd_ >= 0) close(err_fd_);
}

process_result running_program::finish(unsigned limit_s) {
    process_result result;
    if (pid_ <= 0) return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            result.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = read_whole(out_fd_);
    result.err = read_whole(err_fd_);
    return result;
}

bool running_program::send_signal(int number) { return pid_ > 0 && kill(pid_, number) == 0; }

std::string running_program::proc(const std::string& name) const {
    return "/proc/" + std::to_string(pid_) + "/" + name;
}

std::optional<system_call> running_program::blocked_in() const {
    if (pid_ <= 0) return std::nullopt;
    // "NR ARG1 ... SP PC" while in a system call, "running" or "-1 SP PC" otherwise.
    std::istringstream text(read_file(proc("syscall")));
    system_call call;
    std::string first;
    if (!(text >> call.number >> first) || call.number < 0) return std::nullopt;
    call.first = std::strtoull(first.c_str(), nullptr, 0);
    return call;
}

bool running_program::waiting_in(long number) const {
    const std::optional<system_call> call = blocked_in();
    return call && call->number == number;
}

bool running_program::waiting_in(long number, const std::string& path) const {
    const std::optional<system_call> call = blocked_in();
    return call && call->number == number && same_file(proc("fd/" + std::to_string(call->first)), path);
}

bool running_program::has_open(const std::string& path) const {
    if (pid_ <= 0) return false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(proc("fd"), error))
        if (same_file(entry.path().string(), path)) return true;
    return false;
}

bool running_program::signal_pending(int number) const {
    if (pid_ <= 0 || number < 1 || number > 64) return false;
    std::istringstream text(read_file(proc("status")));
    // SigPnd: pending for the thread; ShdPnd: for the whole process (what kill() makes).
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
        const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
        if ((mask >> (number - 1)) & 1u) return true;
    }
    return false;
}

double running_program::cpu_seconds() const {
    if (pid_ <= 0) return -1;
    // "PID (COMM) STATE ..." with utime and stime the 14th and 15th fields; COMM may hold blanks
    // and parentheses, so the fields are counted from its last ')'.
    const std::string text = read_file(proc("stat"));
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(text.substr(end + 1));
    std::string field;
    for (int i = 3; i < 14 && fields >> field; ++i) {
    }
    unsigned long long user = 0, system = 0;
    if (!(fields >> user >> system)) return -1;
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool running_program::kernel_reports_system_calls() { return !read_file("/proc/self/syscall").empty(); }

bool wait_until(const std::function<bool()>& done, unsigned limit_s) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

process_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& environment, unsigned limit_s) {
    running_program running(program, args, environment);
    return running.finish(limit_s);
}

}  // namespace boardtest
