// No export allocates on the heap: every export is called, on an open and on a closed slot, while
// operator new and the C library's allocator count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "alloc_counter.h"
#include "boardlink.h"

namespace {

void call_every_export(intptr_t* slot) {
    uint8_t byte = 0;
    int32_t value = 0;
    unsigned char buffer[64] = {};
    cpu_usb_get_port_version();
    open_usb_board();
    cpu_usb_reset(slot);
    cpu_usb_read_register(slot, 1, &byte);
    cpu_usb_write_register(slot, 1, 1);
    cpu_usb_test_read_register(slot, 1, 8, buffer);
    cpu_usb_test_write_register(slot, 1, 8, buffer);
    cpu_usb_set_address_param(slot, 1, 8, buffer);
    cpu_usb_get_address_param(slot, 1, 8, buffer);

    cpu_usb_reset_fifo(slot);
    cpu_usb_set_pic_begin(slot, 1);
    cpu_usb_set_pic_end(slot, 1);
    cpu_usb_set_pic_begin_seiko(slot, 1);
    cpu_usb_set_pic_end_seiko(slot, 1);
    cpu_usb_set_pic_length(slot, 1000);
    cpu_usb_set_blank_on(slot, 1);
    cpu_usb_get_fifo_prepare(slot);
    cpu_usb_board_dma_begin(slot);
    cpu_usb_copy_buf_to_board(slot, buffer, sizeof buffer);
    cpu_usb_get_buf_to_board(slot);
    cpu_usb_board_dma_end(slot);
    cpu_usb_get_page_num(slot, &value);
    cpu_usb_get_print_num(slot, &value);
    cpu_usb_set_print_begin(slot);

    cpu_usb_set_step_to_mulse(slot, NAN);
    cpu_usb_motor_move(slot, 1, 100, 3000, 1);
    cpu_usb_set_step_to_mulse(slot, 4.0f);
    cpu_usb_motor_move(slot, 1, 100, 10000, 0);
    cpu_usb_motor_move(slot, 0, 100, 3000, 1);
    cpu_usb_motor_move(slot, 2, 100, 3000, 1);
    cpu_usb_motor_stop(slot);
    cpu_usb_speed_down_stop(slot);
    cpu_usb_mulse_reset(slot);
    cpu_usb_steps_reset(slot);
    cpu_usb_get_mulse_count(slot, &value);
    cpu_usb_get_steps_count(slot, &value);
    cpu_usb_get_vert_send_mulse(slot, &value);
    cpu_usb_get_zmotor_send_mulse(slot, &value);
    cpu_usb_adjust_motor_move(slot);
    cpu_usb_adjust_x_motor_move(slot);
    cpu_usb_adjust_y_motor_move(slot);
    cpu_usb_adjust_speed_down_motor_move(slot);
    cpu_usb_get_right_singal(slot, &value);
    cpu_usb_get_left_singal(slot, &value);
    cpu_usb_adjust_paper_down(slot, &value);
    cpu_usb_get_singal_read_steps(slot);
    cpu_usb_get_paper_singal(slot, &value);
    cpu_usb_set_origin_use(slot, 1);
    cpu_usb_set_horz_speedup_steps(slot, 23);
    cpu_usb_set_vert_speedup_steps(slot, 60);
    cpu_usb_y_motor_mulse_reset(slot);
    cpu_usb_z_motor_mulse_reset(slot);
    cpu_usb_set_singal_use(slot);

    int32_t values[24] = {1, 2, 3};
    cpu_usb_set_printhead_param(slot, values);
    cpu_usb_get_printhead_param(slot, values);
    cpu_usb_get_printhead_tempreture(slot, values);
    cpu_usb_get_printhead_pressure(slot, values);
    cpu_usb_set_printhead_param_12(slot, values);
    cpu_usb_get_printhead_param_12(slot, values);
    cpu_usb_get_printhead_tempreture_12(slot, values);
    cpu_usb_get_printhead_pressure_12(slot, values);
    cpu_usb_set_printhead_param_24(slot, values);
    cpu_usb_get_printhead_param_24(slot, values);
    cpu_usb_get_printhead_tempreture_24(slot, values);
    cpu_usb_get_printhead_pressure_24(slot, values);
    cpu_usb_set_printhead_tempreture(slot, values);
    cpu_usb_get_printhead_param_48(slot, values);
    cpu_usb_get_printhead_pressure_48(slot, values);
    cpu_usb_get_printhead_tempreture_48(slot, values);
    cpu_usb_set_printhead_param_48(slot, values);
    cpu_usb_set_printhead_tempreture_48(slot, values);

    cpu_usb_set_low_bits(slot, 3);
    cpu_usb_get_freq_num(slot, 1);
    cpu_usb_set_flash_freq(slot, 260);
    cpu_usb_set_speed_control(slot, 0);
    cpu_usb_set_time_speed(slot, 3);
    cpu_usb_set_time_speed(slot, 0);
    cpu_usb_set_light_num(slot, 300);
    cpu_usb_set_light_distance(slot, 70000);
    cpu_usb_set_UV1_distance(slot, 1, 2);
    cpu_usb_set_UV2_distance(slot, 3, 4);
    cpu_usb_set_928_print_dpi(slot, 1);
    cpu_usb_set_928_print_mode(slot, 1);
    cpu_usb_set_928_machine_type(slot, 1);
    cpu_usb_get_low_bits(slot);
    cpu_usb_set_uv_1_distance(slot);
    cpu_usb_set_uv_2_distance(slot);
    cpu_usb_set_uv_command(slot);

    cpu_usb_set_pump1(slot, 1);
    cpu_usb_set_pump2(slot, 1);
    cpu_usb_set_pump3(slot, 1);
    cpu_usb_set_cut_down(slot, 0);
    cpu_usb_get_ink_state(slot, &value);
    cpu_usb_reset_ink_state(slot);
    cpu_usb_hj_set_printer_clean(slot, 1);
    cpu_usb_hj_set_printer_off(slot, 1);
    cpu_usb_hj_get_printer_clean_busy(slot, &byte);
    cpu_usb_set_cizhuangji_clean(slot, 1);
    cpu_usb_get_cizhuangji_clean_busy(slot);
    cpu_usb_set_uv_lamp_high_Left(slot, 2);
    cpu_usb_set_uv_lamp_high_right(slot, 3);
    cpu_usb_get_cizhuangji_will_print(slot);
    cpu_usb_set_cizhuangji_online(slot);
    cpu_usb_set_cizhuangji_print_flag(slot);

    cpu_usb_get_machine_mode(slot, &byte);
    cpu_usb_get_language_mode(slot, &byte);
    cpu_usb_get_board_machine_length(slot, &byte);
    cpu_usb_get_board_picbegin_picend_change(slot, &byte);
    cpu_usb_get_board_machine_version(slot, &byte);
    cpu_usb_adjust_device_in(slot);
    cpu_usb_get_key_state(slot, &byte);
    cpu_usb_set_reset_key_state(slot);
    cpu_usb_set_printer_state(slot, 0x1FF);
    cpu_usb_get_printer_ready(slot, &byte);

    uint32_t system_error = 0;
    boardlink_version();
    boardlink_is_simulator();
    boardlink_last_failure(&system_error);
}

TEST(HeapTest, NoExportAllocates) {
    intptr_t slot = 0;
    const std::size_t before = alloc_counter::count();
    slot = open_usb_board_seiko();
    call_every_export(&slot);
    close_usb_board(&slot);
    call_every_export(&slot);
    EXPECT_EQ(alloc_counter::count() - before, 0u);
}

TEST(HeapTest, TheCounterSeesAllocations) {
    std::size_t before = alloc_counter::count();
    auto allocated = std::make_unique<int>(1);
    EXPECT_EQ(alloc_counter::count() - before, 1u);
    // The C library's allocator too; volatile keeps the compiler from leaving the calls out.
    void* volatile block = nullptr;
    before = alloc_counter::count();
    block = std::malloc(16);
    block = std::realloc(block, 32);
    std::free(block);
    block = std::calloc(4, 4);
    std::free(block);
    EXPECT_EQ(alloc_counter::count() - before, 3u);
}

}  // namespace
