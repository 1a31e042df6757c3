// The extensions: what the library tells a host about itself, its version, its build and why the
// last export on the calling thread returned 0.
#include "exports.h"
#include "link.h"

namespace boardlink {
namespace {

// The header's names for the library's own numbers: a change on either side fails the build.
static_assert(BOARDLINK_MOVE_VERTICAL == wire::move_type::kVertical);
static_assert(BOARDLINK_MOVE_HORIZONTAL == wire::move_type::kHorizontal);
static_assert(BOARDLINK_MOVE_VERTICAL_SELECT_1 == wire::move_type::kVerticalSelect1);
static_assert(BOARDLINK_REG_HORIZONTAL_MOVE_BLOCK == wire::reg::kHorizontalMoveBlock);
static_assert(BOARDLINK_REG_VERTICAL_MOVE_BLOCK == wire::reg::kVerticalMoveBlock);
static_assert(BOARDLINK_REG_MOTOR_CONTROL == wire::reg::kMotorControl);
static_assert(BOARDLINK_REG_MOTION_STATUS == wire::reg::kMotionStatus);
static_assert(BOARDLINK_REG_RESET == wire::reg::kReset);
static_assert(BOARDLINK_REG_STEP_COUNT == wire::reg::kStepCount);
static_assert(BOARDLINK_REG_PULSE_COUNT == wire::reg::kPulseCount);
static_assert(BOARDLINK_REG_IMAGE_BEGIN == wire::reg::kImageBegin);
static_assert(BOARDLINK_REG_IMAGE_END == wire::reg::kImageEnd);
static_assert(BOARDLINK_REG_FIFO_START == wire::reg::kFifoStart);
static_assert(BOARDLINK_REG_FIFO_PREPARED == wire::reg::kFifoPrepared);
static_assert(BOARDLINK_REG_SENSORS == wire::reg::kSensors);
static_assert(BOARDLINK_REG_OUTPUTS == wire::reg::kOutputs);
static_assert(BOARDLINK_REG_ORIGIN_USE == wire::reg::kOriginUse && BOARDLINK_REG_ORIGIN_USE == wire::reg::kFrequency &&
              BOARDLINK_REG_ORIGIN_USE == wire::reg::kPrintResolution);
static_assert(BOARDLINK_REG_MACHINE_MODE == wire::reg::kMachineMode && BOARDLINK_REG_MACHINE_MODE == wire::reg::kPrintMode);
static_assert(BOARDLINK_REG_PRINTER_READY == wire::reg::kPrinterReady);
static_assert(BOARDLINK_REG_CLEANING_COMMAND == wire::reg::kCleaningCommand);
static_assert(BOARDLINK_REG_CLEANING_BUSY == wire::reg::kCleaningBusy);
static_assert(BOARDLINK_REG_PRINTHEAD_PARAMETERS == wire::reg::kPrintheadParameters &&
              BOARDLINK_REG_PRINTHEAD_PARAMETERS == wire::reg::kBlankSwitch);
static_assert(BOARDLINK_REG_TEMPERATURES == wire::reg::kTemperatures && BOARDLINK_REG_TEMPERATURES == wire::reg::kSpeedControl);
static_assert(BOARDLINK_REG_PRESSURES == wire::reg::kPressures && BOARDLINK_REG_PRESSURES == wire::reg::kTimeSpeed);
static_assert(BOARDLINK_REG_PAGE_NUMBER == wire::reg::kPageNumber && BOARDLINK_REG_PAGE_NUMBER == wire::reg::kFlashFrequency);
static_assert(BOARDLINK_REG_PRINT_NUMBER == wire::reg::kPrintNumber &&
              BOARDLINK_REG_PRINT_NUMBER == wire::reg::kVerticalMoveSelect);
static_assert(BOARDLINK_REG_IMAGE_LENGTH == wire::reg::kImageLength && BOARDLINK_REG_IMAGE_LENGTH == wire::reg::kLamps);
static_assert(BOARDLINK_REG_LIGHT_COUNT == wire::reg::kLightCount && BOARDLINK_REG_LIGHT_COUNT == wire::reg::kMachineType);
static_assert(BOARDLINK_REG_LIGHT_DISTANCE == wire::reg::kLightDistance);
static_assert(BOARDLINK_REG_UV1_FIRST == wire::reg::kUv1First && BOARDLINK_REG_UV1_SECOND == wire::reg::kUv1Second);
static_assert(BOARDLINK_REG_UV2_FIRST == wire::reg::kUv2First && BOARDLINK_REG_UV2_SECOND == wire::reg::kUv2Second);
static_assert(BOARDLINK_REG_VERTICAL_SENT_PULSES == wire::reg::kVerticalSentPulses);
static_assert(BOARDLINK_REG_SETPOINTS == wire::reg::kSetpoints);
static_assert(BOARDLINK_REG_ZMOTOR_SENT_PULSES == wire::reg::kZMotorSentPulses);
static_assert(BOARDLINK_REG_KEY_STATE == wire::reg::kKeyState);
static_assert(BOARDLINK_REG_PRINTER_STATE == wire::reg::kPrinterState);
static_assert(BOARDLINK_REG_OPENING == wire::reg::kOpening);

}  // namespace
}  // namespace boardlink

namespace boardlink::ops {

int32_t boardlink_version(void) noexcept { return BOARDLINK_VERSION; }

int32_t boardlink_is_simulator(void) noexcept { return platform::driver_is_simulated() ? 1 : 0; }

int32_t boardlink_last_failure(uint32_t* system_error) noexcept {
    uint32_t error = 0;
    const uint32_t reason = platform::failure(error);
    if (system_error != nullptr) *system_error = error;
    return static_cast<int32_t>(reason);
}

}  // namespace boardlink::ops

BOARDLINK_DEFINE_EXPORTS(BOARDLINK_EXTENSION_EXPORTS)
