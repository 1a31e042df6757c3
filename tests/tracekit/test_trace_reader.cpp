// The trace reader: every line form the library writes, read into calls and requests; the forms a
// real file adds (several threads, calls written early, a cut head, CRLF, a byte order mark); and
// hostile lines, each refused with its line number.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../support/test_folder.h"
#include "tracekit.h"

namespace {

const std::string kTime = "2026-12-15T06:36:32.956373Z";

// One trace line of thread 100/100 (or another thread).
std::string line(const std::string& body, const std::string& thread = "100/100") {
    return kTime + "\t" + thread + "\t" + body + "\n";
}

const std::string kHeader =
    "# boardlink trace 1: time, process/thread, then\n"
    "#   call <export> <arguments> <result> <slot after>\n"
    "#   driver <code> <request> <register> <R|W> <length> <bytes> <ok|failed> [x<repeats>]\n";

tracekit::session read_ok(const std::string& text) {
    const tracekit::read_result r = tracekit::read_trace(text);
    EXPECT_TRUE(r.ok) << (r.errors.empty() ? "" : tracekit::describe("trace", r.errors[0]));
    return r.value;
}

TEST(TraceReader, ReadsCallsWithTheirDriverLines) {
    const tracekit::session s = read_ok(
        kHeader + line("load\tboardlink 1.0.0 simulator") + line("call\topen_usb_board_seiko\t-\t0x1000\t-") +
        line("driver\t222059\tB8\t00E0\tW\t1\t01\tok") +
        line("call\tcpu_usb_motor_move\t0x1000, 1, 100, 10000, 1\t1\t0x1000") +
        line("driver\t222059\tB8\t0000\tW\t7\t17 3E 10 00 00 64 00\tok") +
        line("driver\t222059\tB8\t0002\tR\t1\t00\tok") + line("driver\t222059\tB8\t0002\tW\t1\t90\tok"));
    ASSERT_EQ(s.loads.size(), 1u);
    EXPECT_EQ(s.loads[0].line, 4u);
    EXPECT_EQ(s.loads[0].version, "1.0.0");
    EXPECT_EQ(s.loads[0].build, "simulator");
    ASSERT_EQ(s.calls.size(), 2u);
    EXPECT_EQ(s.calls[0].name, "open_usb_board_seiko");
    EXPECT_TRUE(s.calls[0].arguments.empty());
    EXPECT_EQ(s.calls[0].result, "0x1000");
    EXPECT_EQ(s.calls[0].slot_after, "-");
    EXPECT_EQ(s.calls[1].arguments, (std::vector<std::string>{"0x1000", "1", "100", "10000", "1"}));
    EXPECT_EQ(s.calls[1].requests, (std::vector<std::size_t>{1, 2, 3}));
    ASSERT_EQ(s.requests.size(), 4u);
    const tracekit::request& move = s.requests[1];
    EXPECT_EQ(move.line, 8u);
    EXPECT_EQ(move.call, 1u);
    EXPECT_EQ(move.thread, "100/100");
    EXPECT_EQ(move.code, tracekit::kVendorRequestCode);
    EXPECT_EQ(move.request_code, 0xB8);
    EXPECT_EQ(move.number, 0x0000);
    EXPECT_FALSE(move.read);
    EXPECT_EQ(move.length, 7u);
    EXPECT_EQ(move.data, (std::vector<uint8_t>{0x17, 0x3E, 0x10, 0x00, 0x00, 0x64, 0x00}));
    EXPECT_EQ(move.result, tracekit::outcome::ok);
    EXPECT_EQ(move.repeats, 1u);
    ASSERT_TRUE(move.time_us.has_value());
    EXPECT_EQ(*move.time_us, 1797316592956373);  // 2026-12-15T06:36:32.956373Z
    EXPECT_TRUE(s.requests[2].read);
    EXPECT_TRUE(s.notes.empty());
}

// Driver line forms: repeats, a cut byte list, a failed read, the other driver codes.
struct driver_case {
    std::string body;
    uint32_t code;
    uint32_t length;
    std::vector<uint8_t> data;
    tracekit::outcome result;
    uint32_t repeats;
};

TEST(TraceReader, ReadsEveryDriverLineForm) {
    std::vector<uint8_t> first512(512, 0xAB);
    std::string shown = "AB";
    for (int i = 1; i < 512; ++i) shown += " AB";
    const std::vector<driver_case> cases = {
        {"222059\tB8\t000A\tR\t1\t00\tok\tx500", 0x222059, 1, {0x00}, tracekit::outcome::ok, 500},
        {"222059\tB8\t000A\tR\t1\t-\tfailed", 0x222059, 1, {}, tracekit::outcome::failed, 1},
        {"222059\tB8\t0081\tW\t1\t01\tfailed", 0x222059, 1, {0x01}, tracekit::outcome::failed, 1},
        {"222059\tB9\t0105\tW\t4\t-\tfailed", 0x222059, 4, {}, tracekit::outcome::failed, 1},  // a null buffer
        {"222059\tB9\t0105\tW\t600\t" + shown + " +88 more\tok", 0x222059, 600, first512, tracekit::outcome::ok, 1},
        {"222059\tB8\t0030\tW\t0\t-\tok", 0x222059, 0, {}, tracekit::outcome::ok, 1},
        {"22208C\t-\t-\t-\t4\t00 00 00 00\tok", 0x22208C, 4, {0, 0, 0, 0}, tracekit::outcome::ok, 1},
        {"222090\t-\t-\t-\t0\t-\tok", 0x222090, 0, {}, tracekit::outcome::ok, 1},
        {"222094\t-\t-\t-\t8\t00 10 20 30 40 7F 00 00\tok", 0x222094, 8, {0x00, 0x10, 0x20, 0x30, 0x40, 0x7F, 0, 0},
         tracekit::outcome::ok, 1},
        {"222094\t-\t-\t-\t4\t-\tfailed", 0x222094, 4, {}, tracekit::outcome::failed, 1},
    };
    for (const driver_case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 60));
        const tracekit::session s =
            read_ok(line("call\tcpu_usb_get_fifo_prepare\t0x1000\t1\t0x1000") + line("driver\t" + c.body));
        ASSERT_EQ(s.requests.size(), 1u);
        const tracekit::request& r = s.requests[0];
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.length, c.length);
        EXPECT_EQ(r.data, c.data);
        EXPECT_EQ(r.result, c.result);
        EXPECT_EQ(r.repeats, c.repeats);
    }
}

