// boardctl: query and exercise the printer controller board from a command line, through the
// boardlink library. Human-readable output by default, --json for scripts; errors are one line on
// stderr and an exit code that says what failed.
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board_api.h"

namespace {

// Exit codes: what failed.
enum exit_code : int {
    kOk = 0,
    kBoardFailed = 1,  // a request failed; the library closed the link
    kUsage = 2,        // unknown command, bad or out-of-range argument
    kNoBoard = 3,      // the library cannot be loaded or the board cannot be opened
    kFileError = 4,    // a file cannot be read
    kTimedOut = 5,     // a move did not end in time
};

struct tool_error {
    int code;
    std::string message;
};

[[noreturn]] void fail(int code, const std::string& message) { throw tool_error{code, message}; }
[[noreturn]] void usage_error(const std::string& message) { fail(kUsage, message + " (see 'boardctl help')"); }

// ---- Output -------------------------------------------------------------------------------------

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// What a command reports: each entry has a label for people and a key and value for JSON.
class report {
public:
    void number(const std::string& label, const std::string& key, long long value) {
        add(label, key, std::to_string(value), std::to_string(value));
    }
    void byte(const std::string& label, const std::string& key, unsigned value) {
        add(label, key, hex_byte(value), std::to_string(value & 0xFFu));
    }
    void text(const std::string& label, const std::string& key, const std::string& value) {
        add(label, key, value, json_string(value));
    }
    void flag(const std::string& label, const std::string& key, bool value) {
        add(label, key, value ? "yes" : "no", value ? "true" : "false");
    }
    void seconds(const std::string& label, const std::string& key, double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", value);
        add(label, key, std::string(text) + " s", text);
    }
    void numbers(const std::string& label, const std::string& key, const std::vector<long long>& values) {
        std::string human, json = "[";
        for (std::size_t i = 0; i < values.size(); ++i) {
            human += (i ? " " : "") + std::to_string(values[i]);
            json += (i ? "," : "") + std::to_string(values[i]);
        }
        add(label, key, human, json + "]");
    }
    void bytes(const std::string& label, const std::string& key, const std::vector<uint8_t>& values) {
        std::string human, json = "[";
        for (std::size_t i = 0; i < values.size(); ++i) {
            char text[4];
            std::snprintf(text, sizeof text, "%02X", values[i]);
            human += (i ? " " : "") + std::string(text);
            json += (i ? "," : "") + std::to_string(values[i]);
        }
        add(label, key, human, json + "]");
    }

    void print(bool json) const {
        if (json) {
            std::string line = "{";
            for (std::size_t i = 0; i < entries_.size(); ++i)
                line += (i ? "," : "") + json_string(entries_[i].key) + ":" + entries_[i].json;
            std::printf("%s}\n", line.c_str());
            return;
        }
        std::size_t width = 0;
        for (const auto& entry : entries_) width = std::max(width, entry.label.size());
        for (const auto& entry : entries_)
            std::printf("%-*s  %s\n", static_cast<int>(width), entry.label.c_str(), entry.human.c_str());
    }

private:
    struct row {
        std::string label, key, human, json;
    };
    void add(const std::string& label, const std::string& key, std::string human, std::string json) {
        entries_.push_back({label, key, std::move(human), std::move(json)});
    }
    std::vector<row> entries_;
};

// ---- Arguments ----------------------------------------------------------------------------------

// A whole number, decimal or 0x hexadecimal, within [least, most].
long long parse_number(const std::string& text, long long least, long long most, const std::string& what) {
    const auto range = [&] {
        return what + " must be a whole number from " + std::to_string(least) + " to " + std::to_string(most) +
               ", not '" + text + "'";
    };
    if (text.empty()) usage_error(range());
    const bool negative = text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0]))) usage_error(range());
    errno = 0;
    char* end = nullptr;
    const unsigned long long magnitude = std::strtoull(digits.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || magnitude > 0x7FFFFFFFFFFFFFFFull) usage_error(range());
    const long long value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    if (value < least || value > most) usage_error(range());
    return value;
}

