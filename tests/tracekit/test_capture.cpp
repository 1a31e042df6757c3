// Captures: the USBPcap file the writer makes, byte for byte; a trace written as a capture and read
// back gives the same requests; usbmon captures made by hand, in both byte orders and both link
// types, decode to the board's operations; hostile captures are refused at their byte offset.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "capture_builder.h"
#include "tracekit.h"

namespace {

using namespace tracekit_test;

// ---- The writer, byte for byte ---------------------------------------------------------------

TEST(CaptureWriter, WritesOneRequestAsASetupAndACompletionPacket) {
    tracekit::session s;
    s.source = tracekit::source_kind::usbpcap;  // a session of a capture: no trace comments
    tracekit::request r;
    r.time_us = 1797316592956373;  // 2026-12-15T06:36:32.956373Z
    r.request_code = 0xB8;
    r.number = 0x0002;
    r.length = 1;
    r.data = {0x90};
    s.requests.push_back(r);

    std::string file, error;
    tracekit::capture_summary summary;
    ASSERT_TRUE(tracekit::make_pcapng(s, file, summary, error)) << error;
    EXPECT_EQ(summary.transfers, 1u);
    const bytes expected = {
        // section header block: type, length 56, byte-order magic, version 1.0, section length unknown
        0x0A, 0x0D, 0x0D, 0x0A, 56, 0, 0, 0, 0x4D, 0x3C, 0x2B, 0x1A, 1, 0, 0, 0,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        // shb_userappl (4), 18 bytes, padded to 20; end of options
        4, 0, 18, 0, 'b', 'o', 'a', 'r', 'd', 'l', 'i', 'n', 'k', ' ', 't', 'r', 'a', 'c', 'e', 'k', 'i', 't', 0, 0,
        0, 0, 0, 0, 56, 0, 0, 0,
        // interface description block: link type 249 (USBPcap), no snapshot limit
        1, 0, 0, 0, 48, 0, 0, 0, 249, 0, 0, 0, 0, 0, 0, 0,
        // if_name "boardlink" (padded), if_tsresol 6 (microseconds), end of options
        2, 0, 9, 0, 'b', 'o', 'a', 'r', 'd', 'l', 'i', 'n', 'k', 0, 0, 0, 9, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0,
        48, 0, 0, 0,
        // enhanced packet block: interface 0, time high and low words, 37 bytes of 37
        6, 0, 0, 0, 72, 0, 0, 0, 0, 0, 0, 0, 0xA6, 0x62, 0x06, 0x00, 0xD5, 0x73, 0x12, 0x61, 37, 0, 0, 0, 37, 0, 0, 0,
        //   USBPcap header: length 28, IRP 0x10000, status 0, URB_FUNCTION_VENDOR_DEVICE, host to device,
        //   bus 1, device 1, endpoint 0x00 (OUT), control transfer, 9 data bytes, setup stage
        28, 0, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x17, 0, 0, 1, 0, 1, 0, 0x00, 2, 9, 0, 0, 0, 0,
        //   setup: vendor request to the device, host to device; 0xB8; wValue 2; wIndex 0; wLength 1
        0x40, 0xB8, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00,
        //   the byte written, padding
        0x90, 0, 0, 0,
        72, 0, 0, 0,
        // enhanced packet block of the completion: 28 bytes, the header alone
        6, 0, 0, 0, 60, 0, 0, 0, 0, 0, 0, 0, 0xA6, 0x62, 0x06, 0x00, 0xD5, 0x73, 0x12, 0x61, 28, 0, 0, 0, 28, 0, 0, 0,
        //   same IRP, status success, device to host (info 1), no data, stage complete
        28, 0, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x17, 0, 1, 1, 0, 1, 0, 0x00, 2, 0, 0, 0, 0, 3,
        60, 0, 0, 0,
    };
    EXPECT_EQ(bytes(file.begin(), file.end()), expected);
}

TEST(CaptureWriter, AFailedReadCompletesWithAStallAndNoData) {
    tracekit::session s;
    s.source = tracekit::source_kind::usbpcap;
    tracekit::request r;
    r.request_code = 0xB8;
    r.number = 0x000A;
    r.read = true;
    r.length = 1;
    r.result = tracekit::outcome::failed;
    s.requests.push_back(r);
    std::string file, error;
    tracekit::capture_summary summary;
    ASSERT_TRUE(tracekit::make_pcapng(s, file, summary, error));
    // The completion is the last block: its header's status (byte 10) and data length (byte 23).
    const std::string completion = file.substr(file.size() - 32, 28);
    ASSERT_EQ(completion.size(), 28u);
    EXPECT_EQ(completion.substr(10, 4), std::string("\x04\x00\x00\xC0", 4)) << "USBD_STATUS_STALL_PID";
    EXPECT_EQ(completion.substr(21, 6), std::string("\x80\x02\x00\x00\x00\x00", 6)) << "endpoint IN, control, no data";
    const std::string setup_packet = file.substr(56 + 48 + 28, 36);
    EXPECT_EQ(setup_packet.substr(28, 8), std::string("\xC0\xB8\x0A\x00\x00\x00\x01\x00", 8));
}

TEST(CaptureWriter, RefusesMoreTransfersThanAllowed) {
    tracekit::session s;
    tracekit::request r;
    r.request_code = 0xB8;
    r.read = true;
    r.length = 1;
    r.data = {0};
    r.repeats = 4000000000u;
    s.requests.push_back(r);
    std::string file, error;
    tracekit::capture_summary summary;
    EXPECT_FALSE(tracekit::make_pcapng(s, file, summary, error));
    EXPECT_EQ(error, "the session holds 4000000000 control transfers, more than the 10000000 one capture may hold");
    EXPECT_TRUE(file.empty());
}

// ---- Trace to capture and back ----------------------------------------------------------------

const std::string kTime = "2026-12-15T06:36:32.956373Z\t7/7\t";

std::string trace_fixture() {
    std::string b512 = "5A";
    for (int i = 1; i < 512; ++i) b512 += " 5A";
    return "# boardlink trace 1: time, process/thread, then\n" + kTime + "load\tboardlink 1.0.0 simulator\n" +
           kTime + "call\topen_usb_board_seiko\t-\t0x1000\t-\n" + kTime + "driver\t222059\tB8\t00E0\tW\t1\t01\tok\n" +
           kTime + "call\tcpu_usb_get_fifo_prepare\t0x1000\t1\t0x1000\n" +
           kTime + "driver\t222059\tB8\t000A\tR\t1\t00\tok\tx3\n" + kTime + "driver\t222059\tB8\t000A\tR\t1\t-\tfailed\n" +
           kTime + "driver\t222059\tB8\t000A\tR\t1\t01\tok\n" + kTime + "driver\t222059\tB8\t0009\tW\t1\t01\tok\n" +
           kTime + "call\tcpu_usb_board_dma_begin\t0x1000\t1\t0x1000\n" + kTime + "driver\t22208C\t-\t-\t-\t4\t00 00 00 00\tok\n" +
           kTime + "call\tcpu_usb_test_write_register\t0x1000, 261, 600, 0x5000\t1\t0x1000\n" +
           kTime + "driver\t222059\tB9\t0105\tW\t600\t" + b512 + " +88 more\tok\n" +
           kTime + "call\tcpu_usb_test_write_register\t0x1000, 261, -1, 0x5000\t0\t0x0\n" +
           kTime + "driver\t222059\tB9\t0105\tW\t4294967295\t" + b512 + " +4294966783 more\tfailed\n" +
           kTime + "call\tcpu_usb_get_address_param\t0x1000, 7, 2, 0x5000\t1\t0x1000\n" +
           kTime + "driver\t222059\tB7\t0007\tR\t2\tAA BB\tok\n" +
           kTime + "call\tcpu_usb_test_write_register\t0x1000, 261, 4, 0x0\t0\t0x0\n" +
           kTime + "driver\t222059\tB9\t0105\tW\t4\t-\tfailed\n";
}

TEST(CaptureRoundTrip, ATracesRequestsComeBackFromItsCapture) {
    const tracekit::read_result trace = tracekit::read_trace(trace_fixture());
    ASSERT_TRUE(trace.ok) << tracekit::describe("fixture", trace.errors.at(0));
    std::string file, error;
    tracekit::capture_summary summary;
    ASSERT_TRUE(tracekit::make_pcapng(trace.value, file, summary, error)) << error;
    EXPECT_EQ(summary.transfers, 10u);
    EXPECT_EQ(summary.left_out, 1u);  // DMA begin does not go over the bus
    EXPECT_EQ(summary.too_long, 1u);  // a length of 4294967295 does not fit wLength
    EXPECT_EQ(summary.results, 5u);
    EXPECT_EQ(summary.results_without_request, 2u);  // DMA begin, and the call of the write too long
    EXPECT_EQ(summary.notes.size(), 3u);

    const tracekit::read_result back = tracekit::read_capture(file);
    ASSERT_TRUE(back.ok) << tracekit::describe("capture", back.errors.at(0));
    EXPECT_EQ(back.value.source, tracekit::source_kind::usbpcap);
    std::vector<tracekit::request> expected;
    for (const tracekit::request& r : trace.value.requests) {
        if (r.code != tracekit::kVendorRequestCode || r.length > 0xFFFF) continue;
        for (uint32_t n = 0; n < r.repeats; ++n) expected.push_back(r);
    }
    ASSERT_EQ(back.value.requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const tracekit::request& a = expected[i];
        const tracekit::request& b = back.value.requests[i];
        EXPECT_EQ(b.line, 2 * i + 1) << "the setup stage's frame";
        EXPECT_EQ(b.end_line, 2 * i + 2) << "the completion's frame";
        EXPECT_EQ(b.time_us, a.time_us);
        EXPECT_EQ(b.request_code, a.request_code);
        EXPECT_EQ(b.number, a.number);
        EXPECT_EQ(b.read, a.read);
        EXPECT_EQ(b.length, a.length);
        EXPECT_EQ(b.data, a.data);
        EXPECT_EQ(b.result, a.result);
        EXPECT_EQ(tracekit::decode(b).text, tracekit::decode(a).text);
    }
    const tracekit::diff_result d = tracekit::diff(trace.value, back.value);
    EXPECT_FALSE(d.alike) << "the request too long for a capture is only in the trace";
    ASSERT_EQ(d.differences.size(), 1u) << tracekit::render_diff_text(d);
    EXPECT_EQ(d.differences[0].what, "extra");
    EXPECT_EQ(d.differences[0].a.steps, 1u);
    EXPECT_EQ(d.differences[0].a.at->length, 4294967295u);
    EXPECT_EQ(d.differences[0].b.steps, 0u);
}

// A read the board answered short keeps its count through the capture: the completion carries the
// bytes returned, and reading it back gives the same count.
TEST(CaptureRoundTrip, AShortReadKeepsWhatItReturned) {
    const tracekit::read_result trace =
        tracekit::read_trace(kTime + "call\tcpu_usb_get_steps_count\t0x1000, ->0\t1\t0x1000\n" + kTime +
                             "driver\t222059\tB8\t0005\tR\t4\t10 27 (returned 2 of 4)\tok\n" + kTime +
                             "driver\t222059\tB8\t0005\tR\t4\t(returned 0 of 4)\tok\n" + kTime +
                             "driver\t222059\tB8\t0005\tR\t4\t10 27 00 00\tok\n");
    ASSERT_TRUE(trace.ok) << tracekit::describe("fixture", trace.errors.at(0));
    std::string file, error;
    tracekit::capture_summary summary;
    ASSERT_TRUE(tracekit::make_pcapng(trace.value, file, summary, error)) << error;
    const tracekit::read_result back = tracekit::read_capture(file);
    ASSERT_TRUE(back.ok);
    ASSERT_EQ(back.value.requests.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back.value.requests[i].data, trace.value.requests[i].data);
        EXPECT_EQ(back.value.requests[i].returned, trace.value.requests[i].returned);
    }
    EXPECT_TRUE(tracekit::diff(trace.value, back.value).alike);
}