TEST(TraceReader, ArgumentsOfEveryShapeAreRead) {
    const std::vector<std::string> lines = {
        "call\tcpu_usb_set_step_to_mulse\t0x1000, 3.0000002 (0x40400001)\t1\t0x1000",
        "call\tcpu_usb_set_step_to_mulse\t0x1000, nan (0x7FC00000)\t1\t0x1000",
        "call\tcpu_usb_set_step_to_mulse\t0x1000, -huge (0xFF800000)\t1\t0x1000",
        "call\tcpu_usb_set_printhead_param\t0x1000, [1 2 3 4 5 -6]\t1\t0x1000",
        "call\tcpu_usb_get_printhead_param\tnull, null\t0\tnull",
        "call\tcpu_usb_get_printhead_param\t0x0, ->[1 2 3 4 5 6]\t0\t0x0",
        "call\tcpu_usb_get_steps_count\t0x1000, ->10000\t1\t0x1000",
        "call\tcpu_usb_get_machine_mode\t0x1000, ->0xB5\t1\t0x1000",
        "call\tcpu_usb_motor_move\t0x1000, 1, -100, 4294967295, 1\t1\t0x1000",
        "call\tcpu_usb_copy_buf_to_board\t0x1000, 0x7F0012345678, -1\t0\t0x1000",
        "call\tcpu_usb_get_port_version\t-\t20141107\t-",
        "call\tcpu_usb_reset\tnull\t1\tnull",
        "call\tcpu_usb_get_buf_to_board\t0x1000\t0x7F0012345678\t0x1000",
    };
    for (const std::string& body : lines) {
        SCOPED_TRACE(body);
        const tracekit::session s = read_ok(line(body));
        ASSERT_EQ(s.calls.size(), 1u);
    }
}

// A call written early ("...") owns the driver lines of its thread until its return line, even
// with another thread's lines in between; the thread's lines are told apart by process/thread.
TEST(TraceReader, APendingCallOwnsItsThreadsDriverLinesUntilItsReturn) {
    const tracekit::session s = read_ok(
        line("call\tcpu_usb_get_fifo_prepare\t0x1000\t...\t...", "7/1") +
        line("driver\t222059\tB8\t000A\tR\t1\t-\tfailed", "7/1") +
        line("call\tcpu_usb_write_register\t0x1000, 48, 1\t1\t0x1000", "7/2") +
        line("driver\t222059\tB8\t0030\tW\t1\t01\tok", "7/2") +
        line("driver\t222059\tB8\t000A\tR\t1\t00\tok", "7/1") + line("driver\t222059\tB8\t000A\tR\t1\t01\tok", "7/1") +
        line("driver\t222059\tB8\t0009\tW\t1\t01\tok", "7/1") + line("return\tcpu_usb_get_fifo_prepare\t-\t1\t0x1000", "7/1"));
    ASSERT_EQ(s.calls.size(), 2u);
    const tracekit::call& wait = s.calls[0];
    EXPECT_TRUE(wait.pending);
    EXPECT_EQ(wait.result, "1");
    EXPECT_EQ(wait.slot_after, "0x1000");
    EXPECT_EQ(wait.return_line, 8u);
    EXPECT_EQ(wait.requests, (std::vector<std::size_t>{0, 2, 3, 4}));
    EXPECT_EQ(s.calls[1].requests, (std::vector<std::size_t>{1}));
    EXPECT_TRUE(s.notes.empty());
}

// What a real file may hold besides whole runs: a head cut off (driver and return lines with no
// call line), a call that never returned, CRLF line ends and a byte order mark from an editor.
TEST(TraceReader, TakesWhatARealFileHoldsAndSaysSo) {
    const tracekit::session s = read_ok(
        "\xEF\xBB\xBF" + line("driver\t222059\tB8\t000A\tR\t1\t00\tok\tx20") +
        line("return\tcpu_usb_get_fifo_prepare\t-\t1\t0x1000") +
        line("call\tcpu_usb_get_fifo_prepare\t0x1000\t...\t...", "9/9") + "\r\n" +
        kTime + "\t1/1\tcall\tcpu_usb_motor_stop\t0x1000\t1\t0x1000\r\n");
    ASSERT_EQ(s.requests.size(), 1u);
    EXPECT_EQ(s.requests[0].call, tracekit::kNoCall);
    ASSERT_EQ(s.calls.size(), 3u);
    EXPECT_EQ(s.calls[0].return_line, 2u);
    EXPECT_EQ(s.calls[2].name, "cpu_usb_motor_stop");
    ASSERT_EQ(s.notes.size(), 3u);
    EXPECT_EQ(s.notes[0].line, 1u);
    EXPECT_EQ(s.notes[0].message, "a driver line outside any export call of its thread");
    EXPECT_EQ(s.notes[1].line, 2u);
    EXPECT_EQ(s.notes[1].message, "a return of cpu_usb_get_fifo_prepare with no call line of its own before it");
    EXPECT_EQ(s.notes[2].line, 3u);
    EXPECT_EQ(s.notes[2].message, "the call of cpu_usb_get_fifo_prepare on thread 9/9 never returned in this file");
}

