// The trace: when BOARDLINK_TRACE names a file at load time, every build of the library (the board
// DLL, the simulator DLL, the native library) appends one line per export call and, under it, one
// line per driver call that export made. It is the one thing the library writes, and only when
// asked. The format (tab-separated; docs in README "Diagnosing a machine"):
//
//   <time> <pid>/<tid> call   <export> <arguments> <result> <slot after> <N>us [<reason>]
//   <time> <pid>/<tid> driver <code> <request> <register> <R|W> <length> <bytes> <ok|failed> [x<repeats> <last time>]
//   <time> <pid>/<tid> return <export> - <result> <slot after> <N>us [<reason>]  (after a call line shown as "...")
//   <time> <pid>/<tid> load   boardlink <version> <board|simulator>
//   <time> <pid>/<tid> repeat <count> <first time> <N>us
//
// This is format 2 (the header says so). <N>us is how long the export took, from its entry to its
// exit, on the board's time (platform::board_time_us). <reason> follows only a result of 0 that
// noted a failure (boardlink_last_failure): slot-closed, driver-refused <system error code>,
// fifo-time-limit, fifo-failed-reads, closed-during-wait, no-shared-buffer, copy-too-large,
// no-device, bad-argument. A call line written early ("...") has neither; its return line has both.
// A run of identical driver calls ends with the time of its last call. A call identical to the
// thread's previous one, times and durations aside, is counted rather than written: a repeat line
// tells the count of such calls since the run's last line, the first one's time, and their
// durations summed; its own time is the last one's (trace.cpp, "Runs of identical calls").
//
// The trace is an observer: it never changes what a call does. It reads only what the call itself
// reads: the slot only once the export has read it ("-" when it never does), an output only when
// the call completed and so wrote it ("-" otherwise), a write's bytes only as many as the driver was
// asked to send (and of a buffer the host handed over as it is, only once the driver took them: a
// refused write of the raw register exports shows "-"), and a read's bytes only as many as the
// driver reports it returned (a short read ends in "(returned N of L)"). It writes its file, and
// reports trouble, only outside the request lock, and it allocates nothing: an export's lines are
// gathered in one of a fixed set of buffers and appended in one write, so lines stay whole and
// together when threads and processes share the file. Identical driver calls in a row (a FIFO
// wait's reads) share one line with a repeat count.
// The reason is read from the thread's failure slot when the export wrote it (failure_noted), and
// only read: boardlink_last_failure() answers the same with the trace on and off.
// An export whose driver lines outgrow its buffer writes its call line early with the result "..."
// and ends with a return line; so does every export while all the buffers are taken, one line at a
// time, with fewer bytes shown. A session starts on a fresh line, even after a line that a full disk
// cut off.
//
// When the trace is off, an export pays a test of one flag before its operation, and each driver call
// one more (link.h). Built for speed (the native library), the test is one load and a branch in
// the export, which then runs its operation. Built for size (the Windows DLLs), the compiler keeps
// on() out of line, a call of its own, and most exports call the one copy of traced() made for
// their signature, which asks on() and calls the operation through its pointer: a few instructions
// more, nothing beside a USB transfer.
#pragma once

#include <atomic>
#include <cstdint>

