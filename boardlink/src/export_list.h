// Every export of the library, in the order of the header, as one list: its result type, its
// name, how the trace shows its arguments, its parameters and its arguments, by family. Each family
// defines its exports from its rows (BOARDLINK_DEFINE_EXPORTS in exports.h), so that an export and
// its operation are compiled together: the export hands its arguments to the family's operation of
// the same name (namespace boardlink::ops) and, when the trace is on, writes its line.
//
// How the trace shows each argument, one letter per argument:
//   s  the board handle slot: the handle it holds when the export is called
//   i  a 32-bit int, u  a 32-bit unsigned int, f  a 32-bit float
//   o  the address of an int the export fills: the int after the call
//   b  the address of a byte the export fills: the byte after the call
//   aN an array of N ints the export reads, rN an array of N ints it fills (after the call)
//   p  the address of a buffer
// NOTHING rows are the exports that do nothing: they take the slot and anything after it.
#pragma once

// Exports of the device link, raw registers and port version (link.cpp).
#define BOARDLINK_LINK_EXPORTS(X, NOTHING) \
    X(intptr_t, open_usb_board_seiko, "", (void), ()) \
    X(int32_t, open_usb_board, "", (void), ()) \
    X(int32_t, close_usb_board, "s", (intptr_t* slot), (slot)) \
    X(int32_t, cpu_usb_get_port_version, "", (void), ()) \
    NOTHING(cpu_usb_reset) \
    X(int32_t, cpu_usb_read_register, "s i b", (intptr_t* slot, int32_t reg, uint8_t* value), (slot, reg, value)) \
    X(int32_t, cpu_usb_write_register, "s i i", (intptr_t* slot, int32_t reg, int32_t value), (slot, reg, value)) \
    X(int32_t, cpu_usb_test_read_register, "s i i p", (intptr_t* slot, int32_t reg, int32_t length, void* buffer), (slot, reg, length, buffer)) \
    X(int32_t, cpu_usb_test_write_register, "s i i p", (intptr_t* slot, int32_t reg, int32_t length, const void* buffer), (slot, reg, length, buffer)) \
    X(int32_t, cpu_usb_set_address_param, "s i i p", (intptr_t* slot, int32_t param, int32_t length, const void* buffer), (slot, param, length, buffer)) \
    X(int32_t, cpu_usb_get_address_param, "s i i p", (intptr_t* slot, int32_t param, int32_t length, void* buffer), (slot, param, length, buffer))

// Exports of the image data path (image.cpp).
#define BOARDLINK_IMAGE_EXPORTS(X, NOTHING) \
    X(int32_t, cpu_usb_reset_fifo, "s", (intptr_t* slot), (slot)) \
    X(int32_t, cpu_usb_set_pic_begin, "s i", (intptr_t* slot, int32_t value), (slot, value)) \
    X(int32_t, cpu_usb_set_pic_end, "s i", (intptr_t* slot, int32_t value), (slot, value)) \
    X(int32_t, cpu_usb_set_pic_begin_seiko, "s i", (intptr_t* slot, int32_t value), (slot, value)) \
    X(int32_t, cpu_usb_set_pic_end_seiko, "s i", (intptr_t* slot, int32_t value), (slot, value)) \
    X(int32_t, cpu_usb_set_pic_length, "s i", (intptr_t* slot, int32_t length), (slot, length)) \
    X(int32_t, cpu_usb_set_blank_on, "s i", (intptr_t* slot, int32_t on), (slot, on)) \
    X(int32_t, cpu_usb_get_fifo_prepare, "s", (intptr_t* slot), (slot)) \
    X(int32_t, cpu_usb_board_dma_begin, "s", (intptr_t* slot), (slot)) \
    X(int32_t, cpu_usb_board_dma_end, "s", (intptr_t* slot), (slot)) \
    X(int32_t, cpu_usb_copy_buf_to_board, "s p i", (intptr_t* slot, const void* data, int32_t length), (slot, data, length)) \
    X(intptr_t, cpu_usb_get_buf_to_board, "s", (intptr_t* slot), (slot)) \
    X(int32_t, cpu_usb_get_page_num, "s o", (intptr_t* slot, int32_t* page), (slot, page)) \
    X(int32_t, cpu_usb_get_print_num, "s o", (intptr_t* slot, int32_t* print), (slot, print)) \
    NOTHING(cpu_usb_set_print_begin)