// A host that died inside a call leaves it open; the library's next start in that process (or the
// thread's next call) ends it, and the lines after it belong to the new call.
TEST(TraceReader, ACallLeftOpenEndsWithItsProcessOrItsThreadsNextCall) {
    const tracekit::session s = read_ok(
        line("call\tcpu_usb_get_fifo_prepare\t0x1000\t...\t...", "7/1") +
        line("call\tcpu_usb_get_fifo_prepare\t0x1000\t...\t...", "8/1") +
        line("load\tboardlink 1.0.0 board", "7/5") + line("driver\t222059\tB8\t000A\tR\t1\t00\tok", "7/1") +
        line("call\tcpu_usb_motor_stop\t0x1000\t1\t0x1000", "8/1") +
        line("driver\t222059\tB8\t0002\tW\t1\t44\tok", "8/1"));
    ASSERT_EQ(s.calls.size(), 3u);
    EXPECT_TRUE(s.calls[0].requests.empty());
    EXPECT_EQ(s.calls[2].requests, (std::vector<std::size_t>{1}));
    EXPECT_EQ(s.requests[0].call, tracekit::kNoCall);
    std::vector<std::string> notes;
    for (const tracekit::problem& p : s.notes) notes.push_back(std::to_string(p.line) + ": " + p.message);
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "1: the call of cpu_usb_get_fifo_prepare never returned before the library started again in its process",
                         "4: a driver line outside any export call of its thread",
                         "2: the call of cpu_usb_get_fifo_prepare never returned before the thread's next call",
                     }));
}

struct hostile_case {
    std::string text;
    std::size_t line;
    std::string message;
};

// The forms the library writes since it says what a call did not read or write: a slot argument
// or an output not read or written ("-"), an export that does nothing traced without arguments, a
// read that returned fewer bytes than asked, a write too long for a control transfer, the empty
// line a session starts with. Traces written before are read as they always were.
struct call_form {
    std::string body;
    std::vector<std::string> arguments;
    std::string slot_after;
};

TEST(TraceReader, ReadsCallsThatDidNotReadOrWriteAnArgument) {
    const std::vector<call_form> cases = {
        {"call\tcpu_usb_motor_stop\t-\t0\t-", {"-"}, "-"},
        {"call\tcpu_usb_motor_stop\t-\t0\t0x1000", {"-"}, "0x1000"},
        {"call\tcpu_usb_copy_buf_to_board\t-, 0x5000, -1\t0\t-", {"-", "0x5000", "-1"}, "-"},
        {"call\tcpu_usb_get_steps_count\t0x1000, -\t0\t0x0", {"0x1000", "-"}, "0x0"},
        {"call\tcpu_usb_read_register\t0x1000, 14, -\t0\t0x0", {"0x1000", "14", "-"}, "0x0"},
        {"call\tcpu_usb_get_printhead_param_12\t0x1000, -\t0\t0x0", {"0x1000", "-"}, "0x0"},
        {"call\tcpu_usb_reset\t-\t1\t-", {}, "-"},
        {"call\tcpu_usb_reset\t0x1000\t1\t-", {"0x1000"}, "-"},
        {"call\tcpu_usb_reset\tnull\t1\tnull", {"null"}, "null"},
        {"call\tcpu_usb_set_cizhuangji_online\t0x1000\t1\t0x1000", {"0x1000"}, "0x1000"},
    };
    for (const call_form& c : cases) {
        SCOPED_TRACE(c.body);
        const tracekit::session s = read_ok(line(c.body));
        ASSERT_EQ(s.calls.size(), 1u);
        EXPECT_EQ(s.calls[0].arguments, c.arguments);
        EXPECT_EQ(s.calls[0].slot_after, c.slot_after);
    }
    // A call written early that did not read its slot may return without one.
    const tracekit::session s = read_ok(line("call\tcpu_usb_get_fifo_prepare\t-\t...\t...") +
                                        line("return\tcpu_usb_get_fifo_prepare\t-\t0\t-"));
    ASSERT_EQ(s.calls.size(), 1u);
    EXPECT_EQ(s.calls[0].slot_after, "-");
    EXPECT_EQ(s.calls[0].return_line, 2u);
}

struct returned_form {
    std::string body;
    std::vector<uint8_t> data;
    std::optional<uint32_t> returned;
    uint32_t length;
};