// ---- A run's time and a call's result --------------------------------------------------------

const std::string kT = "\t7/7\t";

// Format 2: a run of reads ends at its last time; a call that failed says why.
std::string results_fixture() {
    return "# boardlink trace 2: time, process/thread, then\n"
           "2026-12-15T06:36:30.000000Z" + kT + "load\tboardlink 1.0.0 simulator\n"
           "2026-12-15T06:36:30.000000Z" + kT + "call\tcpu_usb_get_fifo_prepare\t0x1000\t0\t0x0\t2000311us\tfifo-time-limit\n"
           "2026-12-15T06:36:30.000000Z" + kT + "driver\t222059\tB8\t000A\tR\t1\t00\tok\tx3\t2026-12-15T06:36:32.000000Z\n"
           "2026-12-15T06:36:32.000100Z" + kT + "call\tcpu_usb_board_dma_begin\t0x1000\t1\t0x1000\t3us\n"
           "2026-12-15T06:36:32.000100Z" + kT + "driver\t22208C\t-\t-\t-\t4\t00 00 00 00\tok\n"
           "2026-12-15T06:36:32.000200Z" + kT + "call\tcpu_usb_test_write_register\t0x1000, 261, 4, 0x5000\t0\t0x0\t10us\tdriver-refused 31\n"
           "2026-12-15T06:36:32.000200Z" + kT + "driver\t222059\tB9\t0105\tW\t4\t01 02 03 04\tok\n"
           "2026-12-15T06:36:32.000210Z" + kT + "driver\t222059\tB9\t0105\tW\t4\t01 02 03 04\tfailed\n";
}