// The arguments of one command: its words and its --options. Options named in `valued` take a
// value, as --name=value or --name value; the others are switches.
class arguments {
public:
    arguments(const std::vector<std::string>& words, const std::vector<std::string>& valued) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string& word = words[i];
            if (word.rfind("--", 0) != 0 || word.size() == 2) {
                positional_.push_back(word);
                continue;
            }
            const auto equals = word.find('=');
            const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const bool takes_value = std::find(valued.begin(), valued.end(), name) != valued.end();
            if (equals != std::string::npos) {
                if (!takes_value) usage_error("--" + name + " takes no value");
                options_[name] = word.substr(equals + 1);
            } else if (takes_value) {
                if (i + 1 >= words.size()) usage_error("--" + name + " needs a value");
                options_[name] = words[++i];
            } else {
                options_[name] = "";
            }
        }
    }

    bool has(const std::string& name) const { return options_.count(name) != 0; }
    std::string option(const std::string& name, const std::string& fallback) const {
        auto found = options_.find(name);
        return found == options_.end() ? fallback : found->second;
    }
    const std::vector<std::string>& words() const { return positional_; }
    void allow(const std::vector<std::string>& names) const {
        for (const auto& [name, value] : options_)
            if (std::find(names.begin(), names.end(), name) == names.end()) usage_error("unknown option --" + name);
    }
    void expect_words(std::size_t least, std::size_t most, const std::string& synopsis) const {
        if (positional_.size() < least || positional_.size() > most) usage_error("usage: boardctl " + synopsis);
    }

private:
    std::map<std::string, std::string> options_;
    std::vector<std::string> positional_;
};

// ---- The board ------------------------------------------------------------------------------------

// The library and one open link to the board for the length of a command.
class board {
public:
    board() {
        std::string error;
        if (!load_board_api(api_, error)) fail(kNoBoard, error);
    }
    ~board() {
        if (slot_ != 0) api_.close_usb_board(&slot_);
    }
    board(const board&) = delete;
    board& operator=(const board&) = delete;

    const board_api& api() const { return api_; }

    intptr_t* slot() {
        if (slot_ == 0 && !opened_) {
            opened_ = true;
            slot_ = api_.open_usb_board_seiko();
            if (slot_ == 0)
                fail(kNoBoard, "no board: \\\\.\\EZUSB-0 cannot be opened, or the board refused the opening write");
        }
        return &slot_;
    }

    // Checks the result of an export: 0 is a failure, the link is then closed.
    void check(int32_t result, const std::string& what) {
        if (result == 0) fail(kBoardFailed, "the board failed " + what + "; the link was closed");
    }

    // For exports whose 0 may also be a clear bit: the cleared slot tells a failure.
    void check_open(const std::string& what) {
        if (slot_ == 0) fail(kBoardFailed, "the board failed " + what + "; the link was closed");
    }

private:
    board_api api_;
    intptr_t slot_ = 0;
    bool opened_ = false;
};

// ---- Commands -------------------------------------------------------------------------------------

struct command {
    const char* name;
    const char* synopsis;
    const char* help;
    std::vector<std::string> switches;
    std::vector<std::string> valued;
    std::function<void(board&, const arguments&, report&, bool json)> run;
};

void info(board& b, const arguments& args, report& out, bool) {
    args.expect_words(0, 0, "info");
    const board_api& api = b.api();
    intptr_t* slot = b.slot();
    uint8_t mode = 0, language = 0, length = 0, exchange = 0, version = 0, ready = 0, keys = 0;
    b.check(api.cpu_usb_get_machine_mode(slot, &mode), "reading the machine mode");
    b.check(api.cpu_usb_get_language_mode(slot, &language), "reading the language mode");
    b.check(api.cpu_usb_get_board_machine_length(slot, &length), "reading the machine length");
    b.check(api.cpu_usb_get_board_picbegin_picend_change(slot, &exchange), "reading the begin/end exchange flag");
    b.check(api.cpu_usb_get_board_machine_version(slot, &version), "reading the machine version");
    b.check(api.cpu_usb_get_printer_ready(slot, &ready), "reading the printer-ready byte");
    b.check(api.cpu_usb_get_key_state(slot, &keys), "reading the key state");
    out.number("port version", "port_version", api.cpu_usb_get_port_version());
    out.byte("machine mode", "machine_mode", mode);
    out.number("  language mode", "language_mode", language);
    out.number("  machine length", "machine_length", length);
    out.flag("  begin/end exchanged", "picture_exchange", exchange != 0);
    out.number("  machine version", "machine_version", version);
    out.byte("printer ready", "printer_ready", ready);
    out.byte("key state", "key_state", keys);
}