TEST(TraceReader, ReadsShortReadsAndWritesTooLongForATransfer) {
    std::string shown = "AB";
    for (int i = 1; i < 512; ++i) shown += " AB";
    const std::vector<returned_form> cases = {
        {"222059\tB8\t0005\tR\t4\t10 27 (returned 2 of 4)\tok", {0x10, 0x27}, 2, 4},
        {"222059\tB8\t0005\tR\t4\t(returned 0 of 4)\tok", {}, 0, 4},
        {"222059\tB9\t0105\tR\t600\t" + shown + " +1 more (returned 513 of 600)\tok", std::vector<uint8_t>(512, 0xAB), 513, 600},
        {"222094\t-\t-\t-\t8\t00 10 00 00 (returned 4 of 8)\tok", {0x00, 0x10, 0x00, 0x00}, 4, 8},
        {"222059\tB8\t000A\tR\t1\t(returned 0 of 1)\tfailed", {}, 0, 1},
        {"222059\tB9\t0105\tW\t70000\t-\tok", {}, std::nullopt, 70000},
        {"222059\tB8\t0005\tR\t4\t10 27 00 00\tok", {0x10, 0x27, 0, 0}, std::nullopt, 4},
    };
    for (const returned_form& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 60));
        const tracekit::session s =
            read_ok(line("call\tcpu_usb_get_steps_count\t0x1000, ->0\t1\t0x1000") + "\n" + line("driver\t" + c.body));
        ASSERT_EQ(s.requests.size(), 1u);
        EXPECT_EQ(s.requests[0].data, c.data);
        EXPECT_EQ(s.requests[0].returned, c.returned);
        EXPECT_EQ(s.requests[0].length, c.length);
        EXPECT_EQ(s.requests[0].call, 0u) << "the empty line ends no call's lines";
    }
}

// A full disk can cut the last line a run wrote; the next run's first line then follows it, on a
// line of its own (the library starts each run on a fresh line) or, in files from before, glued
// onto it. Such a line is skipped with a note; any other line that does not parse is an error.
struct torn_case {
    const char* what;
    std::string text;
    std::size_t loads, calls;
    std::vector<std::string> notes;  // "line: start of the message"
};

TEST(TraceReader, SkipsALineTornByAFullDiskAndSaysSo) {
    const std::string load = line("load\tboardlink 1.0.0 board", "8/8");
    const std::string stop = line("call\tcpu_usb_motor_stop\t0x1000\t1\t0x1000");
    const std::string torn = kTime + "\t7/7\tdriver\t222059\tB8\t00";
    const std::vector<torn_case> cases = {
        {"the last line, without its line end", stop + torn, 0, 1, {"2: the last line is cut short (it has no line end)"}},
        {"a load line after it", stop + torn + "\n" + load + stop, 1, 2, {"2: a line cut short before the library started again"}},
        {"a run's first line glued onto it", stop + torn + load + stop, 1, 2,
         {"2: a line cut short was skipped, up to the whole line glued onto it: '" + kTime + "\\x097/7\\x09driver"}},
        {"a call line glued onto it", stop + torn + stop, 0, 2, {"2: a line cut short was skipped"}},
        {"two cut lines and a whole one on one line", torn + "\t" + torn + load, 1, 0,
         {"1: a line cut short was skipped", "1: a line cut short was skipped"}},
        {"the header cut, a load line glued onto it", "# boardlink trace 1: time, pro" + load, 1, 0,
         {"1: a line cut short was skipped, up to the whole line glued onto it: '# boardlink trace 1: time, pro'"}},
        {"control bytes in the cut line are shown escaped", stop + kTime + "\t7/7\tdri\x1B[2J\xC3", 0, 1,
         {"2: the last line is cut short (it has no line end) and was skipped: '" + kTime + "\\x097/7\\x09dri\\x1B[2J\\xC3'"}},
    };
    for (const torn_case& c : cases) {
        SCOPED_TRACE(c.what);
        const tracekit::session s = read_ok(c.text);
        EXPECT_EQ(s.loads.size(), c.loads);
        EXPECT_EQ(s.calls.size(), c.calls);
        ASSERT_EQ(s.notes.size(), c.notes.size());
        for (std::size_t i = 0; i < c.notes.size(); ++i) {
            const std::string note = std::to_string(s.notes[i].line) + ": " + s.notes[i].message;
            EXPECT_EQ(note.substr(0, c.notes[i].size()), c.notes[i]) << note;
        }
    }
}

TEST(TraceReader, ALineThatDoesNotParseAndIsNotTornIsStillAnError) {
    const std::string stop = line("call\tcpu_usb_motor_stop\t0x1000\t1\t0x1000");
    const std::string cut = kTime + "\t7/7\tdriver\t222059\tB8\t00";
    const std::vector<hostile_case> cases = {
        {stop + cut + "\n" + stop, 2, "a driver line has code, request, register"},
        {stop + cut + "\n", 2, "a driver line has code, request, register"},
        {stop + cut + "\n\n" + stop, 2, "a driver line has code, request, register"},
        {stop + cut + kTime + "\t8/8\tjump\n" + stop, 2, "unknown line kind 'jump'"},
    };
    for (const hostile_case& c : cases) {
        SCOPED_TRACE(c.text);
        const tracekit::read_result r = tracekit::read_trace(c.text);
        EXPECT_FALSE(r.ok);
        ASSERT_FALSE(r.errors.empty());
        EXPECT_EQ(r.errors[0].line, c.line);
        EXPECT_NE(r.errors[0].message.find(c.message), std::string::npos) << r.errors[0].message;
    }
}

// A message shows the file's bytes escaped: no control byte reaches the terminal.
TEST(TraceReader, BytesOfTheFileInAMessageAreEscaped) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"# boardlink trace \x1B]0;title\x07: time\n", "this is trace format \\x1B]0;title\\x07; only formats 1 and 2 are known"},
        {"# boardlink trace 1\xC3\xA9: time\n", "this is trace format 1\\xC3\\xA9; only formats 1 and 2 are known"},
    };
    for (const auto& c : cases) {
        const tracekit::read_result r = tracekit::read_trace(c.text);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0].message, c.message);
    }
}

