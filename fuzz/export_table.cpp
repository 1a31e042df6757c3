// Every export of the library, one row each: its name, the rule it is held to, and how it is
// called with arguments decoded from the fuzz input.
#include "boardlink.h"
#include "call_args.h"

namespace boardfuzz {

// A row for an export whose first argument is the slot address.
#define BOARD_ROW(holds, name, ...)                                                              \
    {                                                                                            \
        #name, rule::holds, [](intptr_t* s, [[maybe_unused]] call_args& a) -> int64_t {          \
            return name(s __VA_OPT__(, ) __VA_ARGS__);                                            \
        }                                                                                        \
    }

const export_row kExports[] = {
    // Device link, raw registers, port version.
    {"open_usb_board_seiko", rule::opens,
     [](intptr_t* s, call_args&) -> int64_t {
         const intptr_t handle = open_usb_board_seiko();
         if (s != nullptr) *s = handle;
         return handle;
     }},
    {"open_usb_board", rule::sends_nothing, [](intptr_t*, call_args&) -> int64_t { return open_usb_board(); }},
    {"cpu_usb_get_port_version", rule::sends_nothing,
     [](intptr_t*, call_args&) -> int64_t { return cpu_usb_get_port_version(); }},
    BOARD_ROW(closes, close_usb_board),
    BOARD_ROW(does_nothing, cpu_usb_reset, a.i(0), a.f(), a.values(2)),
    BOARD_ROW(convention, cpu_usb_read_register, a.i(0), a.byte()),
    BOARD_ROW(convention, cpu_usb_write_register, a.i(0), a.i(1)),
    BOARD_ROW(convention, cpu_usb_test_read_register, a.i(0), a.i(2), a.buffer(a.i(2))),
    BOARD_ROW(convention, cpu_usb_test_write_register, a.i(0), a.i(2), a.buffer(a.i(2))),
    BOARD_ROW(convention, cpu_usb_set_address_param, a.i(0), a.i(2), a.buffer(a.i(2))),
    BOARD_ROW(convention, cpu_usb_get_address_param, a.i(0), a.i(2), a.buffer(a.i(2))),

    // Image data path. The FIFO wait retries failed reads and the DMA and buffer exports never
    // close the board, so those hold to their own rules (checked by the tests); the closed-slot and
    // lock rules still hold for them. A copy stays within what the shared buffer holds.
    BOARD_ROW(convention, cpu_usb_reset_fifo),
    BOARD_ROW(convention, cpu_usb_set_pic_begin, a.i(0)),
    BOARD_ROW(convention, cpu_usb_set_pic_end, a.i(0)),
    BOARD_ROW(convention, cpu_usb_set_pic_begin_seiko, a.i(0)),
    BOARD_ROW(convention, cpu_usb_set_pic_end_seiko, a.i(0)),
    BOARD_ROW(convention, cpu_usb_set_pic_length, a.i(0)),
    BOARD_ROW(convention, cpu_usb_set_blank_on, a.i(0)),
    BOARD_ROW(own, cpu_usb_get_fifo_prepare),
    BOARD_ROW(own, cpu_usb_board_dma_begin),
    BOARD_ROW(own, cpu_usb_board_dma_end),
    {"cpu_usb_copy_buf_to_board", rule::own,
     [](intptr_t* s, call_args& a) -> int64_t {
         const int32_t length = a.i(2) > 0 ? (a.i(2) & 0xFFFF) : a.i(2);
         return cpu_usb_copy_buf_to_board(s, a.buffer(length), length);
     }},
    BOARD_ROW(own, cpu_usb_get_buf_to_board),
    BOARD_ROW(convention, cpu_usb_get_page_num, a.word()),
    BOARD_ROW(convention, cpu_usb_get_print_num, a.word()),
    BOARD_ROW(does_nothing, cpu_usb_set_print_begin, a.i(0)),

    // Motion control and media sensors. A move of a type other than 0, 1 and 2 does nothing even
    // on a closed slot, so moves hold to their own rules.
    BOARD_ROW(own, cpu_usb_motor_move, a.i(0), a.i(1), a.u(), a.i(2)),
    BOARD_ROW(convention, cpu_usb_motor_stop),
    BOARD_ROW(convention, cpu_usb_speed_down_stop),
    BOARD_ROW(convention, cpu_usb_mulse_reset),
    BOARD_ROW(convention, cpu_usb_steps_reset),
    BOARD_ROW(convention, cpu_usb_get_mulse_count, a.word()),
    BOARD_ROW(convention, cpu_usb_get_steps_count, a.word()),
    BOARD_ROW(convention, cpu_usb_get_vert_send_mulse, a.word()),
    BOARD_ROW(convention, cpu_usb_get_zmotor_send_mulse, a.word()),
    BOARD_ROW(value_result, cpu_usb_adjust_motor_move),
    BOARD_ROW(value_result, cpu_usb_adjust_x_motor_move),
    BOARD_ROW(value_result, cpu_usb_adjust_y_motor_move),
    BOARD_ROW(value_result, cpu_usb_adjust_speed_down_motor_move),
    BOARD_ROW(value_result, cpu_usb_get_right_singal, a.word()),
    BOARD_ROW(value_result, cpu_usb_get_left_singal, a.word()),
    BOARD_ROW(convention, cpu_usb_adjust_paper_down, a.word()),
    BOARD_ROW(value_result, cpu_usb_get_singal_read_steps),
    BOARD_ROW(sends_nothing, cpu_usb_get_paper_singal, a.word()),
    BOARD_ROW(convention, cpu_usb_set_origin_use, a.i(0)),
    BOARD_ROW(sends_nothing, cpu_usb_set_step_to_mulse, a.f()),
    BOARD_ROW(sends_nothing, cpu_usb_set_horz_speedup_steps, a.i(0)),
    BOARD_ROW(sends_nothing, cpu_usb_set_vert_speedup_steps, a.i(0)),
    BOARD_ROW(does_nothing, cpu_usb_y_motor_mulse_reset),
    BOARD_ROW(does_nothing, cpu_usb_z_motor_mulse_reset, a.i(0)),
    BOARD_ROW(does_nothing, cpu_usb_set_singal_use, a.i(0), a.i(1)),

    // Printhead parameter blocks.
    BOARD_ROW(convention, cpu_usb_set_printhead_param, a.values(6)),
    BOARD_ROW(convention, cpu_usb_get_printhead_param, a.values(6)),
    BOARD_ROW(convention, cpu_usb_get_printhead_tempreture, a.values(6)),
    BOARD_ROW(convention, cpu_usb_get_printhead_pressure, a.values(6)),
    BOARD_ROW(convention, cpu_usb_set_printhead_param_12, a.values(12)),
    BOARD_ROW(convention, cpu_usb_get_printhead_param_12, a.values(12)),
    BOARD_ROW(convention, cpu_usb_get_printhead_tempreture_12, a.values(12)),
    BOARD_ROW(convention, cpu_usb_get_printhead_pressure_12, a.values(12)),
    BOARD_ROW(convention, cpu_usb_set_printhead_param_24, a.values(24)),
    BOARD_ROW(convention, cpu_usb_get_printhead_param_24, a.values(24)),
    BOARD_ROW(convention, cpu_usb_get_printhead_tempreture_24, a.values(24)),
    BOARD_ROW(convention, cpu_usb_get_printhead_pressure_24, a.values(24)),
    BOARD_ROW(convention, cpu_usb_set_printhead_tempreture, a.values(24)),
    BOARD_ROW(does_nothing, cpu_usb_get_printhead_param_48, a.values(1)),
    BOARD_ROW(does_nothing, cpu_usb_get_printhead_pressure_48),
    BOARD_ROW(does_nothing, cpu_usb_get_printhead_tempreture_48, a.i(0), a.i(1)),
    BOARD_ROW(does_nothing, cpu_usb_set_printhead_param_48, a.values(48)),
    BOARD_ROW(does_nothing, cpu_usb_set_printhead_tempreture_48, a.f()),

    // Machine settings.
    BOARD_ROW(convention, cpu_usb_set_low_bits, a.i(0)),
    BOARD_ROW(convention, cpu_usb_get_freq_num, a.i(0)),
    BOARD_ROW(convention, cpu_usb_set_flash_freq, a.i(0)),
    BOARD_ROW(convention, cpu_usb_set_speed_control, a.i(0)),
    BOARD_ROW(value_result, cpu_usb_set_time_speed, a.i(0)),
    BOARD_ROW(convention, cpu_usb_set_light_num, a.i(0)),
    BOARD_ROW(convention, cpu_usb_set_light_distance, a.i(0)),
    BOARD_ROW(convention, cpu_usb_set_UV1_distance, a.i(0), a.i(1)),
    BOARD_ROW(convention, cpu_usb_set_UV2_distance, a.i(0), a.i(1)),
    BOARD_ROW(convention, cpu_usb_set_928_print_dpi, a.i(0)),
    BOARD_ROW(convention, cpu_usb_set_928_print_mode, a.i(0)),
    BOARD_ROW(convention, cpu_usb_set_928_machine_type, a.i(0)),
    BOARD_ROW(does_nothing, cpu_usb_get_low_bits, a.word()),
    BOARD_ROW(does_nothing, cpu_usb_set_uv_1_distance, a.i(0), a.i(1)),
    BOARD_ROW(does_nothing, cpu_usb_set_uv_2_distance, a.i(0), a.i(1)),
    BOARD_ROW(does_nothing, cpu_usb_set_uv_command, a.i(0)),

    // Maintenance and peripherals.
    BOARD_ROW(convention, cpu_usb_set_pump1, a.i(0)),
    BOARD_ROW(convention, cpu_usb_set_pump2, a.i(0)),
    BOARD_ROW(convention, cpu_usb_set_pump3, a.i(0)),
    BOARD_ROW(convention, cpu_usb_set_cut_down, a.i(0)),
    BOARD_ROW(convention, cpu_usb_get_ink_state, a.word()),
    BOARD_ROW(convention, cpu_usb_reset_ink_state),
    BOARD_ROW(convention, cpu_usb_hj_set_printer_clean, a.i(0)),
    BOARD_ROW(convention, cpu_usb_hj_set_printer_off, a.i(0)),
    BOARD_ROW(convention, cpu_usb_hj_get_printer_clean_busy, a.byte()),
    BOARD_ROW(convention, cpu_usb_set_cizhuangji_clean, a.i(0)),
    BOARD_ROW(value_result, cpu_usb_get_cizhuangji_clean_busy),
    BOARD_ROW(convention, cpu_usb_set_uv_lamp_high_Left, a.i(0)),
    BOARD_ROW(convention, cpu_usb_set_uv_lamp_high_right, a.i(0)),
    BOARD_ROW(does_nothing, cpu_usb_get_cizhuangji_will_print),
    BOARD_ROW(does_nothing, cpu_usb_set_cizhuangji_online, a.i(0)),
    BOARD_ROW(does_nothing, cpu_usb_set_cizhuangji_print_flag, a.i(0), a.f(), a.byte()),

    // Board status and identity.
    BOARD_ROW(convention, cpu_usb_get_machine_mode, a.byte()),
    BOARD_ROW(convention, cpu_usb_get_language_mode, a.byte()),
    BOARD_ROW(convention, cpu_usb_get_board_machine_length, a.byte()),
    BOARD_ROW(convention, cpu_usb_get_board_picbegin_picend_change, a.byte()),
    BOARD_ROW(convention, cpu_usb_get_board_machine_version, a.byte()),
    BOARD_ROW(convention, cpu_usb_adjust_device_in),
    BOARD_ROW(convention, cpu_usb_get_key_state, a.byte()),
    BOARD_ROW(convention, cpu_usb_set_reset_key_state),
    BOARD_ROW(convention, cpu_usb_set_printer_state, a.i(0)),
    BOARD_ROW(convention, cpu_usb_get_printer_ready, a.byte()),
};

const std::size_t kExportCount = sizeof kExports / sizeof kExports[0];

}  // namespace boardfuzz