enum class space { reg, test, param };

space space_of(const arguments& args) {
    if (args.has("test") && args.has("param")) usage_error("give --test or --param, not both");
    return args.has("test") ? space::test : args.has("param") ? space::param : space::reg;
}

void read(board& b, const arguments& args, report& out, bool) {
    const space where = space_of(args);
    const board_api& api = b.api();
    if (where == space::reg) {
        args.expect_words(1, 1, "read REGISTER");
        const auto reg = static_cast<int32_t>(parse_number(args.words()[0], 0, 0xFF, "a register"));
        uint8_t value = 0;
        b.check(api.cpu_usb_read_register(b.slot(), reg, &value), "reading register " + hex_byte(static_cast<unsigned>(reg)));
        out.byte("register", "register", static_cast<unsigned>(reg));
        out.byte("value", "value", value);
        return;
    }
    const char* noun = where == space::test ? "test register" : "address parameter";
    args.expect_words(2, 2, std::string("read --") + (where == space::test ? "test" : "param") + " NUMBER LENGTH");
    const auto number = static_cast<int32_t>(parse_number(args.words()[0], 0, 0xFFFF, std::string("a ") + noun));
    const auto length = static_cast<int32_t>(parse_number(args.words()[1], 1, 0xFFFF, "the length"));
    std::vector<uint8_t> buffer(static_cast<std::size_t>(length));
    const int32_t result = where == space::test ? api.cpu_usb_test_read_register(b.slot(), number, length, buffer.data())
                                                : api.cpu_usb_get_address_param(b.slot(), number, length, buffer.data());
    b.check(result, std::string("reading ") + noun + " " + std::to_string(number));
    out.number(noun, where == space::test ? "test_register" : "address_param", number);
    out.bytes("bytes", "bytes", buffer);
}

void write(board& b, const arguments& args, report& out, bool) {
    const space where = space_of(args);
    const board_api& api = b.api();
    if (where == space::reg) {
        args.expect_words(2, 2, "write REGISTER VALUE");
        const auto reg = static_cast<int32_t>(parse_number(args.words()[0], 0, 0xFF, "a register"));
        const auto value = static_cast<int32_t>(parse_number(args.words()[1], 0, 0xFF, "the value"));
        b.check(api.cpu_usb_write_register(b.slot(), reg, value), "writing register " + hex_byte(static_cast<unsigned>(reg)));
        out.byte("register", "register", static_cast<unsigned>(reg));
        out.byte("written", "value", static_cast<unsigned>(value));
        return;
    }
    const char* noun = where == space::test ? "test register" : "address parameter";
    args.expect_words(2, 0xFFFF + 1, std::string("write --") + (where == space::test ? "test" : "param") + " NUMBER BYTE...");
    const auto number = static_cast<int32_t>(parse_number(args.words()[0], 0, 0xFFFF, std::string("a ") + noun));
    std::vector<uint8_t> bytes;
    for (std::size_t i = 1; i < args.words().size(); ++i)
        bytes.push_back(static_cast<uint8_t>(parse_number(args.words()[i], 0, 0xFF, "a byte")));
    const auto length = static_cast<int32_t>(bytes.size());
    const int32_t result = where == space::test ? api.cpu_usb_test_write_register(b.slot(), number, length, bytes.data())
                                                : api.cpu_usb_set_address_param(b.slot(), number, length, bytes.data());
    b.check(result, std::string("writing ") + noun + " " + std::to_string(number));
    out.number(noun, where == space::test ? "test_register" : "address_param", number);
    out.bytes("written", "bytes", bytes);
}