std::vector<std::optional<int64_t>> times_of(const tracekit::session& s) {
    std::vector<std::optional<int64_t>> times;
    for (const tracekit::request& r : s.requests) times.push_back(r.time_us);
    return times;
}

// A run's transfers spread evenly from its first time to its last; a run without a last time (format
// 1) keeps one stamp (the trace reader refuses a last time before the first); no frame's time is before the frame's before it.
TEST(CaptureTime, ARunsTransfersSpanItsRealDuration) {
    const int64_t t0 = 1797316590000000;  // 2026-12-15T06:36:30Z
    struct run_case {
        const char* what;
        std::string lines;
        std::vector<std::optional<int64_t>> times;
    };
    const std::string read = "\t222059\tB8\t000A\tR\t1\t00\tok";
    const run_case cases[] = {
        {"three reads over 2 s", "2026-12-15T06:36:30.000000Z" + kT + "driver" + read + "\tx3\t2026-12-15T06:36:32.000000Z\n",
         {t0, t0 + 1000000, t0 + 2000000}},
        {"four reads over 10 us: the rest of the division spread too",
         "2026-12-15T06:36:30.000000Z" + kT + "driver" + read + "\tx4\t2026-12-15T06:36:30.000010Z\n",
         {t0, t0 + 3, t0 + 6, t0 + 10}},
        {"format 1: one stamp", "2026-12-15T06:36:30.000000Z" + kT + "driver" + read + "\tx3\n", {t0, t0, t0}},
        {"a line before the run's end keeps to the run's end",
         "2026-12-15T06:36:30.000000Z" + kT + "driver" + read + "\tx2\t2026-12-15T06:36:32.000000Z\n" +
             "2026-12-15T06:36:31.000000Z\t8/8\tdriver" + read + "\n",
         {t0, t0 + 2000000, t0 + 2000000}},
    };
    for (const run_case& c : cases) {
        SCOPED_TRACE(c.what);
        const tracekit::read_result trace = tracekit::read_trace("# boardlink trace 2: x\n" + c.lines);
        ASSERT_TRUE(trace.ok) << tracekit::describe("fixture", trace.errors.at(0));
        std::string file, error;
        tracekit::capture_summary summary;
        ASSERT_TRUE(tracekit::make_pcapng(trace.value, file, summary, error)) << error;
        const tracekit::read_result back = tracekit::read_capture(file);
        ASSERT_TRUE(back.ok);
        EXPECT_EQ(times_of(back.value), c.times);
        for (const tracekit::request& r : back.value.requests) EXPECT_NE(r.end_line, 0u);
    }
}

