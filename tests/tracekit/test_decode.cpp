// The decoder: requests in the board's terms, from the register table. One table of cases per
// encoding, the bytes of each case written out; the wire readers against their encoders.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tracekit.h"
#include "wire.h"

namespace {

namespace wire = boardlink::wire;
using bytes = std::vector<uint8_t>;

tracekit::request vendor(char direction, uint8_t request_code, uint16_t number, bytes data,
                         tracekit::outcome result = tracekit::outcome::ok, std::optional<uint32_t> length = {}) {
    tracekit::request r;
    r.request_code = request_code;
    r.number = number;
    r.read = direction == 'R';
    r.length = length ? *length : static_cast<uint32_t>(data.size());
    r.data = std::move(data);
    r.result = result;
    return r;
}

tracekit::request reg(char direction, uint16_t number, bytes data) { return vendor(direction, 0xB8, number, std::move(data)); }

template <std::size_t N>
bytes of(const std::array<uint8_t, N>& block) {
    return bytes(block.begin(), block.end());
}

bytes triples(std::initializer_list<int32_t> values) {
    bytes out;
    for (const int32_t v : values) {
        const wire::digit_triple t = wire::encode_digit_triple(v);
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

struct decode_case {
    const char* what;
    tracekit::request r;
    std::string text;
    std::string meaning;
    std::optional<int64_t> value;
};

void check(const std::vector<decode_case>& cases) {
    for (const decode_case& c : cases) {
        SCOPED_TRACE(c.what);
        const tracekit::operation op = tracekit::decode(c.r);
        EXPECT_EQ(op.text, c.text);
        EXPECT_EQ(op.meaning, c.meaning);
        EXPECT_EQ(op.value, c.value);
    }
}

TEST(Decode, BitsSayTheirNamesAndADirectionOnlyWhileItsMotorMoves) {
    check({
        {"a forward horizontal move", reg('W', 0x02, {0x90}), "motor control := 0x90: horizontal move, forward",
         "horizontal move, forward", 0x90},
        {"a reverse horizontal move", reg('W', 0x02, {0x80}), "motor control := 0x80: horizontal move, reverse",
         "horizontal move, reverse", 0x80},
        {"a stop of both: no direction", reg('W', 0x02, {0x44}), "motor control := 0x44: horizontal stop, vertical stop",
         "horizontal stop, vertical stop", 0x44},
        {"a vertical move read back", reg('R', 0x02, {0x09}), "motor control = 0x09: vertical move, forward",
         "vertical move, forward", 0x09},
        {"nothing set", reg('R', 0x02, {0x00}), "motor control = 0x00: none", "none", 0},
        {"both moving", reg('R', 0x03, {0x0A}), "motion status = 0x0A: horizontal moving, vertical moving",
         "horizontal moving, vertical moving", 0x0A},
        {"bits the table does not name", reg('R', 0x03, {0x41}), "motion status = 0x41: unnamed bits 0x41",
         "unnamed bits 0x41", 0x41},
        {"a clear bit with words of its own", reg('R', 0x0B, {0x84}),
         "sensors = 0x84: cleaning busy, read-steps bit, ink state bit (paper not down)",
         "cleaning busy, read-steps bit, ink state bit (paper not down)", 0x84},
        {"paper down", reg('R', 0x0B, {0x01}), "sensors = 0x01: cleaning idle, paper down", "cleaning idle, paper down", 1},
        {"switched outputs", reg('W', 0x0C, {0x82}),
         "switched outputs := 0x82: output 1 (pump 3), output 7 (pump 3 switch, cutter idle, ink state reset)",
         "output 1 (pump 3), output 7 (pump 3 switch, cutter idle, ink state reset)", 0x82},
    });
}

TEST(Decode, ChoicesFlagsAndFields) {
    check({
        {"a named choice", reg('W', 0x04, {0x02}), "counter reset := 0x02: reset the step counter", "reset the step counter", 2},
        {"an unnamed choice", reg('W', 0x04, {0x03}), "counter reset := 0x03: no named value", "no named value", 3},
        {"the key state cleared", reg('W', 0x80, {0x00}), "key state := 0x00: clear", "clear", 0},
        {"the opening write", reg('W', 0xE0, {0x01}), "opening write := 0x01: open", "open", 1},
        {"speed control off", reg('W', 0x13, {0x01}), "speed control := 0x01: speed control off", "speed control off", 1},
        {"a flag at 0", reg('R', 0x0A, {0x00}), "FIFO prepared = 0x00: not prepared", "not prepared", 0},
        {"a flag at anything else", reg('R', 0x0A, {0x05}), "FIFO prepared = 0x05: prepared", "prepared", 5},
        {"the machine mode byte", reg('R', 0x0E, {0xB5}),
         "machine mode = 0xB5: language 1, machine length 1, begin/end exchanged 1, machine version 5",
         "language 1, machine length 1, begin/end exchanged 1, machine version 5", 0xB5},
        {"fields and bits outside them", reg('W', 0x17, {0x9F}),
         "lamps := 0x9F: left lamp level 1, right lamp level 2, other bits 0x0F",
         "left lamp level 1, right lamp level 2, other bits 0x0F", 0x9F},
    });
}

TEST(Decode, NumbersOfEveryLength) {
    check({
        {"a byte number", reg('W', 0x81, {0x2C}), "printer state := 44", "44", 44},
        {"two bytes", reg('W', 0x19, {0x34, 0x12}), "light distance := 4660", "4660", 0x1234},
        {"a signed number", reg('W', 0x14, {0xE8, 0x03, 0x00, 0x00}), "time speed := 1000", "1000", 1000},
        {"a negative count", reg('R', 0x05, {0xFF, 0xFF, 0xFF, 0xFF}), "step count = -1", "-1", -1},
        {"the least int", reg('R', 0x06, {0x00, 0x00, 0x00, 0x80}), "pulse count = -2147483648", "-2147483648", INT32_MIN},
    });
}

TEST(Decode, MoveBlocksAsUnitsRemainderSpeedAndSteps) {
    check({
        {"the 10000-step move", reg('W', 0x00, {0x17, 0x3E, 0x10, 0x00, 0x00, 0x64, 0x00}),
         "horizontal move := 23 units, remainder 4158, speed 100 (10000 steps)", "23 units, remainder 4158, speed 100 (10000 steps)",
         std::nullopt},
        {"a unit count over 255", reg('W', 0x01, of(wire::make_move_block({300, 5, 30}))),
         "vertical move := 300 units, remainder 5, speed 30 (76205 steps)", "300 units, remainder 5, speed 30 (76205 steps)",
         std::nullopt},
    });
    const tracekit::operation op = tracekit::decode(reg('W', 0x00, {0x17, 0x3E, 0x10, 0x00, 0x00, 0x64, 0x00}));
    EXPECT_EQ(op.parts, (std::vector<std::pair<std::string, int64_t>>{{"units", 23}, {"remainder", 4158}, {"speed", 100}, {"steps", 10000}}));
}

TEST(Decode, TheImageLengthBlockAsItsLengthOrSaysWhenItIsNot) {
    check({
        {"length 1000", reg('W', 0x17, of(wire::make_image_length_block(1000))), "image length := 1000", "1000", 1000},
        {"products past 16 bits are cut, still multiples", reg('W', 0x17, of(wire::make_image_length_block(20000))),
         "image length := 20000, x4 and x5 wrapped: 14464, 34464", "20000, x4 and x5 wrapped: 14464, 34464", 20000},
        {"the longest sent whole", reg('W', 0x17, of(wire::make_image_length_block(13107))), "image length := 13107",
         "13107", 13107},
        {"one more wraps x5", reg('W', 0x17, of(wire::make_image_length_block(13108))),
         "image length := 13108, x5 wrapped: 4", "13108, x5 wrapped: 4", 13108},
        {"a length past 16 bits: its low 16 bits", reg('W', 0x17, of(wire::make_image_length_block(-1))),
         "image length := 65535, x2, x3, x4 and x5 wrapped: 65534, 65533, 65532, 65531",
         "65535, x2, x3, x4 and x5 wrapped: 65534, 65533, 65532, 65531", 65535},
        {"five values that are not length x1..x5",
         reg('W', 0x17, {0xE8, 0x03, 0xD0, 0x07, 0xB9, 0x0B, 0xA0, 0x0F, 0x88, 0x13}),
         "image length := 1000 2000 3001 4000 5000, not length x1..x5", "1000 2000 3001 4000 5000, not length x1..x5",
         std::nullopt},
    });
    EXPECT_EQ(tracekit::decode(reg('W', 0x17, of(wire::make_image_length_block(20000)))).warnings,
              (std::vector<std::string>{"x4 and x5 wrapped: 14464, 34464"}));
    EXPECT_TRUE(tracekit::decode(reg('W', 0x17, of(wire::make_image_length_block(1000)))).warnings.empty());
    EXPECT_EQ(tracekit::decode(reg('W', 0x17, of(wire::make_image_length_block(1000)))).values,
              (std::vector<int64_t>{1000, 2000, 3000, 4000, 5000}));
}

TEST(Decode, DigitTripleBlocksAsNumbers) {
    check({
        {"six parameters", reg('W', 0x12, triples({300, 301, 302, 303, 304, 305})),
         "printhead parameters := 300 301 302 303 304 305", "300 301 302 303 304 305", std::nullopt},
        {"a negative value wraps into the bytes and back", reg('W', 0x21, triples({-6, 0, 999})),
         "printhead temperature setpoints := -6 0 999", "-6 0 999", std::nullopt},
        {"sixteen temperatures", reg('R', 0x13, triples({40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55})),
         "printhead temperatures = 40 41 42 43 44 45 46 47 48 49 50 51 52 53 54 55",
         "40 41 42 43 44 45 46 47 48 49 50 51 52 53 54 55", std::nullopt},
    });
}

TEST(Decode, TestRegistersAddressParametersAndUnknownUsesShowTheirBytes) {
    check({
        {"a test register write", vendor('W', 0xB9, 0x0105, {0x01, 0x02, 0x03, 0x04}), "test register 0x0105 := 01 02 03 04",
         "01 02 03 04", std::nullopt},
        {"an address parameter read", vendor('R', 0xB7, 0x07, {0xAA, 0xBB}), "address parameter 0x07 = AA BB", "AA BB",
         std::nullopt},
        {"an empty transfer", vendor('W', 0xB7, 0x07, {}), "address parameter 0x07 := no data", "no data", std::nullopt},
        {"a register with no use", reg('W', 0x30, {0x00}), "register 0x30 := 00", "00", std::nullopt},
        {"a known register at a length it has no use for", reg('R', 0x0E, {0xB5, 0x00}), "register 0x0E = B5 00", "B5 00",
         std::nullopt},
    });
    const tracekit::operation test = tracekit::decode(vendor('W', 0xB9, 0x0105, {1}));
    EXPECT_EQ(test.kind, "test register");
    EXPECT_EQ(test.encoding, "raw");
    EXPECT_EQ(tracekit::decode(reg('W', 0x30, {0})).notes,
              (std::vector<std::string>{"the register table has no use of register 0x30 with W and 1 bytes"}));
}

TEST(Decode, FailuresAndBytesNotKnownAreMarked) {
    check({
        {"a failed read has no answer", vendor('R', 0xB8, 0x0A, {}, tracekit::outcome::failed, 1), "FIFO prepared: read failed",
         "", std::nullopt},
        {"a failed write", vendor('W', 0xB8, 0x81, {0x01}, tracekit::outcome::failed), "printer state := 1 (failed)", "1", 1},
        {"a null buffer that failed", vendor('W', 0xB9, 0x0105, {}, tracekit::outcome::failed, 4),
         "test register 0x0105 := (4 bytes not known) (failed)", "(4 bytes not known)", std::nullopt},
        {"a block cut after its first bytes", vendor('R', 0xB8, 0x13, {0x30, 0x34, 0x30}, tracekit::outcome::ok, 48),
         "printhead temperatures = 30 34 30 +45 more", "30 34 30 +45 more", std::nullopt},
        {"a capture without the completion", vendor('W', 0xB8, 0x02, {0x90}, tracekit::outcome::unanswered),
         "motor control := 0x90: horizontal move, forward (not answered)", "horizontal move, forward", 0x90},
        {"a read without the completion", vendor('R', 0xB8, 0x03, {}, tracekit::outcome::unanswered, 1),
         "motion status: read not answered", "", std::nullopt},
    });
}

// A read the board answered with fewer bytes than asked: no encoding reads it, whatever the bytes.
TEST(Decode, AShortReadSaysHowManyBytesCame) {
    const auto short_read = [](uint16_t number, bytes data, uint32_t length, uint32_t returned) {
        tracekit::request r = reg('R', number, std::move(data));
        r.length = length;
        r.returned = returned;
        return r;
    };
    check({
        {"two of the step count's four", short_read(0x05, {0x10, 0x27}, 4, 2), "step count = 10 27 (short read: 2 of 4 bytes)",
         "10 27", std::nullopt},
        {"none at all", short_read(0x0E, {}, 1, 0), "machine mode = no data (short read: 0 of 1 bytes)", "no data", std::nullopt},
        {"more than the trace shows", short_read(0x13, {0x30, 0x34}, 48, 30),
         "printhead temperatures = 30 34 +28 more (short read: 30 of 48 bytes)", "30 34 +28 more", std::nullopt},
    });
    EXPECT_EQ(tracekit::decode(short_read(0x05, {0x10, 0x27}, 4, 2)).notes,
              (std::vector<std::string>{"the board answered 2 of the 4 bytes asked"}));
    tracekit::request address;
    address.code = 0x222094;
    address.length = 8;
    address.data = {0x00, 0x10, 0x20, 0x30};
    address.returned = 4;
    EXPECT_EQ(tracekit::decode(address).text, "buffer address (00 10 20 30, returned 4 of 8 bytes)");
}

TEST(Decode, DriverCallsAreNamed) {
    tracekit::request dma;
    dma.code = 0x22208C;
    dma.length = 4;
    dma.data = {0, 0, 0, 0};
    tracekit::request end;
    end.code = 0x222090;
    tracekit::request address;
    address.code = 0x222094;
    address.length = 8;
    address.data = {0x00, 0x10, 0x20, 0x30, 0x40, 0x7F, 0x00, 0x00};
    tracekit::request other;
    other.code = 0x123456;
    other.length = 1;
    other.data = {0x05};
    other.result = tracekit::outcome::failed;
    check({
        {"DMA begin", dma, "DMA begin (00 00 00 00)", "00 00 00 00", std::nullopt},
        {"DMA end", end, "DMA end", "", std::nullopt},
        {"the buffer address", address, "buffer address = 0x7F4030201000", "0x7F4030201000", 0x7F4030201000},
        {"another code", other, "driver call 0x123456 (05) (failed)", "05", std::nullopt},
    });
}

TEST(Decode, RequestCodesHaveNames) {
    EXPECT_STREQ(tracekit::request_name(0xB8), "register request");
    EXPECT_STREQ(tracekit::request_name(0xB9), "test register");
    EXPECT_STREQ(tracekit::request_name(0xB7), "address parameter");
    EXPECT_EQ(tracekit::request_name(0xB6), nullptr);
}

// The readers beside the encoders in wire.h give back what was encoded, as far as it travels.
TEST(WireReaders, AMoveBlockReadsBackItsPlan) {
    const wire::move_plan plans[] = {{0, 0, 0}, {23, 4158, 100}, {0xFFFF, 0xFFFFFFFF, 0xFF}, {256, 1, 2}};
    for (const wire::move_plan& plan : plans) {
        const wire::move_plan read = wire::read_move_block(wire::make_move_block(plan));
        EXPECT_EQ(read.units, plan.units);
        EXPECT_EQ(read.remainder, plan.remainder);
        EXPECT_EQ(read.speed, plan.speed);
    }
    EXPECT_EQ(wire::read_move_block(wire::make_move_block({0x10001, 7, 1})).units, 1u) << "only 16 bits travel";
}

TEST(WireReaders, AnImageLengthBlockReadsBackTheLengthsLow16Bits) {
    const int32_t lengths[] = {0, 1, 1000, 13107, 13108, 65535, 65536, 70000, -1, INT32_MIN, INT32_MAX};
    for (const int32_t length : lengths) {
        SCOPED_TRACE(length);
        const wire::image_length_values read = wire::read_image_length_block(wire::make_image_length_block(length));
        ASSERT_TRUE(read.length.has_value());
        EXPECT_EQ(*read.length, static_cast<uint16_t>(length));
    }
    wire::image_length_block odd = wire::make_image_length_block(1000);
    odd[4] ^= 1;
    EXPECT_FALSE(wire::read_image_length_block(odd).length.has_value());
}

}  // namespace

namespace {

std::string hex_of(const bytes& data) {
    std::string out;
    char cell[4];
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::snprintf(cell, sizeof cell, "%02X", data[i]);
        out += (i != 0 ? " " : "") + std::string(cell);
    }
    return out;
}

std::string move_line(int32_t type, int32_t speed, uint32_t steps, int32_t length) {
    const wire::move_block block = wire::make_move_block(wire::plan_move(type, speed, steps, length));
    return "driver\t222059\tB8\t000" + std::string(type == 1 ? "0" : "1") + "\tW\t7\t" + hex_of(of(block)) + "\tok";
}

// Warnings and notes of the first call of a trace, with the library's default motion settings.
tracekit::call_check check_of(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += "2026-12-15T06:36:32.956373Z\t7/7\t" + l + "\n";
    const tracekit::read_result r = tracekit::read_trace(text);
    EXPECT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0].message);
    if (!r.ok || r.value.calls.empty()) return {};
    std::vector<tracekit::request> requests;
    for (const std::size_t i : r.value.calls[0].requests) requests.push_back(r.value.requests[i]);
    return tracekit::check_call(r.value.calls[0], requests);
}

}  // namespace

