#include "board_model.h"

#include <algorithm>
#include <utility>

#include "wire.h"

namespace boardsim {
namespace {

// Register numbers and motor control bits: the library's own, from its one register table.
namespace reg = boardlink::wire::reg;
namespace motor_bit = boardlink::wire::motor;

void put_value(uint8_t* data, uint32_t length, uint32_t value) {
    uint8_t bytes[4];
    boardlink::wire::put_le32(bytes, value);
    std::copy_n(bytes, std::min<uint32_t>(length, 4), data);
}

constexpr uint32_t by_length_key(uint16_t number, uint32_t length) {
    return uint32_t{number} << 16 | (length & 0xFFFF);
}

void put_triple(uint8_t* at, int32_t value) {
    const auto triple = boardlink::wire::encode_digit_triple(value);
    std::copy(triple.begin(), triple.end(), at);
}

}  // namespace

board_model::board_model(model_settings settings) : settings_(std::move(settings)) {
    for (std::size_t i = 0; i < settings_.registers.count(); ++i) {
        const uint32_t number = settings_.registers.key_at(i);
        const auto bytes = settings_.registers.get(number);
        by_length_.put(by_length_key(static_cast<uint16_t>(number), static_cast<uint32_t>(bytes.size())), bytes);
        if (!bytes.empty() && number == reg::kOutputs) outputs_ = bytes[0];
        if (!bytes.empty() && number == reg::kMotorControl) motor_control_ = bytes[0];
    }
    key_state_ = settings_.key_state;
    // The timed changes in time order; changes at one time keep the file's order.
    plain_list<timed_change>& changes = settings_.changes;
    for (std::size_t i = 1; i < changes.size(); ++i) {
        const timed_change next = changes[i];
        std::size_t at = i;
        for (; at > 0 && changes[at - 1].at_ms > next.at_ms; --at) changes[at] = changes[at - 1];
        changes[at] = next;
    }
}

// The changes whose time has come, each once, in time order.
void board_model::apply_changes(uint64_t now_us) {
    const plain_list<timed_change>& changes = settings_.changes;
    for (; changes_done_ < changes.size(); ++changes_done_) {
        const timed_change& change = changes[changes_done_];
        if (now_us < origin_us_ || (now_us - origin_us_) / 1000 < change.at_ms) break;
        switch (change.what) {
        case timed_change::sensors: settings_.sensors = static_cast<uint8_t>(change.value); break;
        case timed_change::signals: settings_.signals = static_cast<uint8_t>(change.value); break;
        case timed_change::temperature:
            for (int head = 0; head < kHeads; ++head) {
                if (change.head != 0 && change.head != head + 1) continue;
                head_temperature_[head] = change.value;
                hot_heads_ |= uint32_t{1} << head;
            }
            break;
        }
    }
}

bool board_model::motors_moving(uint64_t now_us) {
    settle(now_us);
    return horizontal_.moving || vertical_.moving;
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
    const uint64_t rate =
        uint64_t{std::max<uint8_t>(m.pending_speed, 1)} * std::max<uint32_t>(settings_.steps_per_speed_second, 1);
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
    apply_changes(now_us);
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
    if (!horizontal_.moving) control &= static_cast<uint8_t>(~motor_bit::kHorizontalMoveBit);
    if (!vertical_.moving) control &= static_cast<uint8_t>(~motor_bit::kVerticalMoveBit);
    return control;
}

// ---- Requests -------------------------------------------------------------------------------

bool board_model::write_register(uint16_t number, const uint8_t* data, uint32_t length, uint64_t now_us) {
    settle(now_us);
    if (!by_length_.put(by_length_key(number, length), data, length)) return false;
    if (number == reg::kSetpoints && !setpoints_.assign(data, length)) return false;
    if (length == 0) return true;
    const uint8_t first = data[0];

    switch (number) {
    case reg::kHorizontalMoveBlock:
    case reg::kVerticalMoveBlock:
        if (length >= 7) {
            motor& m = number == reg::kHorizontalMoveBlock ? horizontal_ : vertical_;
            const uint64_t units = uint64_t{data[0]} | uint64_t{data[6]} << 8;
            m.pending = true;
            m.pending_steps = units * boardlink::wire::kMoveUnitSteps + boardlink::wire::get_le32(data + 1);
            m.pending_speed = data[5];
        }
        break;
    case reg::kMotorControl:
        if (length != 1) break;
        motor_control_ = first;
        if (first & motor_bit::kHorizontalStop) finish(horizontal_, now_us);
        if (first & motor_bit::kVerticalStop) finish(vertical_, now_us);
        if (first & motor_bit::kHorizontalSlowDown) slow(horizontal_, now_us);
        if (first & motor_bit::kVerticalSlowDown) slow(vertical_, now_us);
        if ((first & motor_bit::kHorizontalMoveBit) && !(first & motor_bit::kHorizontalStop) && horizontal_.pending)
            start(horizontal_, (first & motor_bit::kHorizontalForward) != 0, now_us);
        if ((first & motor_bit::kVerticalMoveBit) && !(first & motor_bit::kVerticalStop) && vertical_.pending)
            start(vertical_, (first & motor_bit::kVerticalForward) != 0, now_us);
        break;
    case reg::kReset:
        if (length != 1) break;
        if (first & 0x01) fifo_ready_us_ = now_us + uint64_t{settings_.fifo_prepare_ms} * 1000;
        if (first & 0x02) step_zero_ = position(horizontal_, now_us);
        if (first & 0x04) pulse_zero_ = position(horizontal_, now_us) * settings_.pulses_per_step;
        break;
    case reg::kOutputs:
        if (length != 1) break;
        if (!(outputs_ & 0x01) && (first & 0x01))
            cleaning_bit_end_us_ = now_us + uint64_t{settings_.cleaning_ms} * 1000;
        outputs_ = first;
        break;
    case reg::kCleaningCommand:
        if (length != 1) break;
        if (first == 0x01) cleaning_command_end_us_ = now_us + uint64_t{settings_.cleaning_ms} * 1000;
        if (first == 0x02) cleaning_command_end_us_ = now_us;
        break;
    case reg::kPrintNumber:  // as written: the vertical move select
        if (length == 1) vertical_select_ = first & 0x01;
        break;
    case reg::kKeyState:
        if (length == 1) key_state_ = first;
        break;
    default:
        break;
    }
    return true;
}

// A register often means different things at different lengths (register 0x17 takes the image
// length block in 10 bytes and the lamp byte in 1), so a read answers what was last written at
// its own length, and zeros when nothing was.
std::span<const uint8_t> board_model::remembered(uint16_t number, uint32_t length) const {
    return by_length_.get(by_length_key(number, length));
}

uint32_t board_model::read_register(uint16_t number, uint8_t* data, uint32_t length, uint64_t now_us) {
    settle(now_us);
    std::fill(data, data + length, uint8_t{0});
    if (length == 0) return 0;
    const auto one = [&](uint8_t value) { data[0] = value; };

    switch (number) {
    case reg::kMotorControl: one(motor_control()); break;
    case reg::kMotionStatus: one(motion_status()); break;
    case reg::kStepCount:
        put_value(data, length, static_cast<uint32_t>(position(horizontal_, now_us) - step_zero_));
        break;
    case reg::kPulseCount:
        put_value(data, length,
                  static_cast<uint32_t>(position(horizontal_, now_us) * settings_.pulses_per_step - pulse_zero_));
        break;
    case reg::kFifoPrepared: one(!settings_.fifo_never_prepares && now_us >= fifo_ready_us_ ? 1 : 0); break;
    case reg::kSensors: {
        uint8_t sensors = settings_.sensors;
        if (now_us < cleaning_bit_end_us_) sensors &= 0xFE;  // bit 0 reads 0 while cleaning
        one(sensors);
        break;
    }
    case reg::kOutputs: one(outputs_); break;
    case reg::kMachineMode: one(settings_.machine_mode); break;
    case reg::kPrinterReady: one(settings_.printer_ready); break;
    case reg::kCleaningBusy: one(now_us < cleaning_command_end_us_ ? 1 : 0); break;
    case reg::kPrintheadParameters:
    case reg::kTemperatures:
    case reg::kPressures: {
        if (length == 1) {
            const auto stored = remembered(number, 1);
            if (!stored.empty()) one(stored[0]);
            break;
        }
        // Printhead blocks are digit triples; bytes past the last whole triple read as '0'.
        std::fill(data, data + length, uint8_t{'0'});
        if (number == reg::kPrintheadParameters) {
            const auto stored = remembered(number, length);
            std::copy(stored.begin(), stored.end(), data);
            if (!stored.empty()) break;
        }
        const std::size_t setpoints = setpoints_.size() / 3;
        for (uint32_t i = 0; i < length / 3; ++i) {
            int32_t value = 0;
            if (number == reg::kTemperatures && i < kHeads && (hot_heads_ >> i & 1) != 0) {
                value = head_temperature_[i];
            } else if (number == reg::kTemperatures && i < setpoints) {
                const uint8_t* triple = setpoints_.data() + 3 * i;
                value = boardlink::wire::decode_digit_triple(triple[0], triple[1], triple[2]);
            } else if (number == reg::kTemperatures) {
                value = settings_.temperature + static_cast<int32_t>(i % 3);
            } else if (number == reg::kPressures) {
                value = settings_.pressure + static_cast<int32_t>(i % 2);
            }
            put_triple(data + 3 * i, value);
        }
        break;
    }
    case reg::kPageNumber: put_value(data, length, pages_); break;
    case reg::kPrintNumber: put_value(data, length, prints_); break;
    case reg::kVerticalSentPulses: put_value(data, length, static_cast<uint32_t>(sent_pulses(0, now_us))); break;
    case reg::kZMotorSentPulses: put_value(data, length, static_cast<uint32_t>(sent_pulses(1, now_us))); break;
    case reg::kKeyState: one(key_state_); break;
    default: {
        const auto stored = remembered(number, length);
        std::copy(stored.begin(), stored.end(), data);
        break;
    }
    }
    return length;
}

void board_model::dma_end() {
    ++pages_;
    ++prints_;
}

}  // namespace boardsim