// Exports of motion control and media sensors (motion.cpp).
#define BOARDLINK_MOTION_EXPORTS(X, NOTHING) \
    X(int32_t, cpu_usb_motor_move, "s i i u i", (intptr_t* slot, int32_t type, int32_t speed, uint32_t steps, int32_t direction), (slot, type, speed, steps, direction)) \
    X(int32_t, cpu_usb_motor_stop, "s", (intptr_t* slot), (slot)) \
    X(int32_t, cpu_usb_speed_down_stop, "s", (intptr_t* slot), (slot)) \
    X(int32_t, cpu_usb_mulse_reset, "s", (intptr_t* slot), (slot)) \
    X(int32_t, cpu_usb_steps_reset, "s", (intptr_t* slot), (slot)) \
    X(int32_t, cpu_usb_get_mulse_count, "s o", (intptr_t* slot, int32_t* count), (slot, count)) \
    X(int32_t, cpu_usb_get_steps_count, "s o", (intptr_t* slot, int32_t* count), (slot, count)) \
    X(int32_t, cpu_usb_get_vert_send_mulse, "s o", (intptr_t* slot, int32_t* count), (slot, count)) \
    X(int32_t, cpu_usb_get_zmotor_send_mulse, "s o", (intptr_t* slot, int32_t* count), (slot, count)) \
    X(int32_t, cpu_usb_adjust_motor_move, "s", (intptr_t* slot), (slot)) \
    X(int32_t, cpu_usb_adjust_x_motor_move, "s", (intptr_t* slot), (slot)) \
    X(int32_t, cpu_usb_adjust_y_motor_move, "s", (intptr_t* slot), (slot)) \
    X(int32_t, cpu_usb_adjust_speed_down_motor_move, "s", (intptr_t* slot), (slot)) \
    X(int32_t, cpu_usb_get_right_singal, "s o", (intptr_t* slot, int32_t* signal), (slot, signal)) \
    X(int32_t, cpu_usb_get_left_singal, "s o", (intptr_t* slot, int32_t* signal), (slot, signal)) \
    X(int32_t, cpu_usb_adjust_paper_down, "s o", (intptr_t* slot, int32_t* state), (slot, state)) \
    X(int32_t, cpu_usb_get_singal_read_steps, "s", (intptr_t* slot), (slot)) \
    X(int32_t, cpu_usb_get_paper_singal, "s o", (intptr_t* slot, int32_t* signal), (slot, signal)) \
    X(int32_t, cpu_usb_set_origin_use, "s i", (intptr_t* slot, int32_t use), (slot, use)) \
    X(int32_t, cpu_usb_set_step_to_mulse, "s f", (intptr_t* slot, float factor), (slot, factor)) \
    X(int32_t, cpu_usb_set_horz_speedup_steps, "s i", (intptr_t* slot, int32_t steps), (slot, steps)) \
    X(int32_t, cpu_usb_set_vert_speedup_steps, "s i", (intptr_t* slot, int32_t steps), (slot, steps)) \
    NOTHING(cpu_usb_y_motor_mulse_reset) \
    NOTHING(cpu_usb_z_motor_mulse_reset) \
    NOTHING(cpu_usb_set_singal_use)

