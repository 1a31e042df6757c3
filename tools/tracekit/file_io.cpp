// Files for the readers and the capture writer, on POSIX and on Windows: a file read as a byte
// source (a regular file knows its size before it is read), whether two paths name one file, and
// a file written as it is made. A signal cuts a blocking open, read or write short on POSIX (the
// tool's handlers do not restart calls, so that Ctrl-C is seen): each is tried again unless the
// stop predicate says to stop.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "input.h"
#include "tracekit.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tracekit {
namespace {

#ifdef _WIN32
using stat_t = struct _stati64;
int stat_handle(int fd, stat_t& st) { return _fstati64(fd, &st); }
bool is_regular(const stat_t& st) { return (st.st_mode & _S_IFMT) == _S_IFREG; }
bool is_directory(const stat_t& st) { return (st.st_mode & _S_IFMT) == _S_IFDIR; }
int open_read(const std::string& path) { return _open(path.c_str(), _O_RDONLY | _O_BINARY); }
int read_fd(int fd, char* out, std::size_t size) {
    return _read(fd, out, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
void close_fd(int fd) { _close(fd); }
#else
using stat_t = struct stat;
int stat_handle(int fd, stat_t& st) { return ::fstat(fd, &st); }
bool is_regular(const stat_t& st) { return S_ISREG(st.st_mode); }
bool is_directory(const stat_t& st) { return S_ISDIR(st.st_mode); }
int open_read(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
ssize_t read_fd(int fd, char* out, std::size_t size) { return ::read(fd, out, size); }
void close_fd(int fd) { ::close(fd); }
#endif

class file_source : public byte_source {
public:
    file_source(int fd, std::optional<uint64_t> size) : fd_(fd), size_(size) {}
    ~file_source() override { close_fd(fd_); }
    file_source(const file_source&) = delete;
    file_source& operator=(const file_source&) = delete;

    std::size_t read(char* out, std::size_t size, std::string& error, bool& interrupted) override {
        const auto got = read_fd(fd_, out, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno == EINTR) interrupted = true;
        else error = std::strerror(errno);
        return 0;
    }
    std::optional<uint64_t> size() const override { return size_; }

private:
    int fd_;
    std::optional<uint64_t> size_;
};

}  // namespace

namespace detail {

opened_file open_for_reading(const std::string& path, const std::function<bool()>& stop) {
    opened_file out;
    int fd = -1;
    // Opening a FIFO waits for its writer; a signal ends the wait.
    while ((fd = open_read(path)) < 0) {
        if (errno != EINTR) {
            out.error = "cannot open '" + path + "': " + std::strerror(errno);
            return out;
        }
        if (stop && stop()) throw read_stopped{};
    }
    stat_t st{};
    if (stat_handle(fd, st) != 0) {
        out.error = "cannot read '" + path + "': " + std::strerror(errno);
        close_fd(fd);
        return out;
    }
    if (is_directory(st)) {
        out.error = "cannot read '" + path + "': it is a directory";
        close_fd(fd);
        return out;
    }
    out.regular = is_regular(st);
    std::optional<uint64_t> size;
    if (out.regular && st.st_size >= 0) size = static_cast<uint64_t>(st.st_size);
    out.source = std::make_unique<file_source>(fd, size);
    return out;
}

}  // namespace detail

bool same_file(const std::string& a, const std::string& b) {
#ifdef _WIN32
    const auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
        const HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        const bool known = GetFileInformationByHandle(h, &info) != 0;
        CloseHandle(h);
        return known;
    };
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    if (!identity(a, x) || !identity(b, y)) return false;
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
#else
    struct stat x {}, y{};
    if (::stat(a.c_str(), &x) != 0 || ::stat(b.c_str(), &y) != 0) return false;
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
#endif
}

// ---- A file written as it is made -----------------------------------------------------------------

namespace {

constexpr std::size_t kOutputBuffer = 64 * 1024;

std::string reason(int error) { return error != 0 ? std::strerror(error) : "the system gave no reason"; }

#ifdef _WIN32
// Names of devices, not files, whatever their folder or extension ("NUL", "COM1.txt").
bool names_a_device(const std::string& path) {
    if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0) return true;
    std::string stem = std::filesystem::path(path).stem().string();
    for (char& c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '1' &&
           stem[3] <= '9';
}
#endif

}  // namespace

output_file::~output_file() { discard(); }

output_file::status output_file::open(const std::string& path, std::function<bool()> stop, std::string& error) {
    discard();
    stop_ = std::move(stop);
    path_ = path;
    temporary_.clear();
    buffer_.clear();
#ifdef _WIN32
    if (names_a_device(path)) {
        const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = "the file cannot be created: the system error " + std::to_string(GetLastError());
            return status::failed;
        }
        handle_ = reinterpret_cast<intptr_t>(h);
        open_ = true;
        return status::ok;
    }
    std::string target = path;
#else
    // Something that is not a regular file (a FIFO, a device) is written directly; a regular file
    // is replaced, through a symbolic link at the file it names.
    std::string target = path;
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        int fd = -1;
        while ((fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC)) < 0) {
            if (errno != EINTR) {
                error = "the file cannot be created: " + reason(errno);
                return status::failed;
            }
            if (stop_ && stop_()) return status::stopped;
        }
        handle_ = fd;
        open_ = true;
        return status::ok;
    }
    if (exists) {
        std::error_code ignored;
        const std::filesystem::path resolved = std::filesystem::canonical(path, ignored);
        if (!ignored) target = resolved.string();
    }