// Each call's result is the comment of its last request's completion, and comes back from the
// capture; a failed request completes with USBD_STATUS_STALL_PID and comes back failed.
TEST(CaptureRoundTrip, EachCallsResultRidesOnItsLastCompletion) {
    const tracekit::read_result trace = tracekit::read_trace(results_fixture());
    ASSERT_TRUE(trace.ok) << tracekit::describe("fixture", trace.errors.at(0));
    std::string file, error;
    tracekit::capture_summary summary;
    ASSERT_TRUE(tracekit::make_pcapng(trace.value, file, summary, error)) << error;
    EXPECT_EQ(summary.results, 2u);
    EXPECT_EQ(summary.results_without_request, 1u) << "DMA begin makes no control transfer";
    const std::string fifo = "cpu_usb_get_fifo_prepare(0x1000) -> 0, slot 0x0, 2.000 s, fifo-time-limit";
    const std::string refused = "cpu_usb_test_write_register(0x1000, 261, 4, 0x5000) -> 0, slot 0x0, 10 us, driver-refused 31";
    EXPECT_NE(file.find(fifo), std::string::npos);

    const tracekit::read_result back = tracekit::read_capture(file);
    ASSERT_TRUE(back.ok) << tracekit::describe("capture", back.errors.at(0));
    ASSERT_EQ(back.value.requests.size(), 5u);
    std::vector<std::string> ends;
    for (const tracekit::request& r : back.value.requests) ends.push_back(r.ends_call ? r.ends_call->text : "-");
    EXPECT_EQ(ends, (std::vector<std::string>{"-", "-", fifo, "-", refused}));
    const tracekit::export_result& wait = *back.value.requests[2].ends_call;
    EXPECT_EQ(wait.name, "cpu_usb_get_fifo_prepare");
    EXPECT_EQ(wait.result, "0");
    EXPECT_EQ(wait.slot_after, "0x0");
    EXPECT_EQ(wait.duration, "2.000 s");
    EXPECT_EQ(wait.failure, "fifo-time-limit");
    EXPECT_FALSE(wait.system_error);
    const tracekit::export_result& write = *back.value.requests[4].ends_call;
    EXPECT_EQ(write.failure, "driver-refused");
    EXPECT_EQ(write.system_error, 31u);
    EXPECT_EQ(back.value.requests[4].result, tracekit::outcome::failed);
    EXPECT_EQ(back.value.requests[3].result, tracekit::outcome::ok);

    // The completion of the failed write, the file's last block: its status, then the comment.
    const std::size_t at = file.rfind(std::string("\x06\x00\x00\x00", 4));
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(file.substr(at + 28 + 10, 4), std::string("\x04\x00\x00\xC0", 4)) << "USBD_STATUS_STALL_PID";

    // boardctl trace of the capture tells the same requests, with the results.
    const std::string text = tracekit::render_text(back.value);
    EXPECT_NE(text.find("FIFO prepared = 0x00: not prepared  [ends " + fifo + "]"), std::string::npos) << text;
    EXPECT_NE(text.find("(failed)  [ends " + refused + "]"), std::string::npos) << text;
    EXPECT_TRUE(tracekit::diff(trace.value, back.value).alike) << tracekit::render_diff_text(tracekit::diff(trace.value, back.value));
    std::size_t i = 0;
    for (const tracekit::request& r : trace.value.requests) {
        if (!tracekit::in_capture(r)) continue;
        for (uint32_t n = 0; n < r.repeats; ++n, ++i) {
            SCOPED_TRACE(i);
            ASSERT_LT(i, back.value.requests.size());
            EXPECT_EQ(tracekit::decode(back.value.requests[i]).text, tracekit::decode(r).text);
            EXPECT_EQ(back.value.requests[i].result, r.result);
        }
    }
}