// Exports of printhead parameter blocks (printhead.cpp).
#define BOARDLINK_PRINTHEAD_EXPORTS(X, NOTHING) \
    X(int32_t, cpu_usb_set_printhead_param, "s a6", (intptr_t* slot, const int32_t* values), (slot, values)) \
    X(int32_t, cpu_usb_get_printhead_param, "s r6", (intptr_t* slot, int32_t* values), (slot, values)) \
    X(int32_t, cpu_usb_get_printhead_tempreture, "s r6", (intptr_t* slot, int32_t* values), (slot, values)) \
    X(int32_t, cpu_usb_get_printhead_pressure, "s r6", (intptr_t* slot, int32_t* values), (slot, values)) \
    X(int32_t, cpu_usb_set_printhead_param_12, "s a12", (intptr_t* slot, const int32_t* values), (slot, values)) \
    X(int32_t, cpu_usb_get_printhead_param_12, "s r12", (intptr_t* slot, int32_t* values), (slot, values)) \
    X(int32_t, cpu_usb_get_printhead_tempreture_12, "s r12", (intptr_t* slot, int32_t* values), (slot, values)) \
    X(int32_t, cpu_usb_get_printhead_pressure_12, "s r12", (intptr_t* slot, int32_t* values), (slot, values)) \
    X(int32_t, cpu_usb_set_printhead_param_24, "s a24", (intptr_t* slot, const int32_t* values), (slot, values)) \
    X(int32_t, cpu_usb_get_printhead_param_24, "s r24", (intptr_t* slot, int32_t* values), (slot, values)) \
    X(int32_t, cpu_usb_get_printhead_tempreture_24, "s r24", (intptr_t* slot, int32_t* values), (slot, values)) \
    X(int32_t, cpu_usb_get_printhead_pressure_24, "s r24", (intptr_t* slot, int32_t* values), (slot, values)) \
    X(int32_t, cpu_usb_set_printhead_tempreture, "s a24", (intptr_t* slot, const int32_t* values), (slot, values)) \
    NOTHING(cpu_usb_get_printhead_param_48) \
    NOTHING(cpu_usb_get_printhead_pressure_48) \
    NOTHING(cpu_usb_get_printhead_tempreture_48) \
    NOTHING(cpu_usb_set_printhead_param_48) \
    NOTHING(cpu_usb_set_printhead_tempreture_48)

// Exports of machine settings (settings.cpp).
#define BOARDLINK_SETTINGS_EXPORTS(X, NOTHING) \
    X(int32_t, cpu_usb_set_low_bits, "s i", (intptr_t* slot, int32_t bit), (slot, bit)) \
    X(int32_t, cpu_usb_get_freq_num, "s i", (intptr_t* slot, int32_t value), (slot, value)) \
    X(int32_t, cpu_usb_set_flash_freq, "s i", (intptr_t* slot, int32_t freq), (slot, freq)) \
    X(int32_t, cpu_usb_set_speed_control, "s i", (intptr_t* slot, int32_t flag), (slot, flag)) \
    X(int32_t, cpu_usb_set_time_speed, "s i", (intptr_t* slot, int32_t divisor), (slot, divisor)) \
    X(int32_t, cpu_usb_set_light_num, "s i", (intptr_t* slot, int32_t count), (slot, count)) \
    X(int32_t, cpu_usb_set_light_distance, "s i", (intptr_t* slot, int32_t distance), (slot, distance)) \
    X(int32_t, cpu_usb_set_UV1_distance, "s i i", (intptr_t* slot, int32_t first, int32_t second), (slot, first, second)) \
    X(int32_t, cpu_usb_set_UV2_distance, "s i i", (intptr_t* slot, int32_t first, int32_t second), (slot, first, second)) \
    X(int32_t, cpu_usb_set_928_print_dpi, "s i", (intptr_t* slot, int32_t dpi), (slot, dpi)) \
    X(int32_t, cpu_usb_set_928_print_mode, "s i", (intptr_t* slot, int32_t mode), (slot, mode)) \
    X(int32_t, cpu_usb_set_928_machine_type, "s i", (intptr_t* slot, int32_t type), (slot, type)) \
    NOTHING(cpu_usb_get_low_bits) \
    NOTHING(cpu_usb_set_uv_1_distance) \
    NOTHING(cpu_usb_set_uv_2_distance) \
    NOTHING(cpu_usb_set_uv_command)