// Lines that are not the trace's grammar: each refused with its line number and why.
TEST(TraceReader, RefusesWhatIsNotTheTracesGrammarWithItsLine) {
    const std::string ok = line("call\tcpu_usb_motor_stop\t0x1000\t1\t0x1000");
    const std::vector<hostile_case> cases = {
        {"# boardlink trace 3: time, process/thread, then\n", 1, "this is trace format 3; only formats 1 and 2 are known"},
        // Format 2's fields: a duration, a known reason after a result of 0 only, a run's last time
        // not before its first, and nothing after them but name=value fields.
        {line("call\tcpu_usb_motor_stop\t0x1000\t1\t0x1000\t12ms"), 1, "expected the call's duration in microseconds"},
        {line("call\tcpu_usb_motor_stop\t0x1000\t1\t0x1000\t-5us"), 1, "expected the call's duration in microseconds"},
        {line("call\tcpu_usb_motor_stop\t0x1000\t1\t0x1000\tus"), 1, "expected the call's duration in microseconds"},
        {line("call\tcpu_usb_motor_stop\t0x1000\t1\t0x1000\t9223372036854775808us"), 1, "expected the call's duration"},
        {line("call\tcpu_usb_motor_stop\t0x1000\t1\t0x1000\t0x10us"), 1, "expected the call's duration"},
        {line("call\tcpu_usb_motor_stop\t0x1000\t0\t0x0\t5us\tcosmic-ray"), 1, "unknown failure reason 'cosmic-ray'"},
        {line("call\tcpu_usb_motor_stop\t0x1000\t0\t0x0\t5us\tdriver-refused"), 1, "unknown failure reason 'driver-refused'"},
        {line("call\tcpu_usb_motor_stop\t0x1000\t0\t0x0\t5us\tdriver-refused 0x1F"), 1, "expected 'driver-refused <system error code>'"},
        {line("call\tcpu_usb_motor_stop\t0x1000\t0\t0x0\t5us\tdriver-refused 4294967296"), 1, "expected 'driver-refused <system error code>'"},
        {line("call\tcpu_usb_motor_stop\t0x1000\t1\t0x1000\t5us\tslot-closed"), 1, "a failure reason follows only a result of 0"},
        {line("call\tcpu_usb_motor_stop\t0x1000\t0\t0x0\t5us\tslot-closed\tjunk"), 1, "expected a further field of the form name=value, found 'junk'"},
        {line("call\tcpu_usb_motor_stop\t0x1000\t0\t0x0\t5us\tk=v\tslot-closed"), 1, "expected a further field of the form name=value"},
        {line("call\tcpu_usb_motor_stop\t0x1000\t...\t...\t5us"), 1, "a call written early ('...') shows no duration"},
        {line("call\tcpu_usb_motor_stop\t0x1000\t...\t...") + line("return\tcpu_usb_motor_stop\t-\t0\t0x0\t5us\tno-such"), 2,
         "unknown failure reason 'no-such'"},
        {line("call\tcpu_usb_motor_stop\t0x1000\t...\t...") + line("return\tcpu_usb_motor_stop\t-\t0\t0x0\t5 us"), 2,
         "expected the call's duration"},
        {line("driver\t222059\tB8\t000A\tR\t1\t00\tok\tx2\t2026-12-15T06:36:32.956372Z"), 1,
         "the run's last time 2026-12-15T06:36:32.956372Z is before its first"},
        {line("driver\t222059\tB8\t000A\tR\t1\t00\tok\tx2\tyesterday"), 1, "expected the run's last time"},
        {line("driver\t222059\tB8\t000A\tR\t1\t00\tok\t" + kTime), 1, "expected a repeat count"},
        {line("driver\t222059\tB8\t000A\tR\t1\t00\tok\tx2\t" + kTime + "\tjunk"), 1, "expected a further field of the form name=value"},
        {ok + "hello\n", 2, "expected '<time> <process/thread> <kind> ...', found 'hello'"},
        {ok + "2026-13-15T06:36:32.956373Z\t1/1\tcall\tx\t-\t1\t-\n", 2, "expected a time such as"},
        {ok + "2026-02-30T06:36:32.956373Z\t1/1\tcall\tx\t-\t1\t-\n", 2, "expected a time such as"},
        {ok + kTime + "\t1-1\tcall\tx\t-\t1\t-\n", 2, "expected process/thread"},
        {line("jump\tx"), 1, "unknown line kind 'jump'"},
        {line("call\tcpu_usb_motor_stop\t0x1000\t1"), 1, "a call line has export, arguments, result and slot after"},
        {line("call\tcpu_usb_motor_move\t0x1000, 1, 100\t1\t0x1000"), 1, "cpu_usb_motor_move takes 5 arguments, the line shows 3"},
        {line("call\tcpu_usb_motor_move\t0x1000, 1, 100, -5, 1\t1\t0x1000"), 1, "argument 4 of cpu_usb_motor_move: expected an unsigned int"},
        {line("call\tcpu_usb_write_register\t0x1000, 2147483648, 1\t1\t0x1000"), 1, "argument 2 of cpu_usb_write_register: expected an int"},
        {line("call\tcpu_usb_set_printhead_param\t0x1000, [1 2 3]\t1\t0x1000"), 1, "(6 of them)"},
        {line("call\tcpu_usb_set_step_to_mulse\t0x1000, 4\t1\t0x1000"), 1, "expected a float with its bits"},
        {line("call\tcpu_usb_get_buf_to_board\t0x1000\t17\t0x1000"), 1, "expected the result as an address"},
        {line("call\tcpu_usb_motor_stop\t0x1000\t0x1\t0x1000"), 1, "expected the result as a number"},
        {line("call\tcpu_usb_get_port_version\t-\t1\t0x1000"), 1, "expected the slot after the call"},
        {line("call\tcpu_usb_motor_stop\t0x1000\t...\t0x1000"), 1, "shows '...' as both result and slot after"},
        {line("call\t9lives\t-\t1\t-"), 1, "expected an export name"},
        {line("driver\t222059\tB8\t0002\tW\t1\t90"), 1, "a driver line has code, request, register"},
        {line("driver\t22205\tB8\t0002\tW\t1\t90\tok"), 1, "expected a 6-digit hex control code"},
        {line("driver\t222059\tB8X\t0002\tW\t1\t90\tok"), 1, "expected a 2-digit hex request code"},
        {line("driver\t222059\tB8\t02\tW\t1\t90\tok"), 1, "expected a 4-digit hex register number"},
        {line("driver\t222059\tB8\t0002\tX\t1\t90\tok"), 1, "expected the direction R or W"},
        {line("driver\t222059\t7B\t0007\tR\t2\t01 FF\tok"), 1, "request code 7B is none the library sends (B8, B9 or B7)"},
        {line("driver\t22208C\tB8\t0002\tW\t4\t00 00 00 00\tok"), 1, "has no request, register or direction"},
        {line("driver\t222059\tB8\t0002\tW\t0x1\t90\tok"), 1, "expected the length as a decimal number"},
        {line("driver\t222059\tB8\t0002\tW\t4294967296\t90\tok"), 1, "expected the length as a decimal number"},
        {line("driver\t222059\tB8\t0002\tW\t1\t90\tfine"), 1, "expected ok or failed"},
        {line("driver\t222059\tB8\t0002\tW\t2\t90\tok"), 1, "the line shows 1 bytes for a length of 2"},
        {line("driver\t222059\tB8\t0002\tW\t2\t90 +2 more\tok"), 1, "the line shows 3 bytes for a length of 2"},
        {line("driver\t222059\tB8\t0002\tW\t2\t90 +0 more\tok"), 1, "expected '+<count> more'"},
        {line("driver\t222059\tB8\t0002\tW\t2\t9 0\tok"), 1, "expected bytes as hex pairs"},
        {line("driver\t222059\tB8\t0002\tW\t2\t90,01\tok"), 1, "expected bytes as hex pairs"},
        {line("driver\t222059\tB8\t0002\tR\t1\t90\tfailed"), 1, "a failed call that reads shows no bytes"},
        {line("driver\t222059\tB8\t000A\tR\t1\t00\tok\tx1"), 1, "expected a repeat count"},
        {line("driver\t222059\tB8\t000A\tR\t1\t00\tok\t12"), 1, "expected a repeat count"},
        {line("return\tcpu_usb_motor_stop\t1\t0x1000\t0x1000"), 1, "expected 'return <export> - <result> <slot after>'"},
        {line("load\tboardlink 1.0.0"), 1, "expected 'boardlink <version> <build>'"},
        {line("load"), 1, "a load line has 'boardlink <version> <build>' after its kind, found nothing"},
        {line("load\tboardlink 1.0.0 simulator\tjunk"), 1, "expected a further field of the form name=value, found 'junk'"},
        {line("load\tboardlink 1.0.0 simulator\tk=v\t=v"), 1, "expected a further field of the form name=value, found '=v'"},
        {line("call\tcpu_usb_motor_stop\t0x1000\t1\t0x1000\x01"), 1, "byte 0x01 at column 76 is not trace text"},
        {line("call\tcpu_usb_motor_stop\t0x1000\t1\t0x1\xC3\xA9"), 1, "byte 0xC3 at column 73 is not trace text"},
        {ok + kTime + "\t1/1\tcall\t" + std::string(70000, 'a') + "\n", 2, "the line is 70037 bytes long"},
        {line("call\tcpu_usb_motor_stop\t0x1000\t1\t-"), 1, "expected the slot after the call, found '-'"},
        {line("call\tcpu_usb_write_register\t0x1000, -, 1\t1\t0x1000"), 1, "argument 2 of cpu_usb_write_register: expected an int"},
        {line("call\tcpu_usb_reset\t0x1000, 1\t1\t-"), 1, "cpu_usb_reset takes 1 arguments, the line shows 2"},
        {line("call\tcpu_usb_motor_move\t-\t1\t-"), 1, "cpu_usb_motor_move takes 5 arguments, the line shows 0"},
        {line("driver\t222059\tB8\t0005\tR\t4\t10 27 (returned 2 of 5)\tok"), 1, "expected '(returned N of 4)'"},
        {line("driver\t222059\tB8\t0005\tR\t4\t10 27 00 00 (returned 4 of 4)\tok"), 1, "expected '(returned N of 4)'"},
        {line("driver\t222059\tB8\t0005\tR\t4\t10 (returned 2 of 4)\tok"), 1, "the line shows 1 bytes for 2 returned"},
        {line("driver\t222059\tB8\t0005\tR\t4\t(returned 1 of 4)\tok"), 1, "the line shows no bytes for 1 returned"},
        {line("driver\t222059\tB8\t0081\tW\t4\t10 27 (returned 2 of 4)\tok"), 1, "a driver line that writes shows no count"},
        {line("driver\t222059\tB8\t0005\tR\t4\t10 (returned 1 of 4)\tfailed"), 1, "a failed call that reads shows no bytes"},
        {line("driver\t222059\tB8\t0005\tR\t4\t10 27(returned 2 of 4)\tok"), 1, "expected bytes as hex pairs"},
        // An empty bytes field is none of the forms (a line the fuzzer found read an unset count).
        {line("driver\t222059\tB8\t000A\tR\t1\t\tok"), 1, "expected the bytes, '-' or '(returned 0 of 1)'"},
        // Repeat lines: after a call of their own thread that ended, with a count from 1, a first
        // time not after the line's, a duration in microseconds.
        {line("repeat\t3\t" + kTime + "\t30us"), 1, "a repeat line with no call before it on thread 100/100"},
        {ok + line("repeat\t3\t" + kTime + "\t30us", "100/101"), 2, "a repeat line with no call before it on thread 100/101"},
        {line("call\tcpu_usb_motor_stop\t0x1000\t...\t...") + line("repeat\t3\t" + kTime + "\t30us"), 2,
         "a repeat line follows a call of cpu_usb_motor_stop that has not returned"},
        // The library never folds a call written early: after its return there is nothing to repeat.
        {line("call\tcpu_usb_motor_stop\t0x1000\t...\t...") + line("return\tcpu_usb_motor_stop\t-\t1\t0x1000\t7us") +
             line("repeat\t3\t" + kTime + "\t30us"),
         3, "a repeat line with no call before it"},
        {ok + line("load\tboardlink 1.0.0 simulator") + line("repeat\t3\t" + kTime + "\t30us"), 3, "with no call before it"},
        {ok + line("repeat\t0\t" + kTime + "\t30us"), 2, "expected the repeat count as a decimal number from 1"},
        {ok + line("repeat\t-3\t" + kTime + "\t30us"), 2, "expected the repeat count"},
        {ok + line("repeat\t4294967296\t" + kTime + "\t30us"), 2, "expected the repeat count"},
        {ok + line("repeat\tx3\t" + kTime + "\t30us"), 2, "expected the repeat count"},
        {ok + line("repeat\t3\t2026-12-15T06:36:32.956374Z\t30us"), 2, "is after the line's own"},
        {ok + line("repeat\t3\tnow\t30us"), 2, "expected the first call's time"},
        {ok + line("repeat\t3\t" + kTime + "\t30"), 2, "expected the calls' duration such as 375us"},
        {ok + line("repeat\t3\t" + kTime + "\t9223372036854775808us"), 2, "expected the calls' duration"},
        {ok + line("repeat\t3\t" + kTime), 2, "a repeat line has a count, the first call's time and the calls' duration"},
        {ok + line("repeat\t3\t" + kTime + "\t30us\tjunk"), 2, "expected a further field of the form name=value"},
    };
    for (const hostile_case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 120));
        const tracekit::read_result r = tracekit::read_trace(c.text);
        EXPECT_FALSE(r.ok);
        ASSERT_FALSE(r.errors.empty());
        EXPECT_EQ(r.errors[0].line, c.line);
        EXPECT_NE(r.errors[0].message.find(c.message), std::string::npos) << r.errors[0].message;
        EXPECT_TRUE(r.value.requests.empty() && r.value.calls.empty()) << "a failed read hands back nothing";
    }
}