void move(board& b, const arguments& args, report& out, bool) {
    args.expect_words(2, 2, "move horizontal|vertical|z STEPS [--speed=N] [--reverse] [--wait] [--timeout=SECONDS]");
    static const std::map<std::string, int32_t> types = {{"horizontal", 1}, {"vertical", 0}, {"z", 2}};
    const auto type = types.find(args.words()[0]);
    if (type == types.end()) usage_error("the motor is horizontal, vertical or z, not '" + args.words()[0] + "'");
    const auto steps = static_cast<uint32_t>(parse_number(args.words()[1], 0, 0xFFFFFFFF, "the steps"));
    const auto speed = static_cast<int32_t>(parse_number(args.option("speed", "100"), 1, 255, "the speed"));
    const double timeout = static_cast<double>(parse_number(args.option("timeout", "60"), 1, 86400, "the timeout"));
    const bool reverse = args.has("reverse");
    const board_api& api = b.api();

    const auto started = std::chrono::steady_clock::now();
    b.check(api.cpu_usb_motor_move(b.slot(), type->second, speed, steps, reverse ? 0 : 1), "the move");
    out.text("motor", "motor", type->first);
    out.number("steps", "steps", steps);
    out.number("speed", "speed", speed);
    out.text("direction", "direction", reverse ? "reverse" : "forward");
    if (!args.has("wait")) return;

    // The board says when a move is over only through its status byte: poll it.
    for (;;) {
        const int32_t moving = api.cpu_usb_adjust_motor_move(b.slot());
        b.check_open("reading the motion status");
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (moving == 0) {
            out.seconds("waited", "seconds", elapsed);
            return;
        }
        if (elapsed > timeout) {
            api.cpu_usb_motor_stop(b.slot());
            fail(kTimedOut, "the move did not end within " + std::to_string(static_cast<long long>(timeout)) +
                                " s; both motors were stopped");
        }
        sleep_ms(10);
    }
}

void stop(board& b, const arguments& args, report& out, bool) {
    args.expect_words(0, 0, "stop [--slow]");
    const bool slow = args.has("slow");
    b.check(slow ? b.api().cpu_usb_speed_down_stop(b.slot()) : b.api().cpu_usb_motor_stop(b.slot()), "the stop");
    out.text("stopped", "stop", slow ? "speed-down" : "immediate");
}

void heads(board& b, const arguments& args, report& out, bool) {
    const board_api& api = b.api();
    if (args.words().empty()) usage_error("usage: boardctl heads get|set ...");
    const std::string action = args.words()[0];
    if (action == "get") {
        args.expect_words(2, 2, "heads get params|temperature|pressure [--count=6|12|24]");
        const std::string block = args.words()[1];
        const auto count = parse_number(args.option("count", "6"), 6, 24, "the count");
        if (count != 6 && count != 12 && count != 24) usage_error("the count is 6, 12 or 24");
        using reader = int32_t (*)(intptr_t*, int32_t*) noexcept;
        std::map<std::string, std::array<reader, 3>> readers = {
            {"params", {api.cpu_usb_get_printhead_param, api.cpu_usb_get_printhead_param_12, api.cpu_usb_get_printhead_param_24}},
            {"temperature", {api.cpu_usb_get_printhead_tempreture, api.cpu_usb_get_printhead_tempreture_12,
                             api.cpu_usb_get_printhead_tempreture_24}},
            {"pressure", {api.cpu_usb_get_printhead_pressure, api.cpu_usb_get_printhead_pressure_12,
                          api.cpu_usb_get_printhead_pressure_24}},
        };
        const auto found = readers.find(block);
        if (found == readers.end()) usage_error("the block is params, temperature or pressure, not '" + block + "'");
        int32_t values[24] = {};
        const std::size_t which = count == 6 ? 0 : count == 12 ? 1 : 2;
        b.check(found->second[which](b.slot(), values), "reading the " + block + " block");
        out.text("block", "block", block);
        // The 24-value blocks carry 16 values in one request.
        const long long shown = count == 24 ? 16 : count;
        out.numbers("values", "values", std::vector<long long>(values, values + shown));
        return;
    }
    if (action == "set") {
        if (args.words().size() < 2) usage_error("usage: boardctl heads set params|setpoints VALUE...");
        const std::string block = args.words()[1];
        std::vector<int32_t> values;
        for (std::size_t i = 2; i < args.words().size(); ++i)
            values.push_back(static_cast<int32_t>(parse_number(args.words()[i], -4899, 20799, "a printhead value")));
        std::vector<int32_t> padded(24, 0);
        std::copy(values.begin(), values.end(), padded.begin());
        if (block == "params") {
            if (values.size() != 6 && values.size() != 12 && values.size() != 24)
                usage_error("give 6, 12 or 24 parameter values, not " + std::to_string(values.size()));
            const auto writer = values.size() == 6    ? api.cpu_usb_set_printhead_param
                                : values.size() == 12 ? api.cpu_usb_set_printhead_param_12
                                                      : api.cpu_usb_set_printhead_param_24;
            b.check(writer(b.slot(), padded.data()), "writing the parameter block");
        } else if (block == "setpoints") {
            if (values.empty() || values.size() > 24) usage_error("give 1 to 24 temperature setpoints");
            b.check(api.cpu_usb_set_printhead_tempreture(b.slot(), padded.data()), "writing the setpoint block");
        } else {
            usage_error("the block to set is params or setpoints, not '" + block + "'");
        }
        out.text("block", "block", block);
        out.numbers("written", "values", std::vector<long long>(values.begin(), values.end()));
        return;
    }
    usage_error("heads takes get or set, not '" + action + "'");
}