// What a capture says is read with care: a comment is an export result only when every part of it is
// one; a result is shown with its control bytes escaped.
TEST(CaptureRoundTrip, OnlyAWellMadeCommentIsAnExportResult) {
    struct comment_case {
        const char* what;
        std::string comment;
        bool result;
    };
    const comment_case cases[] = {
        {"a result", "cpu_usb_get_fifo_prepare(0x1000) -> 0, slot 0x0, 20.000 s, fifo-time-limit", true},
        {"no slot, no duration", "cpu_usb_get_version() -> 3", true},
        {"an argument that looks like a result", "f(a) -> 1, b) -> 0, slot 0x0, no-device", true},
        {"a user's own comment", "look here", false},
        {"no name", "(0x1000) -> 0", false},
        {"a name that is no identifier", "cpu usb(0x1000) -> 0", false},
        {"an unknown reason", "f(1) -> 0, slot 0x0, 1 us, gremlins", false},
        {"a reason with a code", "f(1) -> 0, fifo-time-limit 3", false},
        {"a system error past 32 bits", "f(1) -> 0, driver-refused 4294967296", false},
        {"something after the reason", "f(1) -> 0, no-device, more", false},
        {"a result with a space", "f(1) -> 0 1", false},
        {"a cut duration", "f(1) -> 0, 20.0 s", false},
        {"too long", "f(" + std::string(tracekit::kMostResultBytes, 'a') + ") -> 0", false},
    };
    for (const comment_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(tracekit::parse_export_result(c.comment).has_value(), c.result);
    }
    EXPECT_EQ(tracekit::parse_export_result("f(a) -> 1, b) -> 0, slot 0x0, no-device")->name, "f");

    // A capture whose comment carries control bytes in the arguments: shown escaped.
    const std::string hostile = "f(\x1b[2J\n) -> 0, no-device";
    writer w;
    w.u32(0x0A0D0D0A).u32(28).u32(0x1A2B3C4D).u16(1).u16(0).u64(UINT64_MAX).u32(28);
    w.u32(1).u32(20).u16(249).u16(0).u32(0).u32(20);
    const auto epb = [&w](const bytes& packet, const std::string& comment) {
        writer body;
        body.u32(0).u32(0).u32(0).u32(static_cast<uint32_t>(packet.size())).u32(static_cast<uint32_t>(packet.size()));
        body.raw(packet).pad();
        if (!comment.empty()) {
            body.u16(1).u16(static_cast<uint16_t>(comment.size())).raw(bytes(comment.begin(), comment.end())).pad();
            body.u32(0);
        }
        w.u32(6).u32(static_cast<uint32_t>(body.out.size() + 12)).raw(body.out).u32(static_cast<uint32_t>(body.out.size() + 12));
    };
    writer setup, done;
    const bytes motor_control_write = {0x40, 0xB8, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00};
    setup.u16(28).u64(1).u32(0).u16(0x17).u8(0).u16(1).u16(1).u8(0).u8(2).u32(9).u8(0).raw(motor_control_write).u8(0x90);
    done.u16(28).u64(1).u32(0).u16(0x17).u8(1).u16(1).u16(1).u8(0).u8(2).u32(0).u8(3);
    epb(setup.out, "");
    epb(done.out, hostile);
    const tracekit::read_result r = tracekit::read_bytes(text_of(w.out));
    ASSERT_TRUE(r.ok) << tracekit::describe("capture", r.errors.at(0));
    ASSERT_EQ(r.value.requests.size(), 1u);
    ASSERT_TRUE(r.value.requests[0].ends_call);
    const std::string text = tracekit::render_text(r.value);
    EXPECT_NE(text.find("[ends f(\\x1B[2J\\x0A) -> 0, no-device]"), std::string::npos) << text;

    // A comment option longer than its block is refused at its place.
    bytes cut = w.out;
    const std::size_t option = cut.size() - 4 - 4 - ((hostile.size() + 3) & ~std::size_t{3}) - 4;
    ASSERT_EQ(cut[option], 1u);
    cut[option + 2] = 0xFF;
    const tracekit::read_result refused = tracekit::read_bytes(text_of(cut));
    EXPECT_FALSE(refused.ok);
    ASSERT_EQ(refused.errors.size(), 1u);
    EXPECT_EQ(refused.errors[0].message, "a packet option of 255 bytes runs past its block");
    EXPECT_EQ(refused.errors[0].offset, option);
}

// ---- usbmon, made by hand ------------------------------------------------------------------------