TEST(TraceReader, StopsAfterTwentyErrorsAndSaysTheRestWasNotRead) {
    std::string text;
    for (int i = 0; i < 50; ++i) text += "nonsense\n";
    const tracekit::read_result r = tracekit::read_trace(text);
    ASSERT_EQ(r.errors.size(), 21u);
    EXPECT_EQ(r.errors[19].line, 20u);
    EXPECT_EQ(r.errors[20].message, "too many errors; the rest of the file was not read");
}

TEST(TraceReader, FilesAreToldApartByTheirFirstBytes) {
    EXPECT_TRUE(tracekit::read_bytes(line("call\tcpu_usb_motor_stop\t0x1000\t1\t0x1000")).ok);
    const struct {
        std::string bytes;
        std::string message;
    } cases[] = {
        {"", "the file is empty"},
        {"GIF89a", "neither a boardlink trace nor a pcap or pcapng capture (it begins 47 49 46 38)"},
        {std::string("\xD4\xC3\xB2\xA1", 4), "a pcap file header is 24 bytes; the file has 4"},
        {std::string("\x0A\x0D\x0D\x0A\x00", 5), "the file ends inside a block header"},
    };
    for (const auto& c : cases) {
        const tracekit::read_result r = tracekit::read_bytes(c.bytes);
        EXPECT_FALSE(r.ok);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0].message, c.message);
    }
}