void lamp(board& b, const arguments& args, report& out, bool) {
    args.expect_words(2, 2, "lamp left|right LEVEL");
    const std::string side = args.words()[0];
    if (side != "left" && side != "right") usage_error("the lamp is left or right, not '" + side + "'");
    const auto level = static_cast<int32_t>(parse_number(args.words()[1], 0, 3, "the lamp level"));
    const auto setter = side == "left" ? b.api().cpu_usb_set_uv_lamp_high_Left : b.api().cpu_usb_set_uv_lamp_high_right;
    b.check(setter(b.slot(), level), "setting the " + side + " lamp");
    out.text("lamp", "lamp", side);
    out.number("level", "level", level);
}

void pump(board& b, const arguments& args, report& out, bool) {
    args.expect_words(2, 2, "pump 1|2|3 on|off");
    const auto number = parse_number(args.words()[0], 1, 3, "the pump");
    const std::string state = args.words()[1];
    if (state != "on" && state != "off") usage_error("a pump is switched on or off, not '" + state + "'");
    const int32_t on = state == "on" ? 1 : 0;
    const auto setter = number == 1 ? b.api().cpu_usb_set_pump1 : number == 2 ? b.api().cpu_usb_set_pump2 : b.api().cpu_usb_set_pump3;
    b.check(setter(b.slot(), on), "switching pump " + std::to_string(number));
    out.number("pump", "pump", number);
    out.flag("on", "on", on != 0);
}

void clean(board& b, const arguments& args, report& out, bool) {
    args.expect_words(1, 1, "clean start|stop|status");
    const std::string action = args.words()[0];
    const board_api& api = b.api();
    if (action == "start" || action == "stop") {
        b.check(action == "start" ? api.cpu_usb_hj_set_printer_clean(b.slot(), 1) : api.cpu_usb_hj_set_printer_off(b.slot(), 1),
                "sending the cleaning command");
        out.text("cleaning", "cleaning", action == "start" ? "started" : "stopped");
    } else if (action == "status") {
        uint8_t busy = 0;
        b.check(api.cpu_usb_hj_get_printer_clean_busy(b.slot(), &busy), "reading the cleaning busy byte");
        const int32_t bit_busy = api.cpu_usb_get_cizhuangji_clean_busy(b.slot());
        b.check_open("reading the cleaning busy bit");
        out.byte("cleaning busy byte", "busy_byte", busy);
        out.flag("cleaning bit busy", "busy_bit", bit_busy != 0);
    } else {
        usage_error("clean takes start, stop or status, not '" + action + "'");
    }
}

void progress_bar(std::size_t done, std::size_t total) {
    constexpr int kWidth = 30;
    const double share = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    const int filled = static_cast<int>(share * kWidth);
    std::fprintf(stderr, "\rprinting [%s%s] %3d%%  %zu/%zu bytes", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(), static_cast<int>(share * 100), done, total);
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
}

