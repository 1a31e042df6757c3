// No export allocates on the heap: every export is called, on an open and on a closed slot,
// while operator new counts.
#include <gtest/gtest.h>

#include <cmath>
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
    const std::size_t before = alloc_counter::count();
    auto allocated = std::make_unique<int>(1);
    EXPECT_EQ(alloc_counter::count() - before, 1u);
}

}  // namespace