// A write of motor control and a read of the sensors, as a 64-bit little-endian Linux host's
// usbmon captures them through libpcap (link type 220: the 64-byte event header).
TEST(UsbmonCapture, AHandMadeCaptureDecodesToTheBoardsOperations) {
    const bytes capture = {
        // pcap file header: magic (little-endian, microseconds), version 2.4, zone 0, accuracy 0,
        // snapshot length 65535, link type 220
        0xD4, 0xC3, 0xB2, 0xA1, 0x02, 0x00, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 220, 0, 0, 0,
        // record: 1781000000 s, 250 us, 65 bytes of 65
        0x40, 0xE7, 0x27, 0x6A, 0xFA, 0, 0, 0, 65, 0, 0, 0, 65, 0, 0, 0,
        //   URB id; 'S' submission; control; endpoint 0 OUT; device 5; bus 3; setup present (0);
        //   data present (0)
        0x00, 0xA0, 0x5B, 0x3A, 0x81, 0x88, 0xFF, 0xFF, 'S', 2, 0x00, 5, 3, 0, 0, 0,
        //   seconds, microseconds, status -EINPROGRESS, length 1, 1 byte delivered
        0x40, 0xE7, 0x27, 0x6A, 0, 0, 0, 0, 0xFA, 0, 0, 0, 0x8D, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 1, 0, 0, 0,
        //   setup: vendor, host to device; 0xB8; wValue 2 (motor control); wIndex 0; wLength 1
        0x40, 0xB8, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00,
        //   interval, start frame, transfer flags, ISO descriptors
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        //   the byte written
        0x90,
        // record: its completion, 64 bytes
        0x40, 0xE7, 0x27, 0x6A, 0x2C, 0x01, 0, 0, 64, 0, 0, 0, 64, 0, 0, 0,
        //   same URB id; 'C' completion; setup not relevant ('-'); no data ('>')
        0x00, 0xA0, 0x5B, 0x3A, 0x81, 0x88, 0xFF, 0xFF, 'C', 2, 0x00, 5, 3, 0, '-', '>',
        //   status 0, 1 byte moved, none delivered
        0x40, 0xE7, 0x27, 0x6A, 0, 0, 0, 0, 0x2C, 0x01, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        // record: the read's submission, 64 bytes
        0x40, 0xE7, 0x27, 0x6A, 0x90, 0x01, 0, 0, 64, 0, 0, 0, 64, 0, 0, 0,
        //   another URB id; 'S'; control; endpoint 0 IN (0x80); device 5; bus 3; setup present; no data ('<')
        0xC0, 0xB1, 0x5B, 0x3A, 0x81, 0x88, 0xFF, 0xFF, 'S', 2, 0x80, 5, 3, 0, 0, '<',
        0x40, 0xE7, 0x27, 0x6A, 0, 0, 0, 0, 0x90, 0x01, 0, 0, 0x8D, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0,
        //   setup: vendor, device to host; 0xB8; wValue 0x0B (sensors); wIndex 0; wLength 1
        0xC0, 0xB8, 0x0B, 0x00, 0x00, 0x00, 0x01, 0x00,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        // record: the read's completion with the answer, 65 bytes
        0x40, 0xE7, 0x27, 0x6A, 0xF4, 0x01, 0, 0, 65, 0, 0, 0, 65, 0, 0, 0,
        0xC0, 0xB1, 0x5B, 0x3A, 0x81, 0x88, 0xFF, 0xFF, 'C', 2, 0x80, 5, 3, 0, '-', 0,
        0x40, 0xE7, 0x27, 0x6A, 0, 0, 0, 0, 0xF4, 0x01, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        //   the board's answer
        0x84,
    };
    const tracekit::read_result r = tracekit::read_bytes(text_of(capture));
    ASSERT_TRUE(r.ok) << tracekit::describe("capture", r.errors.at(0));
    EXPECT_EQ(r.value.source, tracekit::source_kind::usbmon);
    ASSERT_EQ(r.value.requests.size(), 2u);
    const tracekit::request& write = r.value.requests[0];
    EXPECT_EQ(write.line, 1u);
    EXPECT_EQ(write.end_line, 2u);
    EXPECT_EQ(write.bus, 3);
    EXPECT_EQ(write.device, 5);
    EXPECT_EQ(write.time_us, 1781000000000250);
    EXPECT_EQ(tracekit::decode(write).text, "motor control := 0x90: horizontal move, forward");
    EXPECT_EQ(write.result, tracekit::outcome::ok);
    const tracekit::request& read = r.value.requests[1];
    EXPECT_EQ(read.line, 3u);
    EXPECT_EQ(read.end_line, 4u);
    EXPECT_EQ(tracekit::decode(read).text, "sensors = 0x84: cleaning busy, read-steps bit, ink state bit (paper not down)");
    EXPECT_TRUE(r.value.notes.empty());
}

const bytes kMotorControlWrite = {0x40, 0xB8, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00};
const bytes kPrinterStateWrite = {0x40, 0xB8, 0x81, 0x00, 0x00, 0x00, 0x01, 0x00};
const bytes kStepCountRead = {0xC0, 0xB8, 0x05, 0x00, 0x00, 0x00, 0x04, 0x00};
const bytes kMachineModeRead = {0xC0, 0xB8, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x00};
const bytes kGetDeviceDescriptor = {0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x12, 0x00};

std::vector<usbmon_event> bus_traffic() {
    constexpr int32_t kInProgress = -115, kPipe = -32, kNoDevice = -19;
    return {
        // another device's standard request: set aside
        {1, 'S', 2, 0x80, 2, kInProgress, 18, kGetDeviceDescriptor, {}},
        // the board: two transfers open at once, completed in the other order
        {10, 'S', 2, 0x00, 5, kInProgress, 1, kMotorControlWrite, {0x90}},
        {11, 'S', 2, 0x80, 5, kInProgress, 4, kStepCountRead, {}},
        {11, 'C', 2, 0x80, 5, 0, 4, {}, {0x10, 0x27, 0x00, 0x00}},
        {1, 'C', 2, 0x80, 2, 0, 18, {}, bytes(18, 0x12)},
        {10, 'C', 2, 0x00, 5, 0, 1, {}, {}, '>'},
        // a bulk transfer: set aside
        {20, 'S', 3, 0x02, 5, kInProgress, 4, {}, {1, 2, 3, 4}},
        {20, 'C', 3, 0x02, 5, 0, 4, {}, {}, '>'},
        // a stalled write, a submission error, an answer with no submission, one never answered
        {12, 'S', 2, 0x00, 5, kInProgress, 1, kPrinterStateWrite, {0x2C}},
        {12, 'C', 2, 0x00, 5, kPipe, 0, {}, {}, '>'},
        {13, 'S', 2, 0x80, 5, kInProgress, 1, kMachineModeRead, {}},
        {13, 'E', 2, 0x80, 5, kNoDevice, 0, {}, {}, '>'},
        {99, 'C', 2, 0x80, 5, 0, 1, {}, {0xB5}},
        {14, 'S', 2, 0x80, 5, kInProgress, 1, kMachineModeRead, {}},
    };
}