// A whole print pass of a raw image file: the image settings, then per chunk the FIFO wait,
// DMA begin, the copy into the shared transfer buffer and DMA end.
void print(board& b, const arguments& args, report& out, bool json) {
    args.expect_words(1, 1, "print FILE [--chunk=BYTES] [--begin=N] [--end=N] [--length=N]");
    const std::string path = args.words()[0];
    std::ifstream file(path, std::ios::binary);
    if (!file) fail(kFileError, "cannot read '" + path + "': " + std::strerror(errno));
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (image.size() > 0x7FFFFFFF) fail(kFileError, "'" + path + "' is larger than 2 GiB");
    const auto size = static_cast<long long>(image.size());
    const auto chunk = static_cast<std::size_t>(parse_number(args.option("chunk", "65536"), 1, 16 << 20, "the chunk size"));
    const auto begin = static_cast<int32_t>(parse_number(args.option("begin", "0"), INT32_MIN, INT32_MAX, "the image begin"));
    const auto end = static_cast<int32_t>(parse_number(args.option("end", std::to_string(size)), INT32_MIN, INT32_MAX, "the image end"));
    const auto length =
        static_cast<int32_t>(parse_number(args.option("length", std::to_string(size)), INT32_MIN, INT32_MAX, "the image length"));
    const board_api& api = b.api();
    intptr_t* slot = b.slot();
    const bool bar = !json && stderr_is_terminal();
    const auto started = std::chrono::steady_clock::now();

    b.check(api.cpu_usb_reset_fifo(slot), "resetting the FIFO");
    b.check(api.cpu_usb_set_pic_begin(slot, begin), "setting the image begin");
    b.check(api.cpu_usb_set_pic_end(slot, end), "setting the image end");
    b.check(api.cpu_usb_set_pic_length(slot, length), "setting the image length");
    b.check(api.cpu_usb_set_blank_on(slot, 0), "switching blank output off");
    std::size_t sent = 0, chunks = 0;
    do {
        const std::size_t part = std::min(chunk, image.size() - sent);
        b.check(api.cpu_usb_get_fifo_prepare(slot), "to prepare its FIFO");
        if (api.cpu_usb_board_dma_begin(slot) == 0) fail(kBoardFailed, "the driver refused to begin a DMA transfer");
        if (api.cpu_usb_copy_buf_to_board(slot, image.data() + sent, static_cast<int32_t>(part)) == 0)
            fail(kBoardFailed, "the driver gave no shared transfer buffer");
        const int32_t ended = api.cpu_usb_board_dma_end(slot);
        b.check_open("resetting the FIFO start after DMA");
        if (ended == 0) fail(kBoardFailed, "the driver failed to end the DMA transfer");
        sent += part;
        ++chunks;
        if (bar) progress_bar(sent, image.size());
    } while (sent < image.size());

    int32_t page = 0, prints = 0;
    b.check(api.cpu_usb_get_page_num(slot, &page), "reading the page number");
    b.check(api.cpu_usb_get_print_num(slot, &prints), "reading the print number");
    out.text("file", "file", path);
    out.number("bytes", "bytes", size);
    out.number("chunks", "chunks", static_cast<long long>(chunks));
    out.seconds("time", "seconds", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    out.number("page number", "page_number", page);
    out.number("print number", "print_number", prints);
}

const std::vector<command>& commands() {
    static const std::vector<command> all = {
        {"info", "info", "Show the port version, the machine mode byte and its fields, the printer-ready byte and the key state.",
         {}, {}, info},
        {"read", "read REGISTER | read --test NUMBER LENGTH | read --param NUMBER LENGTH",
         "Read one byte of a board register (0 to 0xFF), or LENGTH bytes of a test register or an address parameter "
         "(0 to 0xFFFF).",
         {"test", "param"}, {}, read},
        {"write", "write REGISTER VALUE | write --test NUMBER BYTE... | write --param NUMBER BYTE...",
         "Write one byte to a board register, or bytes to a test register or an address parameter.", {"test", "param"}, {},
         write},
        {"move", "move horizontal|vertical|z STEPS [--speed=N] [--reverse] [--wait] [--timeout=SECONDS]",
         "Move a motor by STEPS (0 to 4294967295) at speed N (1 to 255, default 100). With --wait, poll the motion "
         "status until the move ends (exit 5 and stop both motors after --timeout, default 60 s).",
         {"reverse", "wait"}, {"speed", "timeout"}, move},
        {"stop", "stop [--slow]", "Stop both motors at once, or with --slow let them slow down to a stop.", {"slow"}, {}, stop},
        {"heads", "heads get params|temperature|pressure [--count=6|12|24] | heads set params|setpoints VALUE...",
         "Read a printhead block (6, 12 or 24 values; 24-value blocks carry their first 16), or write 6, 12 or 24 "
         "parameters or up to 24 temperature setpoints (values -4899 to 20799).",
         {}, {"count"}, heads},
        {"lamp", "lamp left|right LEVEL", "Set the level (0 to 3) of the left or right UV lamp.", {}, {}, lamp},
        {"pump", "pump 1|2|3 on|off", "Switch a pump. The pumps share one output byte: each call replaces the last.", {}, {}, pump},
        {"clean", "clean start|stop|status", "Start or stop a cleaning cycle, or show the cleaning busy readings.", {}, {}, clean},
        {"print", "print FILE [--chunk=BYTES] [--begin=N] [--end=N] [--length=N]",
         "Run a print pass of a raw image file through the shared transfer buffer, CHUNK bytes (default 65536) per "
         "DMA transfer. The image begin, end and length default to 0, the file size and the file size.",
         {}, {"chunk", "begin", "end", "length"}, print},
    };
    return all;
}

void general_help() {
    std::printf("usage: boardctl [--json] COMMAND [ARGUMENTS]\n\n"
                "Query and exercise the printer controller board through boardlink.\n\ncommands:\n");
    for (const command& c : commands()) std::printf("  %s\n", c.synopsis);
    std::printf("  help [COMMAND]\n\n"
                "Numbers are decimal or 0x hexadecimal. --json prints one JSON object per command.\n"
                "exit codes: 0 done, 1 the board failed a request, 2 bad usage, 3 no board or library,\n"
                "            4 a file cannot be read, 5 a move did not end in time\n");
}

const command* find_command(const std::string& name) {
    for (const command& c : commands())
        if (name == c.name) return &c;
    return nullptr;
}

void command_help(const command& c) { std::printf("usage: boardctl %s\n\n%s\n", c.synopsis, c.help); }

int run(std::vector<std::string> words) {
    bool json = false;
    while (!words.empty() && words.front().rfind("--", 0) == 0) {
        const std::string option = words.front();
        words.erase(words.begin());
        if (option == "--json") json = true;
        else if (option == "--help") {
            general_help();
            return kOk;
        } else if (option == "--version") {
            std::printf("boardctl %s\n", BOARDLINK_VERSION_STRING);
            return kOk;
        } else {
            usage_error("unknown option " + option);
        }
    }
    if (words.empty()) {
        general_help();
        return kUsage;
    }
    const std::string name = words.front();
    words.erase(words.begin());
    if (name == "help") {
        if (words.empty()) {
            general_help();
            return kOk;
        }
        const command* c = find_command(words.front());
        if (c == nullptr) usage_error("unknown command '" + words.front() + "'");
        command_help(*c);
        return kOk;
    }
    const command* c = find_command(name);
    if (c == nullptr) usage_error("unknown command '" + name + "'");
    arguments args(words, c->valued);
    if (args.has("help")) {
        command_help(*c);
        return kOk;
    }
    if (args.has("json")) json = true;
    std::vector<std::string> allowed = c->switches;
    allowed.insert(allowed.end(), c->valued.begin(), c->valued.end());
    allowed.insert(allowed.end(), {"json", "help"});
    args.allow(allowed);

    board b;
    report out;
    c->run(b, args, out, json);
    out.print(json);
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const tool_error& error) {
        std::fflush(stdout);
        std::fprintf(stderr, "boardctl: %s\n", error.message.c_str());
        return error.code;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "boardctl: %s\n", error.what());
        return kBoardFailed;
    }
}