// A value the board received cut shows on its call with what travelled; a scaled speed with the
// speed asked. 23 speed-up steps at 4 steps a pulse: a horizontal speed-up of 23 units.
TEST(CallCheck, ArgumentsTheRequestsCarriedCutAreWarnedOf) {
    const struct {
        const char* what;
        std::vector<std::string> lines;
        std::vector<std::string> warnings, notes;
    } cases[] = {
        {"a register value past a byte", {"call\tcpu_usb_write_register\t0x1000, 129, 300\t1\t0x1000",
                                          "driver\t222059\tB8\t0081\tW\t1\t2C\tok"}, {"value 300 travelled as 44"}, {}},
        {"a negative register value", {"call\tcpu_usb_write_register\t0x1000, 129, -1\t1\t0x1000",
                                       "driver\t222059\tB8\t0081\tW\t1\tFF\tok"}, {"value -1 travelled as 255"}, {}},
        {"a register value in a byte", {"call\tcpu_usb_write_register\t0x1000, 129, 44\t1\t0x1000",
                                        "driver\t222059\tB8\t0081\tW\t1\t2C\tok"}, {}, {}},
        {"a register number past 16 bits", {"call\tcpu_usb_read_register\t0x1000, 65541, ->0x00\t1\t0x1000",
                                            "driver\t222059\tB8\t0005\tR\t1\t00\tok"}, {"reg 65541 travelled as 5"}, {}},
        {"a test register past 16 bits", {"call\tcpu_usb_test_read_register\t0x1000, 65797, 1, 0x5000\t1\t0x1000",
                                          "driver\t222059\tB9\t0105\tR\t1\t00\tok"}, {"reg 65797 travelled as 261"}, {}},
        {"a parameter past 16 bits", {"call\tcpu_usb_set_address_param\t0x1000, -1, 1, 0x5000\t1\t0x1000",
                                      "driver\t222059\tB7\tFFFF\tW\t1\t00\tok"}, {"param -1 travelled as 65535"}, {}},
        {"an image length past 16 bits", {"call\tcpu_usb_set_pic_length\t0x1000, 70000\t1\t0x1000",
                                          "driver\t222059\tB8\t0017\tW\t10\t" + hex_of(of(wire::make_image_length_block(70000))) + "\tok"},
         {"length 70000 travelled as 4464"}, {}},
        {"an image length that fits", {"call\tcpu_usb_set_pic_length\t0x1000, 20000\t1\t0x1000",
                                       "driver\t222059\tB8\t0017\tW\t10\t" + hex_of(of(wire::make_image_length_block(20000))) + "\tok"},
         {}, {}},
        {"a long move's speed past a byte", {"call\tcpu_usb_motor_move\t0x1000, 1, 300, 100000, 1\t1\t0x1000",
                                             move_line(1, 300, 100000, 23)}, {"speed 300 travelled as 44"}, {}},
        {"a scaled speed", {"call\tcpu_usb_motor_move\t0x1000, 1, 100, 3000, 1\t1\t0x1000", move_line(1, 100, 3000, 23)},
         {}, {"speed 100 scaled to 47 over 11 of 23 speed-up units"}},
        {"a scaled speed past a byte", {"call\tcpu_usb_motor_move\t0x1000, 1, 3000, 3000, 1\t1\t0x1000",
                                        move_line(1, 3000, 3000, 23)}, {"speed 3000 scaled to 1434 travelled as 154"}, {}},
        {"a vertical move's scaled speed", {"call\tcpu_usb_motor_move\t0x1000, 0, 100, 2540, 1\t1\t0x1000",
                                            move_line(0, 100, 2540, 60)}, {}, {"speed 100 scaled to 16 over 10 of 60 speed-up units"}},
        {"an unscaled vertical move past a byte", {"call\tcpu_usb_motor_move\t0x1000, 2, 256, 2540, 1\t1\t0x1000",
                                                   move_line(2, 256, 2540, 60)}, {"speed 256 travelled as 0"}, {}},
        {"a move of other settings", {"call\tcpu_usb_motor_move\t0x1000, 1, 300, 100000, 1\t1\t0x1000",
                                      move_line(1, 300, 100000, 40)}, {"speed 300 travelled as 44"}, {}},
        {"a move that sent nothing", {"call\tcpu_usb_motor_move\t0x1000, 7, 300, 100000, 1\t1\t0x1000"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tracekit::call_check check = check_of(c.lines);
        EXPECT_EQ(check.warnings, c.warnings);
        EXPECT_EQ(check.notes, c.notes);
    }
}

// The speed-up the trace's own setting calls give: 40 steps at 2 steps a pulse, a move scaled
// over 20 units.
TEST(CallCheck, MovesAreCheckedWithTheSettingsTheTraceGave) {
    const std::string t = "2026-12-15T06:36:32.956373Z\t7/7\t";
    const std::string text = t + "load\tboardlink 1.1.0 simulator\n" + t + "call\tcpu_usb_set_horz_speedup_steps\t-, 40\t1\t-\n" + t +
                             "call\tcpu_usb_set_step_to_mulse\t-, 2 (0x40000000)\t1\t-\n" + t +
                             "call\tcpu_usb_motor_move\t0x1000, 1, 3000, 3000, 1\t1\t0x1000\n" + t + move_line(1, 3000, 3000, 20) +
                             "\n" + t + "load\tboardlink 1.1.0 simulator\n" + t +
                             "call\tcpu_usb_motor_move\t0x1000, 1, 3000, 3000, 1\t1\t0x1000\n" + t + move_line(1, 3000, 3000, 23) + "\n";
    const tracekit::read_result r = tracekit::read_trace(text);
    ASSERT_TRUE(r.ok);
    const std::string rendered = tracekit::render_text(r.value);
    EXPECT_NE(rendered.find("cpu_usb_motor_move(0x1000, 1, 3000, 3000, 1) -> 1, slot 0x1000  [warning: speed 3000 scaled to 1650 "
                            "travelled as 114]\n"),
              std::string::npos)
        << rendered;
    EXPECT_NE(rendered.find("[warning: speed 3000 scaled to 1434 travelled as 154]"), std::string::npos)
        << "the library's start sets the defaults again\n" << rendered;
    EXPECT_NE(tracekit::render_json(r.value, false).find("\"warnings\":[\"speed 3000 scaled to 1650 travelled as 114\"],\"notes\":[]"),
              std::string::npos);
}