// Each container in each byte order, the 48- and the 64-byte header, with the traffic a real bus
// carries besides the board's.
TEST(UsbmonCapture, EveryContainerByteOrderAndHeaderSize) {
    struct form {
        const char* what;
        bool pcapng, big, mmapped;
    };
    const form forms[] = {
        {"pcap, little-endian, 64-byte headers", false, false, true},
        {"pcap, big-endian, 48-byte headers", false, true, false},
        {"pcapng, little-endian, 48-byte headers", true, false, false},
        {"pcapng, big-endian, 64-byte headers", true, true, true},
    };
    for (const form& f : forms) {
        SCOPED_TRACE(f.what);
        std::vector<bytes> packets;
        for (const usbmon_event& e : bus_traffic()) packets.push_back(usbmon_packet(e, f.big, f.mmapped));
        const uint32_t link = f.mmapped ? 220 : 189;
        const bytes file = f.pcapng ? pcapng_file(link, packets, f.big) : pcap_file(link, packets, f.big);
        const tracekit::read_result r = tracekit::read_bytes(text_of(file));
        ASSERT_TRUE(r.ok) << tracekit::describe("capture", r.errors.at(0));
        std::vector<std::string> texts;
        std::vector<std::pair<std::size_t, std::size_t>> frames;
        for (const tracekit::request& q : r.value.requests) {
            texts.push_back(tracekit::decode(q).text);
            frames.emplace_back(q.line, q.end_line);
        }
        EXPECT_EQ(texts, (std::vector<std::string>{
                             "motor control := 0x90: horizontal move, forward",
                             "step count = 10000",
                             "printer state := 44 (failed)",
                             "machine mode: read failed",
                             "machine mode: read not answered",
                         }));
        EXPECT_EQ(frames, (std::vector<std::pair<std::size_t, std::size_t>>{{2, 6}, {3, 4}, {9, 10}, {11, 12}, {14, 0}}));
        std::vector<std::string> notes;
        for (const tracekit::problem& p : r.value.notes) notes.push_back(p.message);
        EXPECT_EQ(notes, (std::vector<std::string>{
                             "1 of the board's requests have no completion in the capture",
                             "2 packets of bulk, interrupt or isochronous transfers were left aside",
                             "1 control requests that are not the board's were left aside",
                             "1 completions whose submission the capture does not hold were left aside",
                         }));
    }
}

// USBPcap before 1.5 captured a control transfer in three packets: setup, data, status.
TEST(UsbPcapCapture, TheOlderThreeStageFormIsRead) {
    const auto packet = [](uint8_t info, uint32_t status, uint8_t endpoint, uint8_t stage, const bytes& data) {
        writer w;
        w.u16(28).u64(0xFFFFFA8001234560).u32(status).u16(0x0017).u8(info).u16(1).u16(4).u8(endpoint).u8(2);
        w.u32(static_cast<uint32_t>(data.size())).u8(stage).raw(data);
        return w.out;
    };
    const std::vector<bytes> packets = {
        packet(0, 0, 0x80, 0, kMachineModeRead),  // setup
        packet(1, 0, 0x80, 1, {0xB5}),            // data, from the device
        packet(1, 0, 0x80, 2, {}),                // status
    };
    const bytes file = pcapng_file(249, packets, false);
    const tracekit::read_result r = tracekit::read_bytes(text_of(file));
    ASSERT_TRUE(r.ok) << tracekit::describe("capture", r.errors.at(0));
    ASSERT_EQ(r.value.requests.size(), 1u);
    EXPECT_EQ(r.value.requests[0].end_line, 3u);
    EXPECT_EQ(tracekit::decode(r.value.requests[0]).text,
              "machine mode = 0xB5: language 1, machine length 1, begin/end exchanged 1, machine version 5");
}

// Time stamps in the interface's resolution (10^-n or 2^-n seconds) and shifted by its offset;
// one that cannot be said in microseconds since 1970 leaves the request without a time.
TEST(CaptureTime, TheInterfaceResolutionAndOffsetApply) {
    struct time_case {
        const char* what;
        uint8_t resolution;
        uint64_t offset_seconds;
        uint64_t stamp;
        std::optional<int64_t> time_us;
    };
    const time_case cases[] = {
        {"nanoseconds", 9, 0, 1781000000123456789ull, 1781000000123456},
        {"milliseconds", 3, 0, 1781000000123ull, 1781000000123000},
        {"2^-20 seconds", 0x80 | 20, 0, (1781000000ull << 20) | (1u << 19), 1781000000500000},
        {"an offset of 100 s", 6, 100, 1781000000000000ull, 1781000100000000},
        {"an offset that overflows", 6, 0x7FFFFFFFFFFFFFFFull, 1, std::nullopt},
        {"a stamp past int64 microseconds", 0, 0, 0xFFFFFFFFFFFFFFFFull, std::nullopt},
    };
    const bytes setup = usbmon_packet({10, 'S', 2, 0, 5, -115, 1, kMotorControlWrite, {0x90}}, false, false);
    for (const time_case& c : cases) {
        SCOPED_TRACE(c.what);
        writer w;
        w.u32(0x0A0D0D0A).u32(28).u32(0x1A2B3C4D).u16(1).u16(0).u64(UINT64_MAX).u32(28);
        // interface: link type 189, options if_tsresol (9) and if_tsoffset (14), end
        w.u32(1).u32(44).u16(189).u16(0).u32(0);
        w.u16(9).u16(1).u8(c.resolution).u8(0).u8(0).u8(0).u16(14).u16(8).u64(c.offset_seconds).u32(0).u32(44);
        writer data;
        data.raw(setup).pad();
        const auto length = static_cast<uint32_t>(32 + data.out.size());
        w.u32(6).u32(length).u32(0).u32(static_cast<uint32_t>(c.stamp >> 32)).u32(static_cast<uint32_t>(c.stamp));
        w.u32(static_cast<uint32_t>(setup.size())).u32(static_cast<uint32_t>(setup.size())).raw(data.out).u32(length);
        const tracekit::read_result r = tracekit::read_bytes(text_of(w.out));
        ASSERT_TRUE(r.ok) << tracekit::describe("capture", r.errors.at(0));
        ASSERT_EQ(r.value.requests.size(), 1u);
        EXPECT_EQ(r.value.requests[0].time_us, c.time_us);
    }
}