#endif
    path_ = target;
    // A temporary file beside the target, that no other run of the tool takes.
    static unsigned counter = 0;
#ifdef _WIN32
    const unsigned long process = GetCurrentProcessId();
#else
    const auto process = static_cast<unsigned long>(::getpid());
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = target + ".partial-" + std::to_string(process) + "-" + std::to_string(++counter);
#ifdef _WIN32
        const int fd = _open(temporary_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            handle_ = fd;
            open_ = true;
            return status::ok;
        }
#else
        const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (exists) ::fchmod(fd, st.st_mode & 07777);  // the file it replaces keeps its permissions
            handle_ = fd;
            open_ = true;
            return status::ok;
        }
        // A folder that takes no new file, holding a file that may be written: that file is
        // written in place, as it can only be.
        if (exists && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            temporary_.clear();
            while ((handle_ = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)) < 0) {
                if (errno != EINTR) {
                    error = "the file cannot be created: " + reason(errno);
                    return status::failed;
                }
                if (stop_ && stop_()) return status::stopped;
            }
            open_ = true;
            return status::ok;
        }
#endif
        if (errno == EEXIST) continue;
        if (errno == EINTR) {
            if (stop_ && stop_()) return status::stopped;
            continue;
        }
        error = "the file cannot be created: " + reason(errno);
        temporary_.clear();
        return status::failed;
    }
    error = "the file cannot be created: no free name for its temporary file beside it";
    temporary_.clear();
    return status::failed;
}

output_file::status output_file::put_out(const char* bytes, std::size_t size, std::string& error) {
    while (size != 0) {
#ifdef _WIN32
        DWORD wrote = 0;
        BOOL ok = FALSE;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        if (temporary_.empty()) {
            ok = WriteFile(reinterpret_cast<HANDLE>(handle_), bytes, chunk, &wrote, nullptr);
        } else {
            const int n = _write(static_cast<int>(handle_), bytes, chunk);
            ok = n >= 0;
            wrote = ok ? static_cast<DWORD>(n) : 0;
        }
        if (!ok || wrote == 0) {
            error = "the file cannot be written: " + (temporary_.empty() ? "the system error " + std::to_string(GetLastError())
                                                                          : reason(errno));
            return status::failed;
        }
        bytes += wrote;
        size -= wrote;
#else
        const ssize_t wrote = ::write(static_cast<int>(handle_), bytes, size);
        if (wrote < 0) {
            if (errno == EINTR) {
                if (stop_ && stop_()) return status::stopped;
                continue;
            }
            error = "the file cannot be written: " + reason(errno);
            return status::failed;
        }
        if (wrote == 0) {
            error = "the file cannot be written: " + reason(0);
            return status::failed;
        }
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
#endif
    }
    return status::ok;
}

output_file::status output_file::flush(std::string& error) {
    const status s = put_out(buffer_.data(), buffer_.size(), error);
    buffer_.clear();
    return s;
}

output_file::status output_file::write(std::string_view bytes, std::string& error) {
    if (!open_) {
        error = "the file cannot be written: it is not open";
        return status::failed;
    }
    if (buffer_.size() + bytes.size() > kOutputBuffer) {
        if (const status s = flush(error); s != status::ok) return s;
        if (bytes.size() > kOutputBuffer) return put_out(bytes.data(), bytes.size(), error);
    }
    buffer_.append(bytes);
    return status::ok;
}

output_file::status output_file::commit(std::string& error) {
    if (!open_) {
        error = "the file cannot be written: it is not open";
        return status::failed;
    }
    status s = flush(error);
    if (s != status::ok) return s;
    open_ = false;
#ifdef _WIN32
    bool closed = true;
    if (temporary_.empty()) closed = CloseHandle(reinterpret_cast<HANDLE>(handle_)) != 0;
    else closed = _close(static_cast<int>(handle_)) == 0;
    handle_ = -1;
    if (!closed) {
        error = "the file cannot be written: " + reason(errno);
        discard();
        return status::failed;
    }
    if (!temporary_.empty() && !MoveFileExA(temporary_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = "the file cannot be written: the system error " + std::to_string(GetLastError());
        discard();
        return status::failed;
    }
#else
    const int closed = ::close(static_cast<int>(handle_));
    const int close_error = errno;
    handle_ = -1;
    if (closed != 0 && close_error != EINTR) {
        error = "the file cannot be written: " + reason(close_error);
        discard();
        return status::failed;
    }
    if (!temporary_.empty()) {
        if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
            error = "the file cannot be written: " + reason(errno);
            discard();
            return status::failed;
        }
    }
#endif
    temporary_.clear();
    return status::ok;
}

void output_file::discard() {
    if (open_) {
#ifdef _WIN32
        if (temporary_.empty()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
        else _close(static_cast<int>(handle_));
#else
        ::close(static_cast<int>(handle_));
#endif
        open_ = false;
        handle_ = -1;
    }
    if (!temporary_.empty()) {
        std::remove(temporary_.c_str());
        temporary_.clear();
    }
    buffer_.clear();
}

}  // namespace tracekit
