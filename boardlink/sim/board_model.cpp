#include "board_model.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "wire.h"

namespace boardsim {
namespace {

// Register numbers as the board reads and writes them.
constexpr uint16_t kHorizontalMove = 0x00, kVerticalMove = 0x01, kMotorControl = 0x02, kMotionStatus = 0x03,
                   kReset = 0x04, kStepCount = 0x05, kPulseCount = 0x06, kFifoPrepared = 0x0A, kSensors = 0x0B,
                   kOutputs = 0x0C, kMachineMode = 0x0E, kPrinterReady = 0x0F, kCleaningCommand = 0x10,
                   kCleaningBusy = 0x11, kPrintheadParams = 0x12, kTemperatures = 0x13, kPressures = 0x14,
                   kPageNumber = 0x15, kPrintNumber = 0x16, kVerticalSent = 0x20, kSetpoints = 0x21,
                   kZMotorSent = 0x22, kKeyState = 0x80;

constexpr uint8_t kHorizontalMoveBit = 0x80, kHorizontalStop = 0x40, kHorizontalSlow = 0x20, kHorizontalDirection = 0x10,
                  kVerticalMoveBit = 0x08, kVerticalStop = 0x04, kVerticalSlow = 0x02, kVerticalDirection = 0x01;

void put_value(uint8_t* data, uint32_t length, uint32_t value) {
    uint8_t bytes[4];
    boardlink::wire::put_le32(bytes, value);
    std::copy_n(bytes, std::min<uint32_t>(length, 4), data);
}

// Printhead blocks are digit triples; bytes past the last whole triple read as '0'.
std::vector<uint8_t> triple_block(uint32_t length, const std::vector<int32_t>& values) {
    std::vector<uint8_t> block(length, '0');
    for (uint32_t i = 0; i + 1 <= length / 3 && i < values.size(); ++i) {
        const auto triple = boardlink::wire::encode_digit_triple(values[i]);
        std::copy(triple.begin(), triple.end(), block.data() + 3 * i);
    }
    return block;
}

}  // namespace

board_model::board_model(model_settings settings) : settings_(std::move(settings)) {
    for (const auto& [reg, bytes] : settings_.registers) {
        by_length_[{reg, static_cast<uint32_t>(bytes.size())}] = bytes;
    }
    if (auto found = settings_.registers.find(kOutputs); found != settings_.registers.end() && !found->second.empty())
        outputs_ = found->second[0];
    if (auto found = settings_.registers.find(kMotorControl); found != settings_.registers.end() && !found->second.empty())
        motor_control_ = found->second[0];
    key_state_ = settings_.key_state;
}

// ---- Moves ----------------------------------------------------------------------------------

uint64_t board_model::progress(const motor& m, uint64_t at_us) {
    if (m.full_end_us <= m.start_us) return m.steps;
    const uint64_t until = std::min(std::max(at_us, m.start_us), m.full_end_us);
    const double share = static_cast<double>(until - m.start_us) / static_cast<double>(m.full_end_us - m.start_us);
    return static_cast<uint64_t>(static_cast<double>(m.steps) * share);
}

int64_t board_model::position(const motor& m, uint64_t now_us) {
    if (!m.moving) return m.done_before;
    const auto moved = static_cast<int64_t>(progress(m, now_us));
    return m.done_before + (m.forward ? moved : -moved);
}

void board_model::finish(motor& m, uint64_t at_us) {
    if (!m.moving) return;
    const uint64_t moved = progress(m, at_us);
    m.done_before += m.forward ? static_cast<int64_t>(moved) : -static_cast<int64_t>(moved);
    if (&m == &vertical_) vertical_sent_[m.select] += moved;
    m.moving = false;
    m.slowing = false;
}

void board_model::start(motor& m, bool forward, uint64_t now_us) {
    finish(m, now_us);
    const uint64_t rate = uint64_t{std::max<uint8_t>(m.pending_speed, 1)} * std::max<uint32_t>(settings_.steps_per_speed_second, 1);
    m.moving = true;
    m.slowing = false;
    m.forward = forward;
    m.select = vertical_select_;
    m.steps = m.pending_steps;
    m.start_us = now_us;
    m.full_end_us = now_us + m.steps * 1'000'000 / rate;
    m.end_us = m.full_end_us;
    m.pending = false;
}

void board_model::slow(motor& m, uint64_t now_us) const {
    if (!m.moving || m.slowing) return;
    m.slowing = true;
    m.end_us = std::min(m.end_us, now_us + uint64_t{settings_.speed_down_ms} * 1000);
}

void board_model::settle(uint64_t now_us) {
    for (motor* m : {&horizontal_, &vertical_})
        if (m->moving && now_us >= m->end_us) finish(*m, m->end_us);
}

uint64_t board_model::sent_pulses(uint8_t select, uint64_t now_us) const {
    uint64_t sent = vertical_sent_[select];
    if (vertical_.moving && vertical_.select == select) sent += progress(vertical_, now_us);
    return sent;
}

uint8_t board_model::motion_status() const {
    uint8_t status = settings_.signals & 0x30;
    if (horizontal_.moving) status |= 0x08;
    if (vertical_.moving) status |= 0x02;
    if ((horizontal_.moving && horizontal_.slowing) || (vertical_.moving && vertical_.slowing)) status |= 0x04;
    return status;
}

// The motor control byte reads back as written, with the move bit of a finished move cleared.
uint8_t board_model::motor_control() const {
    uint8_t control = motor_control_;
    if (!horizontal_.moving) control &= static_cast<uint8_t>(~kHorizontalMoveBit);
    if (!vertical_.moving) control &= static_cast<uint8_t>(~kVerticalMoveBit);
    return control;
}

// ---- Requests -------------------------------------------------------------------------------

void board_model::write_register(uint16_t reg, const uint8_t* data, uint32_t length, uint64_t now_us) {
    settle(now_us);
    by_length_[{reg, length}].assign(data, data + length);
    if (length == 0) return;
    const uint8_t first = data[0];

    switch (reg) {
    case kHorizontalMove:
    case kVerticalMove:
        if (length >= 7) {
            motor& m = reg == kHorizontalMove ? horizontal_ : vertical_;
            const uint64_t units = uint64_t{data[0]} | uint64_t{data[6]} << 8;
            m.pending = true;
            m.pending_steps = units * boardlink::wire::kMoveUnitSteps + boardlink::wire::get_le32(data + 1);
            m.pending_speed = data[5];
        }
        break;
    case kMotorControl:
        if (length != 1) break;
        motor_control_ = first;
        if (first & kHorizontalStop) finish(horizontal_, now_us);
        if (first & kVerticalStop) finish(vertical_, now_us);
        if (first & kHorizontalSlow) slow(horizontal_, now_us);
        if (first & kVerticalSlow) slow(vertical_, now_us);
        if ((first & kHorizontalMoveBit) && !(first & kHorizontalStop) && horizontal_.pending)
            start(horizontal_, (first & kHorizontalDirection) != 0, now_us);
        if ((first & kVerticalMoveBit) && !(first & kVerticalStop) && vertical_.pending)
            start(vertical_, (first & kVerticalDirection) != 0, now_us);
        break;
    case kReset:
        if (length != 1) break;
        if (first & 0x01) fifo_ready_us_ = now_us + uint64_t{settings_.fifo_prepare_ms} * 1000;
        if (first & 0x02) step_zero_ = position(horizontal_, now_us);
        if (first & 0x04) pulse_zero_ = position(horizontal_, now_us) * settings_.pulses_per_step;
        break;
    case kOutputs:
        if (length != 1) break;
        if (!(outputs_ & 0x01) && (first & 0x01)) cleaning_bit_end_us_ = now_us + uint64_t{settings_.cleaning_ms} * 1000;
        outputs_ = first;
        break;
    case kCleaningCommand:
        if (length != 1) break;
        if (first == 0x01) cleaning_command_end_us_ = now_us + uint64_t{settings_.cleaning_ms} * 1000;
        if (first == 0x02) cleaning_command_end_us_ = now_us;
        break;
    case kPrintNumber:  // as written: the vertical move select
        if (length == 1) vertical_select_ = first & 0x01;
        break;
    case kSetpoints:
        setpoints_.clear();
        for (uint32_t i = 0; i + 3 <= length; i += 3)
            setpoints_.push_back(boardlink::wire::decode_digit_triple(data[i], data[i + 1], data[i + 2]));
        break;
    case kKeyState:
        if (length == 1) key_state_ = first;
        break;
    default:
        break;
    }
}

// A register often means different things at different lengths (register 0x17 takes the image
// length block in 10 bytes and the lamp byte in 1), so a read answers what was last written at
// its own length, and zeros when nothing was.
std::vector<uint8_t> board_model::remembered(uint16_t reg, uint32_t length) const {
    auto found = by_length_.find({reg, length});
    return found == by_length_.end() ? std::vector<uint8_t>{} : found->second;
}

uint32_t board_model::read_register(uint16_t reg, uint8_t* data, uint32_t length, uint64_t now_us) {
    settle(now_us);
    std::fill(data, data + length, uint8_t{0});
    if (length == 0) return 0;
    const auto one = [&](uint8_t value) { data[0] = value; };
    std::vector<int32_t> values;

    switch (reg) {
    case kMotorControl: one(motor_control()); break;
    case kMotionStatus: one(motion_status()); break;
    case kStepCount:
        put_value(data, length, static_cast<uint32_t>(position(horizontal_, now_us) - step_zero_));
        break;
    case kPulseCount:
        put_value(data, length,
                  static_cast<uint32_t>(position(horizontal_, now_us) * settings_.pulses_per_step - pulse_zero_));
        break;
    case kFifoPrepared: one(now_us >= fifo_ready_us_ ? 1 : 0); break;
    case kSensors: {
        uint8_t sensors = settings_.sensors;
        if (now_us < cleaning_bit_end_us_) sensors &= 0xFE;  // bit 0 reads 0 while cleaning
        one(sensors);
        break;
    }
    case kOutputs: one(outputs_); break;
    case kMachineMode: one(settings_.machine_mode); break;
    case kPrinterReady: one(settings_.printer_ready); break;
    case kCleaningBusy: one(now_us < cleaning_command_end_us_ ? 1 : 0); break;
    case kPrintheadParams:
    case kTemperatures:
    case kPressures:
        if (length == 1) {
            const auto stored = remembered(reg, 1);
            if (!stored.empty()) one(stored[0]);
            break;
        }
        if (reg == kPrintheadParams) {
            const auto stored = remembered(reg, length);
            if (!stored.empty()) {
                std::copy_n(stored.begin(), std::min<std::size_t>(stored.size(), length), data);
                std::fill(data + std::min<std::size_t>(stored.size(), length), data + length, uint8_t{'0'});
                break;
            }
        }
        for (uint32_t i = 0; i < length / 3; ++i) {
            if (reg == kTemperatures)
                values.push_back(i < setpoints_.size() ? setpoints_[i] : settings_.temperature + static_cast<int32_t>(i % 3));
            else if (reg == kPressures)
                values.push_back(settings_.pressure + static_cast<int32_t>(i % 2));
            else
                values.push_back(0);
        }
        {
            const auto block = triple_block(length, values);
            std::copy(block.begin(), block.end(), data);
        }
        break;
    case kPageNumber: put_value(data, length, pages_); break;
    case kPrintNumber: put_value(data, length, prints_); break;
    case kVerticalSent: put_value(data, length, static_cast<uint32_t>(sent_pulses(0, now_us))); break;
    case kZMotorSent: put_value(data, length, static_cast<uint32_t>(sent_pulses(1, now_us))); break;
    case kKeyState: one(key_state_); break;
    default: {
        const auto stored = remembered(reg, length);
        std::copy_n(stored.begin(), std::min<std::size_t>(stored.size(), length), data);
        break;
    }
    }
    return length;
}

void board_model::dma_end() {
    ++pages_;
    ++prints_;
}

// ---- Setting files ----------------------------------------------------------------------------

namespace {

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// A whole unsigned number, decimal or 0x hexadecimal, no larger than `most`.
bool parse_number(const std::string& text, uint64_t most, uint64_t& out) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || value > most) return false;
    out = value;
    return true;
}

