// A host program for the capture tests: it loads the simulator library as a monitor program loads
// the board's (BOARDLINK_TRACE and BOARDLINK_SIM_SETTINGS come from its environment) and runs a
// session that makes every kind of transfer the register table knows: moves and motor bits,
// choices, flags, fields, numbers, digit-triple blocks, the image length block, test registers
// and address parameters, DMA and the buffer address, and a request that fails.
// Prints "ok <exports called>" when every export gave what it should.
#include <cstdio>
#include <cstdint>

#include "boardlink.h"

namespace {

int calls = 0;
bool ok = true;

void expect(bool good, const char* what) {
    ++calls;
    if (good) return;
    ok = false;
    std::fprintf(stderr, "session_host: %s failed\n", what);
}

}  // namespace

int main() {
    intptr_t slot = open_usb_board_seiko();
    expect(slot != 0, "open_usb_board_seiko");
    if (slot == 0) return 1;

    uint8_t byte = 0;
    int32_t number = 0;
    expect(cpu_usb_get_machine_mode(&slot, &byte) == 1, "cpu_usb_get_machine_mode");
    expect(cpu_usb_get_printer_ready(&slot, &byte) == 1, "cpu_usb_get_printer_ready");
    expect(cpu_usb_get_key_state(&slot, &byte) == 1, "cpu_usb_get_key_state");
    expect(cpu_usb_set_reset_key_state(&slot) == 1, "cpu_usb_set_reset_key_state");
    expect(cpu_usb_write_register(&slot, 0x81, 300) == 1, "cpu_usb_write_register");

    // Printhead blocks of digit triples.
    const int32_t parameters[6] = {300, 301, 302, 303, 304, 305};
    int32_t temperatures[24] = {};
    int32_t setpoints[24];
    for (int i = 0; i < 24; ++i) setpoints[i] = 40 + i;
    expect(cpu_usb_set_printhead_param(&slot, parameters) == 1, "cpu_usb_set_printhead_param");
    expect(cpu_usb_set_printhead_tempreture(&slot, setpoints) == 1, "cpu_usb_set_printhead_tempreture");
    expect(cpu_usb_get_printhead_tempreture_24(&slot, temperatures) == 1, "cpu_usb_get_printhead_tempreture_24");

    // Motion: a horizontal move waited to its end, a vertical one stopped, the counters.
    expect(cpu_usb_set_step_to_mulse(&slot, 4.0f) == 1, "cpu_usb_set_step_to_mulse");
    expect(cpu_usb_steps_reset(&slot) == 1, "cpu_usb_steps_reset");
    expect(cpu_usb_motor_move(&slot, 1, 255, 2540, 0) == 1, "cpu_usb_motor_move");
    for (int i = 0; i < 1000 && cpu_usb_adjust_motor_move(&slot) == 1; ++i) {
    }
    expect(cpu_usb_get_steps_count(&slot, &number) == 1, "cpu_usb_get_steps_count");
    expect(cpu_usb_motor_move(&slot, 0, 60, 100000, 1) == 1, "cpu_usb_motor_move");
    expect(cpu_usb_speed_down_stop(&slot) == 1, "cpu_usb_speed_down_stop");
    expect(cpu_usb_motor_stop(&slot) == 1, "cpu_usb_motor_stop");
    expect(cpu_usb_set_origin_use(&slot, 1) == 1, "cpu_usb_set_origin_use");
    expect(cpu_usb_get_paper_singal(&slot, &number) == 1, "cpu_usb_get_paper_singal");

    // The image data path.
    expect(cpu_usb_set_pic_length(&slot, 1000) == 1, "cpu_usb_set_pic_length");
    expect(cpu_usb_set_pic_length(&slot, 20000) == 1, "cpu_usb_set_pic_length");  // x4 and x5 wrap
    expect(cpu_usb_set_pic_begin(&slot, -20) == 1, "cpu_usb_set_pic_begin");
    expect(cpu_usb_reset_fifo(&slot) == 1, "cpu_usb_reset_fifo");
    expect(cpu_usb_get_fifo_prepare(&slot) == 1, "cpu_usb_get_fifo_prepare");
    expect(cpu_usb_get_buf_to_board(&slot) != 0, "cpu_usb_get_buf_to_board");
    expect(cpu_usb_board_dma_begin(&slot) == 1, "cpu_usb_board_dma_begin");
    expect(cpu_usb_board_dma_end(&slot) == 1, "cpu_usb_board_dma_end");
    expect(cpu_usb_get_page_num(&slot, &number) == 1, "cpu_usb_get_page_num");

    // Machine settings and maintenance.
    expect(cpu_usb_set_time_speed(&slot, 406) == 1, "cpu_usb_set_time_speed");
    expect(cpu_usb_set_speed_control(&slot, 0) == 1, "cpu_usb_set_speed_control");
    expect(cpu_usb_set_light_distance(&slot, 0x1234) == 1, "cpu_usb_set_light_distance");
    expect(cpu_usb_set_UV1_distance(&slot, 100, -100) == 1, "cpu_usb_set_UV1_distance");
    expect(cpu_usb_set_uv_lamp_high_Left(&slot, 2) == 1, "cpu_usb_set_uv_lamp_high_Left");
    expect(cpu_usb_set_uv_lamp_high_right(&slot, 3) == 1, "cpu_usb_set_uv_lamp_high_right");
    expect(cpu_usb_set_pump3(&slot, 1) == 1, "cpu_usb_set_pump3");
    expect(cpu_usb_get_ink_state(&slot, &number) == 1, "cpu_usb_get_ink_state");
    expect(cpu_usb_hj_set_printer_clean(&slot, 1) == 1, "cpu_usb_hj_set_printer_clean");
    expect(cpu_usb_hj_get_printer_clean_busy(&slot, &byte) == 1, "cpu_usb_hj_get_printer_clean_busy");

    // Test registers and address parameters, raw.
    const uint8_t test_bytes[4] = {0x01, 0x02, 0x03, 0x04};
    uint8_t answer[4] = {};
    const uint8_t param_bytes[2] = {0x01, 0xFF};
    expect(cpu_usb_test_write_register(&slot, 0x105, 4, test_bytes) == 1, "cpu_usb_test_write_register");
    expect(cpu_usb_test_read_register(&slot, 0x105, 4, answer) == 1 && answer[3] == 0x04, "cpu_usb_test_read_register");
    expect(cpu_usb_set_address_param(&slot, 7, 2, param_bytes) == 1, "cpu_usb_set_address_param");
    expect(cpu_usb_get_address_param(&slot, 7, 2, answer) == 1 && answer[1] == 0xFF, "cpu_usb_get_address_param");

    // A request the driver refuses (no buffer for its 4 bytes): the library closes the board.
    expect(cpu_usb_test_write_register(&slot, 0x105, 4, nullptr) == 0 && slot == 0, "a refused request");
    slot = open_usb_board_seiko();
    expect(slot != 0, "open_usb_board_seiko");
    expect(close_usb_board(&slot) == 1, "close_usb_board");

    std::printf("%s %d\n", ok ? "ok" : "failed", calls);
    return ok ? 0 : 1;
}
