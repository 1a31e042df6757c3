/* recover: a failure closes the slot; ask why, open the board again and go on.
 *
 * When a request fails, the export closes the board, stores 0 in the slot and returns 0, and every
 * later export on that slot returns 0 at once, sending nothing. boardlink_last_failure(), asked
 * right after the 0 on the same thread, tells why. The host then opens the board again and stores
 * the new handle in its slot. (The three motion settings are process-wide: they survive this.) */
#include "example_shim.h"

#include "boardlink_checked.h"
#include "examples.h"

/* Reads the machine mode byte: 1 when it came, 0 after saying why not. */
static int read_machine_mode(intptr_t *slot) {
    uint8_t mode = 0;
    if (cpu_usb_get_machine_mode(slot, &mode) == 0) {
        example_report_failure("recover", "cpu_usb_get_machine_mode");
        return 0;
    }
    printf("recover: the machine mode byte is 0x%02X\n", (unsigned)mode);
    return 1;
}

int example_recover(void) {
    unsigned char buffer[16];
    intptr_t slot = example_open("recover");
    int32_t reason;
    if (slot == 0) return 1;
    if (!read_machine_mode(&slot)) return 1;

    /* A length of -1 cannot travel: the checked call refuses it and sends nothing... */
    if (boardlink_checked_test_read_register(&slot, 0x05, -1, buffer) == BOARDLINK_CHECKED_OUT_OF_RANGE)
        printf("recover: boardlink_checked_test_read_register refused the length -1; nothing was sent\n");
    /* ...the export itself sends it, the driver refuses the request, and the board is closed. */
    if (cpu_usb_test_read_register(&slot, 0x05, -1, buffer) != 0) {
        printf("recover: the driver took a read of length -1\n");
        return 1;
    }
    reason = example_report_failure("recover", "cpu_usb_test_read_register(length -1)");
    printf("recover: the slot now holds %ld\n", (long)slot);
    if (reason != BOARDLINK_FAILURE_DRIVER_REFUSED || slot != 0) return 1;

    /* Every export on the closed slot returns 0 at once and sends nothing. */
    if (read_machine_mode(&slot)) return 1;

    /* Open again, store the new handle in the slot, go on. */
    slot = open_usb_board_seiko();
    if (slot == 0) {
        example_report_failure("recover", "open_usb_board_seiko");
        return 1;
    }
    printf("recover: opened again\n");
    if (!read_machine_mode(&slot)) return 1;

    /* A slot the host closed itself reads the same way: SLOT_CLOSED, then open again. */
    close_usb_board(&slot);
    if (read_machine_mode(&slot) || boardlink_last_failure(NULL) != BOARDLINK_FAILURE_SLOT_CLOSED) return 1;
    slot = open_usb_board_seiko();
    if (slot == 0 || !read_machine_mode(&slot)) return 1;
    close_usb_board(&slot);
    return 0;
}

#if !defined(BOARDLINK_EXAMPLES_TOGETHER)
int main(void) { return example_recover(); }
#endif