// ---- Hostile captures ----------------------------------------------------------------------------

struct hostile_capture {
    const char* what;
    bytes file;
    uint64_t offset;
    std::string message;
};

bytes with(bytes b, std::size_t at, std::initializer_list<uint8_t> values) {
    for (const uint8_t v : values) b.at(at++) = v;
    return b;
}

TEST(HostileCapture, EachIsRefusedAtItsByteOffset) {
    const bytes write_setup = usbmon_packet({10, 'S', 2, 0, 5, -115, 1, kMotorControlWrite, {0x90}}, false, true);
    const bytes pcap = pcap_file(220, {write_setup}, false);
    const bytes usbpcap_setup = [] {
        writer w;
        w.u16(28).u64(1).u32(0).u16(0x17).u8(0).u16(1).u16(1).u8(0).u8(2).u32(9).u8(0).raw(kMotorControlWrite).u8(0x90);
        return w.out;
    }();
    const bytes pcapng = pcapng_file(249, {usbpcap_setup}, false);
    // pcapng: section header 0-27, interface 28-47, the packet block from 48, its data from 76
    const std::vector<hostile_capture> cases = {
        {"a pcap version 3", with(pcap, 4, {3}), 4, "pcap version 3.4 is not 2.x"},
        {"a record header cut", bytes(pcap.begin(), pcap.begin() + 30), 24, "the file ends inside a packet record header"},
        {"a record past the end", bytes(pcap.begin(), pcap.end() - 1), 24,
         "a record of 65 bytes runs past the end of the file"},
        {"a record capturing more than the packet", with(pcap, 36, {1}), 24, "a record captures 65 bytes of a 1-byte packet"},
        {"a usbmon header cut", with(with(pcap, 32, {40}), 36, {40}), 24,
         "frame 1: a usbmon packet of 40 bytes is shorter than its 64-byte header"},
        {"an unknown usbmon event", with(pcap, 40 + 8, {'X'}), 24, "frame 1: unknown usbmon event type 0x58"},
        {"more delivered than moved", with(pcap, 40 + 36, {2}), 24, "frame 1: the usbmon event delivers 2 bytes of a 1-byte transfer"},
        {"not a USB capture", with(pcap, 20, {1}), 0, "the capture holds no USBPcap or usbmon packets (link type 1)"},
        {"an unknown byte-order magic", with(pcapng, 8, {0}), 8, "a section header with an unknown byte-order magic 0x1A2B3C00"},
        {"a pcapng version 2", with(pcapng, 12, {2}), 12, "pcapng version 2 is not 1.x"},
        {"a block length not a multiple of 4", with(pcapng, 28 + 4, {21}), 28,
         "a block length of 21 does not fit (a multiple of 4, at least 12, within the file)"},
        {"a block length past the end", with(pcapng, 48 + 4, {0xFF, 0xFF}), 48,
         "a block length of 65535 does not fit (a multiple of 4, at least 12, within the file)"},
        {"closing length differs", with(pcapng, 44, {24}), 44, "the block's closing length differs from its opening one"},
        {"a packet of an undescribed interface", with(pcapng, 56, {1}), 48,
         "a packet of interface 1, which the section does not describe"},
        {"a packet past its block", with(pcapng, 68, {200}), 48, "a packet of 200 bytes runs past its block"},
        {"a USBPcap header shorter than 27 bytes", with(pcapng, 76, {20}), 48,
         "frame 1: the USBPcap header length 20 does not fit the packet's 37 bytes"},
        {"a USBPcap header longer than the packet", with(pcapng, 76, {200}), 48,
         "frame 1: the USBPcap header length 200 does not fit the packet's 37 bytes"},
        {"more data than the header says", with(pcapng, 76 + 23, {8}), 48,
         "frame 1: the USBPcap packet holds 9 data bytes but says 8"},
        {"a control packet without its stage", with(with(pcapng, 76, {27}), 76 + 23, {10}), 48,
         "frame 1: a USBPcap control packet needs a 28-byte header with its stage, this one is 27"},
        {"an unknown stage", with(pcapng, 76 + 27, {7}), 48, "frame 1: unknown USBPcap control stage 7"},
    };
    for (const hostile_capture& c : cases) {
        SCOPED_TRACE(c.what);
        const tracekit::read_result r = tracekit::read_bytes(text_of(c.file));
        EXPECT_FALSE(r.ok);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0].offset, c.offset);
        EXPECT_EQ(r.errors[0].message, c.message);
        EXPECT_TRUE(r.value.requests.empty());
    }
}

TEST(HostileCapture, AnIntactFixtureIsRead) {
    // The files the hostile cases start from are themselves good.
    const bytes write_setup = usbmon_packet({10, 'S', 2, 0, 5, -115, 1, kMotorControlWrite, {0x90}}, false, true);
    const tracekit::read_result r = tracekit::read_bytes(text_of(pcap_file(220, {write_setup}, false)));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.value.requests.size(), 1u);
    EXPECT_EQ(r.value.requests[0].result, tracekit::outcome::unanswered);
}

}  // namespace