bool parse_signed(const std::string& text, int32_t& out) {
    const bool negative = !text.empty() && text[0] == '-';
    uint64_t magnitude = 0;
    if (!parse_number(negative ? text.substr(1) : text, 1'000'000, magnitude)) return false;
    out = negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude);
    return true;
}

bool parse_bytes(const std::string& text, std::vector<uint8_t>& out) {
    std::istringstream words(text);
    std::string word;
    std::vector<uint8_t> bytes;
    while (words >> word) {
        if (word.size() != 2 || !std::isxdigit(static_cast<unsigned char>(word[0])) ||
            !std::isxdigit(static_cast<unsigned char>(word[1])))
            return false;
        bytes.push_back(static_cast<uint8_t>(std::strtoul(word.c_str(), nullptr, 16)));
    }
    if (bytes.empty() || bytes.size() > 0xFFFF) return false;
    out = std::move(bytes);
    return true;
}

}  // namespace

bool parse_settings(const std::string& text, sim_settings& out, std::vector<std::string>& errors) {
    sim_settings result;
    std::istringstream lines(text);
    std::string line;
    unsigned number = 0;
    const std::size_t errors_before = errors.size();
    const auto problem = [&](const std::string& what) { errors.push_back("line " + std::to_string(number) + ": " + what); };

    while (std::getline(lines, line)) {
        ++number;
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        line = trim(line);
        if (line.empty()) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            problem("expected 'name = value', found '" + line + "'");
            continue;
        }
        const std::string name = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
        uint64_t n = 0;
        const auto byte_setting = [&](uint8_t& field) {
            if (parse_number(value, 0xFF, n)) field = static_cast<uint8_t>(n);
            else problem("'" + name + "' must be a byte (0 to 255 or 0x00 to 0xFF), found '" + value + "'");
        };
        const auto count_setting = [&](uint32_t& field, uint64_t least, uint64_t most) {
            if (parse_number(value, most, n) && n >= least) field = static_cast<uint32_t>(n);
            else problem("'" + name + "' must be a whole number from " + std::to_string(least) + " to " +
                         std::to_string(most) + ", found '" + value + "'");
        };

        if (name == "machine_mode") byte_setting(result.model.machine_mode);
        else if (name == "key_state") byte_setting(result.model.key_state);
        else if (name == "printer_ready") byte_setting(result.model.printer_ready);
        else if (name == "sensors") byte_setting(result.model.sensors);
        else if (name == "signals") byte_setting(result.model.signals);
        else if (name == "temperature" || name == "pressure") {
            int32_t v = 0;
            if (parse_signed(value, v)) (name == "temperature" ? result.model.temperature : result.model.pressure) = v;
            else problem("'" + name + "' must be a whole number, found '" + value + "'");
        } else if (name == "fifo_prepare_ms") count_setting(result.model.fifo_prepare_ms, 0, 3'600'000);
        else if (name == "cleaning_ms") count_setting(result.model.cleaning_ms, 0, 3'600'000);
        else if (name == "speed_down_ms") count_setting(result.model.speed_down_ms, 0, 3'600'000);
        else if (name == "steps_per_speed_second") count_setting(result.model.steps_per_speed_second, 1, 100'000'000);
        else if (name == "pulses_per_step") count_setting(result.model.pulses_per_step, 1, 1000);
        else if (name == "request_us") {
            uint32_t us = 0;
            count_setting(us, 0, 1'000'000);
            result.request_us = us;
        } else if (name == "buffer_bytes") {
            uint32_t bytes = 0;
            count_setting(bytes, 1, 1u << 30);
            result.buffer_bytes = bytes;
        } else if (name == "clock") {
            if (value == "real") result.real_clock = true;
            else if (value == "virtual") result.real_clock = false;
            else problem("'clock' must be 'real' or 'virtual', found '" + value + "'");
        } else if (name == "present") {
            if (value == "yes") result.board_present = true;
            else if (value == "no") result.board_present = false;
            else problem("'present' must be 'yes' or 'no', found '" + value + "'");
        } else if (name == "trace") {
            if (value.empty()) problem("'trace' needs a file path");
            else result.trace_path = value;
        } else if (name.rfind("register", 0) == 0 && name.size() > 8 && (name[8] == ' ' || name[8] == '\t')) {
            const std::string reg = trim(name.substr(8));
            std::vector<uint8_t> bytes;
            if (!parse_number(reg, 0xFFFF, n)) problem("'register' needs a register number, found '" + reg + "'");
            else if (!parse_bytes(value, bytes)) problem("register " + reg + " needs hex bytes such as '04 00', found '" + value + "'");
            else result.model.registers[static_cast<uint16_t>(n)] = std::move(bytes);
        } else {
            problem("unknown setting '" + name + "'");
        }
    }
    if (errors.size() != errors_before) return false;
    out = std::move(result);
    return true;
}

}  // namespace boardsim