TEST(TraceReader, AMissingFileIsAnErrorNamingIt) {
    const tracekit::read_result r = tracekit::read_file("/nonexistent/trace.txt");
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(tracekit::describe("t", r.errors[0]), "t: cannot open '/nonexistent/trace.txt': No such file or directory");
}

TEST(TraceReader, AFileLargerThanAllowedIsRefused) {
    const boardtest::test_folder folder;
    const std::string path = (folder.path() / "large.txt").string();
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string text = line("call\tcpu_usb_motor_stop\t0x1000\t1\t0x1000");
        for (int i = 0; i < 100; ++i) std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    tracekit::read_options options;
    options.max_file_bytes = 1000;
    const tracekit::read_result r = tracekit::read_file(path, options);
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].message, "'" + path + "' is larger than 1000 bytes, the most read");
    EXPECT_TRUE(tracekit::read_file(path).ok);
}

// Format 2: a call's duration and reason (on its line, or on the return line of a call written
// early), a run's last time, and name=value fields a later library may add, which are skipped. A
// file may hold sessions of both formats, as when a newer library appends to an older file.
TEST(TraceReader, ReadsDurationsReasonsAndARunsLastTimeOfFormatTwo) {
    const std::string later = "2026-12-15T06:36:52.956373Z";
    const tracekit::session s = read_ok(
        kHeader + line("load\tboardlink 1.0.0 simulator") +
        line("call\tcpu_usb_motor_stop\t0x1000\t1\t0x1000") +  // format 1: no duration
        line("load\tboardlink 1.1.0 simulator\tstarted.by=host-7\tclock=virtual", "200/200") +
        line("call\tcpu_usb_get_fifo_prepare\t0x1000\t0\t0x0\t20000311us\tfifo-time-limit", "200/200") +
        line("driver\t222059\tB8\t000A\tR\t1\t00\tok\tx2000\t" + later, "200/200") +
        line("call\tcpu_usb_write_register\t0x1000, 48, 1\t0\t0x0\t125us\tdriver-refused 31\tretries=0", "200/200") +
        line("call\tcpu_usb_adjust_motor_move\t0x1000\t0\t0x1000\t125us", "200/200") +
        line("call\tcpu_usb_motor_stop\t0x1000\t...\t...", "200/200") + line("driver\t222059\tB8\t0002\tW\t1\t00\tok", "200/200") +
        line("return\tcpu_usb_motor_stop\t-\t0\t0x0\t250us\tslot-closed\tsome.thing=1", "200/200") +
        line("driver\t222059\tB8\t000A\tR\t1\t00\tok\tx2\t" + kTime + "\tfuture=yes", "200/200"));
    ASSERT_EQ(s.loads.size(), 2u);
    EXPECT_EQ(s.loads[1].version, "1.1.0");
    EXPECT_EQ(s.loads[1].build, "simulator");
    ASSERT_EQ(s.calls.size(), 5u);
    EXPECT_FALSE(s.calls[0].duration_us);
    EXPECT_TRUE(s.calls[0].failure.empty());
    EXPECT_EQ(s.calls[1].duration_us, 20000311);
    EXPECT_EQ(s.calls[1].failure, "fifo-time-limit");
    EXPECT_FALSE(s.calls[1].system_error);
    EXPECT_EQ(s.calls[2].failure, "driver-refused");
    EXPECT_EQ(s.calls[2].system_error, 31u);
    EXPECT_EQ(tracekit::failure_text(s.calls[2]), "driver-refused 31");
    EXPECT_EQ(s.calls[3].duration_us, 125);  // a clear status bit: 0 with no reason
    EXPECT_TRUE(s.calls[3].failure.empty());
    EXPECT_EQ(s.calls[4].result, "0");
    EXPECT_EQ(s.calls[4].duration_us, 250);
    EXPECT_EQ(s.calls[4].failure, "slot-closed");
    ASSERT_EQ(s.requests.size(), 3u);
    EXPECT_EQ(s.requests[0].repeats, 2000u);
    ASSERT_TRUE(s.requests[0].last_time_us && s.requests[0].time_us);
    EXPECT_EQ(*s.requests[0].last_time_us - *s.requests[0].time_us, 20'000'000);
    EXPECT_FALSE(s.requests[1].last_time_us);
    EXPECT_EQ(s.requests[2].last_time_us, s.requests[2].time_us);
}