namespace boardlink::trace {

// What an export does besides its operation, by bit: kTracing, the trace is on; kFirstCallWork,
// start-up work waits for the first export call of any thread (run_at_first_call). An export that
// finds neither pays this one load.
inline constexpr uint8_t kTracing = 1;
inline constexpr uint8_t kFirstCallWork = 2;
extern std::atomic<uint8_t> enabled;

inline bool on() noexcept { return (enabled.load(std::memory_order_relaxed) & kTracing) != 0; }

// Starts the trace when BOARDLINK_TRACE names a file; a file that cannot be opened (or a path longer
// than the system's file calls take) is reported once, on stderr and on Windows in the debugger's
// output, and the library runs without a trace. `build` names the build in the load line.
void start_from_environment(const char* build) noexcept;

// Starts the trace on `path` unless it is already on (the simulator's `trace` setting).
void start(const char* path, const char* build) noexcept;

// Ends the trace and closes its file; for a host that frees the library. A line another thread is
// writing at that moment keeps the file open rather than write into a closed one.
void stop() noexcept;

// For the simulated board's host checks, which learn each export and its arguments from the trace:
// from now on a write that fails ends the file's writes (reported once, as ever) but not the trace,
// which goes on recording calls for them. A trace whose file failed already takes up recording so.
void keep_recording() noexcept;

// Writes every thread's repeat line now, ending the runs; the trace goes on (a line that must come
// after them follows).
void end_runs() noexcept;

// Makes the first export call of any thread run `work` before anything else it does, its trace
// included; calls on other threads meanwhile run it too, so `work` must do its job once and make
// the others wait for it. For the simulator, which sets its board up (and reads its setting file,
// which may name the trace) at the first call rather than while it is loaded: a Windows DLL must
// not read files under the loader lock. Once `work` has returned, exports pay nothing for it.
void run_at_first_call(void (*work)() noexcept) noexcept;

// The calling thread ends: the calls it has folded into its run are written (its repeat line) and
// its entry in the table of runs is given up, so a thread's count never waits for the library's
// unload. Called by the DLL's entry point (DLL_THREAD_DETACH) and natively when a thread that made
// traced calls ends.
void thread_ends() noexcept;

// The process ends without unloading the library (a Windows host returning from main, say): every
// thread's run is written, but with no wait for anything, since the system may have stopped any
// other thread in the middle of its call. A run whose entry such a thread held is skipped. The
// file is left to the system.
void process_ends() noexcept;

// ---- What the core tells the trace, only while it is on ----------------------------------------

// The export read its slot (null: the slot address was null) and found `value` there.
void slot_read(const intptr_t* slot, intptr_t value) noexcept;

// Around each driver call: before (with no lock held) the trace makes room for the call's line,
// writing what it has gathered when it must; then the call as it returned, with the count of bytes
// the driver returned; after it (with no lock held) it writes what cannot wait.
void before_driver_call() noexcept;
void driver_call(uint32_t code, const void* in, uint32_t in_size, const void* out, uint32_t out_size,
                 uint32_t returned, bool ok) noexcept;
void after_driver_call() noexcept;

// The export wrote the thread's failure slot (link.h note_failure): on a result of 0 its line shows
// the reason.
void failure_noted() noexcept;

// The next driver call's data stage is the host's own buffer with the host's length, handed to the
// driver as it is (the raw register exports): a write's bytes are shown only when the driver took
// the request, for only then did anything read them.
void host_buffer_follows() noexcept;

// A line of its own, as a comment ("# ..."), for what the library tells the host beside a call's
// lines (a copy larger than the simulator's buffer, say). Written at once; never under the lock.
void note(const char* const* pieces, int count) noexcept;

// The export being traced on the calling thread, or null (the trace is off, or no export runs).
const class call* running_call() noexcept;

// For the tests: called before every write of the trace file and every report, on the writing
// thread. Null unless a test sets it.
extern void (*write_watch)() noexcept;

// ---- Export lines ----------------------------------------------------------------------------------

// An argument as the trace sees it; the shape letter of its export (export_list.h) says which.
union argument {
    int64_t integer;
    float real;
    const void* pointer;
};

inline argument as_argument(int32_t value) { return {.integer = value}; }
inline argument as_argument(uint32_t value) { return {.integer = value}; }
inline argument as_argument(float value) { return {.real = value}; }
inline argument as_argument(const void* value) { return {.pointer = value}; }

// One traced export: gathers its driver lines and writes them with its call line. `shape` says how
// each argument is shown (export_list.h); `handle_result` shows the result as a handle or address.
// It first runs the work that waits for the first call (run_at_first_call), which may start the
// trace; when the trace is off after it, the call records nothing.
class call {
public:
    call(const char* name, const char* shape, const argument* arguments, int count) noexcept;
    ~call();
    call(const call&) = delete;
    call& operator=(const call&) = delete;

    void finish(int64_t result, bool handle_result) noexcept;

