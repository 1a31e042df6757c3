# Made by tools/bindgen from boardlink/src/export_list.h and boardlink.h; do not edit. Run
# `cmake --build --preset native --target bindings` after changing either.
"""Every export of boardlink with its ctypes result and argument types, and the header's named
values.

The slot is passed by its address (SLOT); handles and addresses are pointer-sized (c_ssize_t);
the factor is a c_float; a printhead block takes an array of exactly 6, 12 or 24 c_int32, and
ctypes refuses any other.
"""
import ctypes

SLOT = ctypes.POINTER(ctypes.c_ssize_t)

# name, family, result type, argument types, how each argument is meant (export_list.h's
# letters: s slot, i int, u unsigned, f float, o int filled, b byte filled, aN array read,
# rN array filled, p address), whether it does nothing
EXPORTS = (
    ("open_usb_board_seiko", "device link, raw registers, port version", ctypes.c_ssize_t, (), "", False),
    ("open_usb_board", "device link, raw registers, port version", ctypes.c_int32, (), "", False),
    ("close_usb_board", "device link, raw registers, port version", ctypes.c_int32, (SLOT,), "s", False),
    ("cpu_usb_get_port_version", "device link, raw registers, port version", ctypes.c_int32, (), "", False),
    ("cpu_usb_reset", "device link, raw registers, port version", ctypes.c_int32, (SLOT,), "s", True),
    ("cpu_usb_read_register", "device link, raw registers, port version", ctypes.c_int32, (SLOT, ctypes.c_int32, ctypes.POINTER(ctypes.c_uint8)), "s i b", False),
    ("cpu_usb_write_register", "device link, raw registers, port version", ctypes.c_int32, (SLOT, ctypes.c_int32, ctypes.c_int32), "s i i", False),
    ("cpu_usb_test_read_register", "device link, raw registers, port version", ctypes.c_int32, (SLOT, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p), "s i i p", False),
    ("cpu_usb_test_write_register", "device link, raw registers, port version", ctypes.c_int32, (SLOT, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p), "s i i p", False),
    ("cpu_usb_set_address_param", "device link, raw registers, port version", ctypes.c_int32, (SLOT, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p), "s i i p", False),
    ("cpu_usb_get_address_param", "device link, raw registers, port version", ctypes.c_int32, (SLOT, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p), "s i i p", False),
    ("cpu_usb_reset_fifo", "image data path", ctypes.c_int32, (SLOT,), "s", False),
    ("cpu_usb_set_pic_begin", "image data path", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_set_pic_end", "image data path", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_set_pic_begin_seiko", "image data path", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_set_pic_end_seiko", "image data path", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_set_pic_length", "image data path", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_set_blank_on", "image data path", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_get_fifo_prepare", "image data path", ctypes.c_int32, (SLOT,), "s", False),
    ("cpu_usb_board_dma_begin", "image data path", ctypes.c_int32, (SLOT,), "s", False),
    ("cpu_usb_board_dma_end", "image data path", ctypes.c_int32, (SLOT,), "s", False),
    ("cpu_usb_copy_buf_to_board", "image data path", ctypes.c_int32, (SLOT, ctypes.c_void_p, ctypes.c_int32), "s p i", False),
    ("cpu_usb_get_buf_to_board", "image data path", ctypes.c_ssize_t, (SLOT,), "s", False),
    ("cpu_usb_get_page_num", "image data path", ctypes.c_int32, (SLOT, ctypes.POINTER(ctypes.c_int32)), "s o", False),
    ("cpu_usb_get_print_num", "image data path", ctypes.c_int32, (SLOT, ctypes.POINTER(ctypes.c_int32)), "s o", False),
    ("cpu_usb_set_print_begin", "image data path", ctypes.c_int32, (SLOT,), "s", True),
    ("cpu_usb_motor_move", "motion and media sensors", ctypes.c_int32, (SLOT, ctypes.c_int32, ctypes.c_int32, ctypes.c_uint32, ctypes.c_int32), "s i i u i", False),
    ("cpu_usb_motor_stop", "motion and media sensors", ctypes.c_int32, (SLOT,), "s", False),
    ("cpu_usb_speed_down_stop", "motion and media sensors", ctypes.c_int32, (SLOT,), "s", False),
    ("cpu_usb_mulse_reset", "motion and media sensors", ctypes.c_int32, (SLOT,), "s", False),
    ("cpu_usb_steps_reset", "motion and media sensors", ctypes.c_int32, (SLOT,), "s", False),
    ("cpu_usb_get_mulse_count", "motion and media sensors", ctypes.c_int32, (SLOT, ctypes.POINTER(ctypes.c_int32)), "s o", False),
    ("cpu_usb_get_steps_count", "motion and media sensors", ctypes.c_int32, (SLOT, ctypes.POINTER(ctypes.c_int32)), "s o", False),
    ("cpu_usb_get_vert_send_mulse", "motion and media sensors", ctypes.c_int32, (SLOT, ctypes.POINTER(ctypes.c_int32)), "s o", False),
    ("cpu_usb_get_zmotor_send_mulse", "motion and media sensors", ctypes.c_int32, (SLOT, ctypes.POINTER(ctypes.c_int32)), "s o", False),
    ("cpu_usb_adjust_motor_move", "motion and media sensors", ctypes.c_int32, (SLOT,), "s", False),
    ("cpu_usb_adjust_x_motor_move", "motion and media sensors", ctypes.c_int32, (SLOT,), "s", False),
    ("cpu_usb_adjust_y_motor_move", "motion and media sensors", ctypes.c_int32, (SLOT,), "s", False),
    ("cpu_usb_adjust_speed_down_motor_move", "motion and media sensors", ctypes.c_int32, (SLOT,), "s", False),
    ("cpu_usb_get_right_singal", "motion and media sensors", ctypes.c_int32, (SLOT, ctypes.POINTER(ctypes.c_int32)), "s o", False),
    ("cpu_usb_get_left_singal", "motion and media sensors", ctypes.c_int32, (SLOT, ctypes.POINTER(ctypes.c_int32)), "s o", False),
    ("cpu_usb_adjust_paper_down", "motion and media sensors", ctypes.c_int32, (SLOT, ctypes.POINTER(ctypes.c_int32)), "s o", False),
    ("cpu_usb_get_singal_read_steps", "motion and media sensors", ctypes.c_int32, (SLOT,), "s", False),
    ("cpu_usb_get_paper_singal", "motion and media sensors", ctypes.c_int32, (SLOT, ctypes.POINTER(ctypes.c_int32)), "s o", False),
    ("cpu_usb_set_origin_use", "motion and media sensors", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_set_step_to_mulse", "motion and media sensors", ctypes.c_int32, (SLOT, ctypes.c_float), "s f", False),
    ("cpu_usb_set_horz_speedup_steps", "motion and media sensors", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_set_vert_speedup_steps", "motion and media sensors", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_y_motor_mulse_reset", "motion and media sensors", ctypes.c_int32, (SLOT,), "s", True),
    ("cpu_usb_z_motor_mulse_reset", "motion and media sensors", ctypes.c_int32, (SLOT,), "s", True),
    ("cpu_usb_set_singal_use", "motion and media sensors", ctypes.c_int32, (SLOT,), "s", True),
    ("cpu_usb_set_printhead_param", "printhead blocks", ctypes.c_int32, (SLOT, ctypes.c_int32 * 6), "s a6", False),
    ("cpu_usb_get_printhead_param", "printhead blocks", ctypes.c_int32, (SLOT, ctypes.c_int32 * 6), "s r6", False),
    ("cpu_usb_get_printhead_tempreture", "printhead blocks", ctypes.c_int32, (SLOT, ctypes.c_int32 * 6), "s r6", False),
    ("cpu_usb_get_printhead_pressure", "printhead blocks", ctypes.c_int32, (SLOT, ctypes.c_int32 * 6), "s r6", False),
    ("cpu_usb_set_printhead_param_12", "printhead blocks", ctypes.c_int32, (SLOT, ctypes.c_int32 * 12), "s a12", False),
    ("cpu_usb_get_printhead_param_12", "printhead blocks", ctypes.c_int32, (SLOT, ctypes.c_int32 * 12), "s r12", False),
    ("cpu_usb_get_printhead_tempreture_12", "printhead blocks", ctypes.c_int32, (SLOT, ctypes.c_int32 * 12), "s r12", False),
    ("cpu_usb_get_printhead_pressure_12", "printhead blocks", ctypes.c_int32, (SLOT, ctypes.c_int32 * 12), "s r12", False),
    ("cpu_usb_set_printhead_param_24", "printhead blocks", ctypes.c_int32, (SLOT, ctypes.c_int32 * 24), "s a24", False),
    ("cpu_usb_get_printhead_param_24", "printhead blocks", ctypes.c_int32, (SLOT, ctypes.c_int32 * 24), "s r24", False),
    ("cpu_usb_get_printhead_tempreture_24", "printhead blocks", ctypes.c_int32, (SLOT, ctypes.c_int32 * 24), "s r24", False),
    ("cpu_usb_get_printhead_pressure_24", "printhead blocks", ctypes.c_int32, (SLOT, ctypes.c_int32 * 24), "s r24", False),
    ("cpu_usb_set_printhead_tempreture", "printhead blocks", ctypes.c_int32, (SLOT, ctypes.c_int32 * 24), "s a24", False),
    ("cpu_usb_get_printhead_param_48", "printhead blocks", ctypes.c_int32, (SLOT,), "s", True),
    ("cpu_usb_get_printhead_pressure_48", "printhead blocks", ctypes.c_int32, (SLOT,), "s", True),
    ("cpu_usb_get_printhead_tempreture_48", "printhead blocks", ctypes.c_int32, (SLOT,), "s", True),
    ("cpu_usb_set_printhead_param_48", "printhead blocks", ctypes.c_int32, (SLOT,), "s", True),
    ("cpu_usb_set_printhead_tempreture_48", "printhead blocks", ctypes.c_int32, (SLOT,), "s", True),
    ("cpu_usb_set_low_bits", "machine settings", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_get_freq_num", "machine settings", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_set_flash_freq", "machine settings", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_set_speed_control", "machine settings", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_set_time_speed", "machine settings", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_set_light_num", "machine settings", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_set_light_distance", "machine settings", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_set_UV1_distance", "machine settings", ctypes.c_int32, (SLOT, ctypes.c_int32, ctypes.c_int32), "s i i", False),
    ("cpu_usb_set_UV2_distance", "machine settings", ctypes.c_int32, (SLOT, ctypes.c_int32, ctypes.c_int32), "s i i", False),
    ("cpu_usb_set_928_print_dpi", "machine settings", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_set_928_print_mode", "machine settings", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_set_928_machine_type", "machine settings", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_get_low_bits", "machine settings", ctypes.c_int32, (SLOT,), "s", True),
    ("cpu_usb_set_uv_1_distance", "machine settings", ctypes.c_int32, (SLOT,), "s", True),
    ("cpu_usb_set_uv_2_distance", "machine settings", ctypes.c_int32, (SLOT,), "s", True),
    ("cpu_usb_set_uv_command", "machine settings", ctypes.c_int32, (SLOT,), "s", True),
    ("cpu_usb_set_pump1", "maintenance and peripherals", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_set_pump2", "maintenance and peripherals", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_set_pump3", "maintenance and peripherals", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_set_cut_down", "maintenance and peripherals", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_get_ink_state", "maintenance and peripherals", ctypes.c_int32, (SLOT, ctypes.POINTER(ctypes.c_int32)), "s o", False),
    ("cpu_usb_reset_ink_state", "maintenance and peripherals", ctypes.c_int32, (SLOT,), "s", False),
    ("cpu_usb_hj_set_printer_clean", "maintenance and peripherals", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_hj_set_printer_off", "maintenance and peripherals", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_hj_get_printer_clean_busy", "maintenance and peripherals", ctypes.c_int32, (SLOT, ctypes.POINTER(ctypes.c_uint8)), "s b", False),
    ("cpu_usb_set_cizhuangji_clean", "maintenance and peripherals", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_get_cizhuangji_clean_busy", "maintenance and peripherals", ctypes.c_int32, (SLOT,), "s", False),
    ("cpu_usb_set_uv_lamp_high_Left", "maintenance and peripherals", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_set_uv_lamp_high_right", "maintenance and peripherals", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_get_cizhuangji_will_print", "maintenance and peripherals", ctypes.c_int32, (SLOT,), "s", True),
    ("cpu_usb_set_cizhuangji_online", "maintenance and peripherals", ctypes.c_int32, (SLOT,), "s", True),
    ("cpu_usb_set_cizhuangji_print_flag", "maintenance and peripherals", ctypes.c_int32, (SLOT,), "s", True),
    ("cpu_usb_get_machine_mode", "board status and identity", ctypes.c_int32, (SLOT, ctypes.POINTER(ctypes.c_uint8)), "s b", False),
    ("cpu_usb_get_language_mode", "board status and identity", ctypes.c_int32, (SLOT, ctypes.POINTER(ctypes.c_uint8)), "s b", False),
    ("cpu_usb_get_board_machine_length", "board status and identity", ctypes.c_int32, (SLOT, ctypes.POINTER(ctypes.c_uint8)), "s b", False),
    ("cpu_usb_get_board_picbegin_picend_change", "board status and identity", ctypes.c_int32, (SLOT, ctypes.POINTER(ctypes.c_uint8)), "s b", False),
    ("cpu_usb_get_board_machine_version", "board status and identity", ctypes.c_int32, (SLOT, ctypes.POINTER(ctypes.c_uint8)), "s b", False),
    ("cpu_usb_adjust_device_in", "board status and identity", ctypes.c_int32, (SLOT,), "s", False),
    ("cpu_usb_get_key_state", "board status and identity", ctypes.c_int32, (SLOT, ctypes.POINTER(ctypes.c_uint8)), "s b", False),
    ("cpu_usb_set_reset_key_state", "board status and identity", ctypes.c_int32, (SLOT,), "s", False),
    ("cpu_usb_set_printer_state", "board status and identity", ctypes.c_int32, (SLOT, ctypes.c_int32), "s i", False),
    ("cpu_usb_get_printer_ready", "board status and identity", ctypes.c_int32, (SLOT, ctypes.POINTER(ctypes.c_uint8)), "s b", False),
    ("boardlink_version", "extensions", ctypes.c_int32, (), "", False),
    ("boardlink_is_simulator", "extensions", ctypes.c_int32, (), "", False),
    ("boardlink_last_failure", "extensions", ctypes.c_int32, (ctypes.POINTER(ctypes.c_uint32),), "o", False),
)

PORT_VERSION = 20141107
FIFO_WAIT_LIMIT_MS = 20000
FIFO_WAIT_FAILED_READS = 20
VERSION = 65792
MOVE_VERTICAL = 0
MOVE_HORIZONTAL = 1
MOVE_VERTICAL_SELECT_1 = 2
DIRECTION_REVERSE = 0
DIRECTION_FORWARD = 1
REG_HORIZONTAL_MOVE_BLOCK = 0
REG_VERTICAL_MOVE_BLOCK = 1
REG_MOTOR_CONTROL = 2
REG_MOTION_STATUS = 3
REG_RESET = 4
REG_STEP_COUNT = 5
REG_PULSE_COUNT = 6
REG_IMAGE_BEGIN = 7
REG_IMAGE_END = 8
REG_FIFO_START = 9
REG_FIFO_PREPARED = 10
REG_SENSORS = 11
REG_OUTPUTS = 12
REG_ORIGIN_USE = 13
REG_MACHINE_MODE = 14
REG_PRINTER_READY = 15
REG_CLEANING_COMMAND = 16
REG_CLEANING_BUSY = 17
REG_PRINTHEAD_PARAMETERS = 18
REG_TEMPERATURES = 19
REG_PRESSURES = 20
REG_PAGE_NUMBER = 21
REG_PRINT_NUMBER = 22
REG_IMAGE_LENGTH = 23
REG_LIGHT_COUNT = 24
REG_LIGHT_DISTANCE = 25
REG_UV1_FIRST = 26
REG_UV1_SECOND = 27
REG_UV2_FIRST = 28
REG_UV2_SECOND = 29
REG_VERTICAL_SENT_PULSES = 32
REG_SETPOINTS = 33
REG_ZMOTOR_SENT_PULSES = 34
REG_KEY_STATE = 128
REG_PRINTER_STATE = 129
REG_OPENING = 224
FAILURE_NONE = 0
FAILURE_SLOT_CLOSED = 1
FAILURE_DRIVER_REFUSED = 2
FAILURE_FIFO_TIME_LIMIT = 3
FAILURE_FIFO_FAILED_READS = 4
FAILURE_CLOSED_DURING_WAIT = 5
FAILURE_NO_SHARED_BUFFER = 6
FAILURE_COPY_TOO_LARGE = 7
FAILURE_NO_DEVICE = 8
FAILURE_BAD_ARGUMENT = 9


def bind(library):
    """Sets every export's result and argument types on a ctypes.CDLL of boardlink."""
    for name, _, result, arguments, _, _ in EXPORTS:
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
    return library