// Repeat lines: each thread's runs go to that thread's last call, and several lines of one run add
// up.
TEST(TraceReader, RepeatLinesGoToTheirThreadsLastCall) {
    const std::string earlier = "2026-12-15T06:36:30.000000Z";
    const tracekit::session s = read_ok(
        kHeader + line("load\tboardlink 1.1.0 simulator") +
        line("call\tcpu_usb_adjust_motor_move\t0x1000\t1\t0x1000\t10us") +
        line("driver\t222059\tB8\t0003\tR\t1\t0A\tok") +
        line("call\tcpu_usb_motor_stop\t0x2000\t1\t0x2000\t10us", "100/101") +
        line("repeat\t100\t" + earlier + "\t1000us") +
        line("repeat\t50\t" + kTime + "\t500us\tnext=1") +
        line("repeat\t2\t" + kTime + "\t20us", "100/101") +
        line("call\tcpu_usb_motor_stop\t0x1000\t1\t0x1000\t7us") + line("driver\t222059\tB8\t0002\tW\t1\t00\tok") +
        line("repeat\t1\t" + kTime + "\t7us"));
    ASSERT_EQ(s.calls.size(), 3u);
    ASSERT_EQ(s.calls[0].repeats.size(), 2u);
    EXPECT_EQ(s.calls[0].repeats[0].line, 8u);
    EXPECT_EQ(s.calls[0].repeats[0].count, 100u);
    EXPECT_EQ(s.calls[0].repeats[0].duration_us, 1000);
    EXPECT_EQ(*s.calls[0].repeats[0].time_us - s.calls[0].repeats[0].first_us, 2'956'373);
    EXPECT_EQ(tracekit::times_made(s.calls[0]), 151u);
    EXPECT_EQ(tracekit::times_made(s.calls[1]), 3u);
    EXPECT_EQ(s.calls[1].repeats[0].thread, "100/101");
    EXPECT_EQ(tracekit::times_made(s.calls[2]), 2u);
    ASSERT_EQ(s.requests.size(), 2u);  // a repeat adds no driver line of its own
    // Read back as records, the repeats come at their lines, naming their calls.
    const auto records = tracekit::records_of(s);
    std::vector<std::size_t> repeat_lines;
    for (const auto& r : records)
        if (r.what == tracekit::record::kind::repeat) {
            repeat_lines.push_back(r.rp.line);
            EXPECT_EQ(r.call_line, s.calls[r.index].line);
        }
    EXPECT_EQ(repeat_lines, (std::vector<std::size_t>{8, 9, 10, 13}));
}

}  // namespace