    // The export and the arguments it was called with (the simulated board's host checks read them).
    const char* name() const noexcept { return name_; }
    const argument* arguments() const noexcept { return arguments_; }
    int argument_count() const noexcept { return count_; }

    // The hooks above, for the call running on this thread.
    void note_slot(const intptr_t* slot, intptr_t value) noexcept;
    void make_room() noexcept;
    void add_driver_line(uint32_t code, const void* in, uint32_t in_size, const void* out, uint32_t out_size,
                         uint32_t returned, bool ok) noexcept;
    void write_waiting() noexcept;
    void note_failure() noexcept { failure_noted_ = true; }
    void note_host_buffer() noexcept { host_buffer_next_ = true; }

private:
    enum class slot_seen : uint8_t { unread, null, read };

    bool active_;  // first, so that the first call's work runs before anything else is looked at

    void flush() noexcept;
    char* spare_room(uint32_t after) noexcept;
    void close_open_line() noexcept;
    uint32_t format_call_line(char* out, uint32_t size, const char* result, const char* slot_after,
                              bool ended) const noexcept;
    void format_slot(char* out, uint32_t size, bool after) const noexcept;
    void end(int64_t result) noexcept;
    bool folded(const char* lines, uint32_t size) noexcept;

    const char* name_;
    const char* shape_;
    const argument* arguments_;
    int count_;
    const intptr_t* slot_ = nullptr;  // the slot argument, never read by the trace until the export has
    intptr_t slot_before_ = 0;
    slot_seen seen_ = slot_seen::unread;
    bool incomplete_ = false;  // a driver call failed or the slot was closed: outputs are not shown
    bool pending_ = false;     // the call line went out early, with "..."
    bool line_open_ = false;   // the last line may still get a repeat count
    bool failure_noted_ = false;  // the export wrote the thread's failure slot
    bool host_buffer_next_ = false;  // the next driver call's data is the host's buffer
    int pool_index_;           // the buffer taken, or -1 while all are in use
    char* text_;
    uint32_t capacity_;
    uint32_t head_;            // room before the lines for the call line
    uint32_t used_;
    uint32_t shown_bytes_;     // the most data bytes a driver line shows
    uint32_t body_at_ = 0;     // the open line's body (after its time and thread) and its length
    uint32_t body_length_ = 0;
    uint32_t repeats_ = 0;
    uint64_t run_first_us_ = 0;  // the open line's first and last call (a run of repeats)
    uint64_t run_last_us_ = 0;
    uint64_t start_us_;
    uint64_t start_board_us_;  // the board's time at the export's entry, for the call's duration
    uint64_t duration_us_ = 0;  // at the exit: how long the call took, and why it returned 0
    uint32_t reason_ = 0;
    uint32_t reason_error_ = 0;
    void* previous_;
    char own_[512];            // the lines, one at a time, while every buffer is taken
};

// The export wrappers (exports.h): the operation alone when the trace is off, else the operation
// between a call's start and its line. The traced path takes the operation as a plain pointer, and
// operations are never inlined into it when built for size (exports.h), so there is one copy of it
// per signature rather than one per export: the shipped DLL stays small.
template <typename Ret, typename... Params, typename... Args>
[[gnu::noinline]] Ret traced_call(const char* name, const char* shape, bool handle_result,
                                  Ret (*operation)(Params...) noexcept, Args... args) noexcept {
    const argument arguments[] = {as_argument(args)..., argument{}};
    call record(name, shape, arguments, static_cast<int>(sizeof...(Args)));
    const Ret result = operation(args...);
    // A handle or an address is shown as the unsigned number it is; a result as the signed one.
    record.finish(handle_result ? static_cast<int64_t>(static_cast<uintptr_t>(result)) : static_cast<int64_t>(result),
                  handle_result);
    return result;
}

template <typename Ret, typename... Params, typename... Args>
inline Ret traced(const char* name, const char* shape, bool handle_result, Ret (*operation)(Params...) noexcept,
                  Args... args) noexcept {
    if (enabled.load(std::memory_order_relaxed) == 0) [[likely]]
        return operation(args...);
    return traced_call(name, shape, handle_result, operation, args...);
}

}  // namespace boardlink::trace
