#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace boardtest {
namespace {

std::string temporary_path(const char* what) {
    static int counter = 0;
    return "/tmp/boardtest-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + "-" + what;
}

}  // namespace

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

running_program::running_program(const std::string& program, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& environment)
    : out_path_(temporary_path("out")), err_path_(temporary_path("err")) {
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

running_program::~running_program() {
    if (pid_ > 0) finish(1);
    std::remove(out_path_.c_str());
    std::remove(err_path_.c_str());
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
    result.out = read_file(out_path_);
    result.err = read_file(err_path_);
    return result;
}

bool running_program::send_signal(int number) { return pid_ > 0 && kill(pid_, number) == 0; }

bool running_program::waiting_in(long number) const {
    if (pid_ <= 0) return false;
    // "NR ARG1 ..." while in a system call, "running" or "-1 ..." otherwise.
    return read_file("/proc/" + std::to_string(pid_) + "/syscall").rfind(std::to_string(number) + " ", 0) == 0;
}

process_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& environment, unsigned limit_s) {
    running_program running(program, args, environment);
    return running.finish(limit_s);
}

}  // namespace boardtest
