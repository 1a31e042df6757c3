// The trace: when BOARDLINK_TRACE names a file at load time, every build of the library (the board
// DLL, the simulator DLL, the native library) appends one line per export call and, under it, one
// line per driver call that export made. It is the one thing the library writes, and only when
// asked. The format (tab-separated; docs in README "Diagnosing a machine"):
//
//   <time> <pid>/<tid> call   <export> <arguments> <result> <slot after>
//   <time> <pid>/<tid> driver <code> <request> <register> <R|W> <length> <bytes> <ok|failed> [x<repeats>]
//   <time> <pid>/<tid> return <export> - <result> <slot after>     (after a call line shown as "...")
//   <time> <pid>/<tid> load   boardlink <version> <board|simulator>
//
// An export's line and its driver lines are appended in one write, so lines stay whole and
// together when threads and processes share the file. Identical driver calls in a row (a FIFO
// wait's reads) share one line with a repeat count. An export whose driver lines outgrow the
// buffer (a long FIFO wait of changing answers) writes its call line early with the result "..."
// and ends with a return line.
//
// When the trace is off, an export pays one load of a flag. When it is on, nothing allocates: each
// traced export formats its lines on its own stack.
#pragma once

#include <atomic>
#include <cstdint>

namespace boardlink::trace {

extern std::atomic<bool> enabled;

inline bool on() noexcept { return enabled.load(std::memory_order_relaxed); }

// Starts the trace when BOARDLINK_TRACE names a file; a file that cannot be opened is reported
// once (stderr, and the debugger's output on Windows) and the library runs without a trace.
// `build` names the build in the load line ("board", "simulator").
void start_from_environment(const char* build) noexcept;

// Starts the trace on `path` unless it is already on (the simulator's `trace` setting).
void start(const char* path, const char* build) noexcept;

// Ends the trace; for a host that frees the library.
void stop() noexcept;

// One driver call as it returned: the control code, its input, its output buffer and the result.
// The core calls it for every driver call while the trace is on.
void driver_call(uint32_t code, const void* in, uint32_t in_size, const void* out, uint32_t out_size,
                 bool ok) noexcept;

// ---- Export lines ----------------------------------------------------------------------------------

// An argument as the trace sees it, whatever its C type.
struct argument {
    int64_t integer = 0;
    float real = 0;
    const void* pointer = nullptr;
};

inline argument as_argument(int32_t value) { return {value, 0, nullptr}; }
inline argument as_argument(uint32_t value) { return {value, 0, nullptr}; }
inline argument as_argument(float value) { return {0, value, nullptr}; }
inline argument as_argument(const void* value) { return {0, 0, value}; }

// Writes the export's line and the driver lines it gathered. `shape` says how each argument is
// shown (export_list.h); `handle_result` shows the result as a handle or address.
class call {
public:
    call(const char* name, const char* shape, const argument* arguments, int count) noexcept;
    ~call();
    call(const call&) = delete;
    call& operator=(const call&) = delete;

    void finish(int64_t result, bool handle_result) noexcept;
    void add_driver_line(uint32_t code, const void* in, uint32_t in_size, const void* out, uint32_t out_size,
                         bool ok) noexcept;

private:
    static constexpr uint32_t kHead = 1024;    // room for the call line in front of the driver lines
    static constexpr uint32_t kText = 12288;  // call line and driver lines
    static constexpr uint32_t kLine = 2048;   // one driver line

    void flush_pending() noexcept;
    uint32_t format_call_line(char* out, uint32_t size, const char* result, const char* slot_after) const noexcept;

    const char* name_;
    const char* shape_;
    const argument* arguments_;
    int count_;
    intptr_t* slot_ = nullptr;
    intptr_t slot_before_ = 0;
    uint64_t start_us_;
    void* previous_;
    bool pending_ = false;  // the call line went out early, with "..."
    uint32_t used_ = kHead;
    uint32_t last_start_ = 0;  // where the last driver line begins, for its repeat count
    uint32_t last_length_ = 0;
    uint32_t repeats_ = 0;
    char last_body_[kLine];
    char text_[kText];
};

// GCC's noipa. Clang (the fuzz build, which is never shipped) has no such attribute and warns
// about it; there the traced path is kept out of line by noinline alone.
#if defined(__clang__)
#define BOARDLINK_NO_IPA
#else
#define BOARDLINK_NO_IPA [[gnu::noipa]]
#endif

// The export wrappers (exports.h): the operation alone when the trace is off, else the operation
// between a call's start and its line. The traced path takes the operation as a plain pointer and
// is kept out of the optimiser's reach (noipa), so there is one copy per signature rather than one
// per export with the operation inlined into it: the shipped DLL stays small.
template <typename Ret, typename... Params, typename... Args>
[[gnu::noinline]] BOARDLINK_NO_IPA Ret traced_call(const char* name, const char* shape, bool handle_result,
                                  Ret (*operation)(Params...) noexcept, Args... args) noexcept {
    const argument arguments[] = {as_argument(args)..., argument{}};
    call record(name, shape, arguments, static_cast<int>(sizeof...(Args)));
    const Ret result = operation(args...);
    record.finish(static_cast<int64_t>(result), handle_result);
    return result;
}

template <typename Ret, typename... Params, typename... Args>
inline Ret traced(const char* name, const char* shape, bool handle_result, Ret (*operation)(Params...) noexcept,
                  Args... args) noexcept {
    if (!on()) [[likely]]
        return operation(args...);
    return traced_call(name, shape, handle_result, operation, args...);
}

}  // namespace boardlink::trace