// Exports of maintenance and peripherals (maintenance.cpp).
#define BOARDLINK_MAINTENANCE_EXPORTS(X, NOTHING) \
    X(int32_t, cpu_usb_set_pump1, "s i", (intptr_t* slot, int32_t on), (slot, on)) \
    X(int32_t, cpu_usb_set_pump2, "s i", (intptr_t* slot, int32_t on), (slot, on)) \
    X(int32_t, cpu_usb_set_pump3, "s i", (intptr_t* slot, int32_t on), (slot, on)) \
    X(int32_t, cpu_usb_set_cut_down, "s i", (intptr_t* slot, int32_t value), (slot, value)) \
    X(int32_t, cpu_usb_get_ink_state, "s o", (intptr_t* slot, int32_t* state), (slot, state)) \
    X(int32_t, cpu_usb_reset_ink_state, "s", (intptr_t* slot), (slot)) \
    X(int32_t, cpu_usb_hj_set_printer_clean, "s i", (intptr_t* slot, int32_t value), (slot, value)) \
    X(int32_t, cpu_usb_hj_set_printer_off, "s i", (intptr_t* slot, int32_t value), (slot, value)) \
    X(int32_t, cpu_usb_hj_get_printer_clean_busy, "s b", (intptr_t* slot, uint8_t* busy), (slot, busy)) \
    X(int32_t, cpu_usb_set_cizhuangji_clean, "s i", (intptr_t* slot, int32_t on), (slot, on)) \
    X(int32_t, cpu_usb_get_cizhuangji_clean_busy, "s", (intptr_t* slot), (slot)) \
    X(int32_t, cpu_usb_set_uv_lamp_high_Left, "s i", (intptr_t* slot, int32_t level), (slot, level)) \
    X(int32_t, cpu_usb_set_uv_lamp_high_right, "s i", (intptr_t* slot, int32_t level), (slot, level)) \
    NOTHING(cpu_usb_get_cizhuangji_will_print) \
    NOTHING(cpu_usb_set_cizhuangji_online) \
    NOTHING(cpu_usb_set_cizhuangji_print_flag)

// Exports of board status and identity (status.cpp).
#define BOARDLINK_STATUS_EXPORTS(X, NOTHING) \
    X(int32_t, cpu_usb_get_machine_mode, "s b", (intptr_t* slot, uint8_t* mode), (slot, mode)) \
    X(int32_t, cpu_usb_get_language_mode, "s b", (intptr_t* slot, uint8_t* language), (slot, language)) \
    X(int32_t, cpu_usb_get_board_machine_length, "s b", (intptr_t* slot, uint8_t* length), (slot, length)) \
    X(int32_t, cpu_usb_get_board_picbegin_picend_change, "s b", (intptr_t* slot, uint8_t* flag), (slot, flag)) \
    X(int32_t, cpu_usb_get_board_machine_version, "s b", (intptr_t* slot, uint8_t* version), (slot, version)) \
    X(int32_t, cpu_usb_adjust_device_in, "s", (intptr_t* slot), (slot)) \
    X(int32_t, cpu_usb_get_key_state, "s b", (intptr_t* slot, uint8_t* state), (slot, state)) \
    X(int32_t, cpu_usb_set_reset_key_state, "s", (intptr_t* slot), (slot)) \
    X(int32_t, cpu_usb_set_printer_state, "s i", (intptr_t* slot, int32_t state), (slot, state)) \
    X(int32_t, cpu_usb_get_printer_ready, "s b", (intptr_t* slot, uint8_t* ready), (slot, ready))

// The extensions: what the library tells a host about itself (extensions.cpp).
#define BOARDLINK_EXTENSION_EXPORTS(X, NOTHING) \
    X(int32_t, boardlink_version, "", (void), ()) \
    X(int32_t, boardlink_is_simulator, "", (void), ()) \
    X(int32_t, boardlink_last_failure, "o", (uint32_t* system_error), (system_error))

// Every export, in the order of the header.
#define BOARDLINK_EXPORT_LIST(X, NOTHING) \
    BOARDLINK_LINK_EXPORTS(X, NOTHING) \
    BOARDLINK_IMAGE_EXPORTS(X, NOTHING) \
    BOARDLINK_MOTION_EXPORTS(X, NOTHING) \
    BOARDLINK_PRINTHEAD_EXPORTS(X, NOTHING) \
    BOARDLINK_SETTINGS_EXPORTS(X, NOTHING) \
    BOARDLINK_MAINTENANCE_EXPORTS(X, NOTHING) \
    BOARDLINK_STATUS_EXPORTS(X, NOTHING) \
    BOARDLINK_EXTENSION_EXPORTS(X, NOTHING)
