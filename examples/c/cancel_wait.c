/* cancel_wait: a FIFO wait on a board that never prepares, ended from another thread.
 *
 * cpu_usb_get_fifo_prepare waits until the board reports its FIFO prepared, at most
 * BOARDLINK_FIFO_WAIT_LIMIT_MS (20 s). Another thread ends the wait sooner by closing the slot
 * (close_usb_board): the wait then returns 0 and boardlink_last_failure() says
 * CLOSED_DURING_WAIT. A cancel that comes before the wait has begun (the host's threads run in
 * any order) closes the slot first: the wait then sends nothing and says SLOT_CLOSED. Either way
 * the wait was cancelled. The host joins that thread before it stores a new handle in the slot.
 *
 * Run it on a board whose FIFO does not prepare: with the simulator, BOARDLINK_SIM_SETTINGS naming
 * examples/c/never_prepares.ini. */
#include "example_shim.h"

#include "examples.h"

#define CANCEL_AFTER_MS 200u

#if !defined(BOARDLINK_EXAMPLES_NO_THREADS)
static void close_the_slot(void *context) {
    intptr_t *slot = (intptr_t *)context;
    example_sleep_ms(CANCEL_AFTER_MS);
    printf("cancel_wait: another thread closes the slot\n");
    fflush(stdout);
    close_usb_board(slot);
}
#endif

int example_cancel_wait(void) {
#if defined(BOARDLINK_EXAMPLES_NO_THREADS)
    printf("cancel_wait: skipped: built with BOARDLINK_EXAMPLES_NO_THREADS, and it needs a second thread\n");
    return 0;
#else
    example_thread canceller;
    int32_t prepared, reason;
    intptr_t slot = example_open("cancel_wait");
    if (slot == 0) return 1;

    if (cpu_usb_reset_fifo(&slot) == 0) {
        example_report_failure("cancel_wait", "cpu_usb_reset_fifo");
        return 1;
    }
    if (!example_thread_start(&canceller, close_the_slot, &slot)) {
        printf("cancel_wait: cannot start a thread\n");
        close_usb_board(&slot);
        return 1;
    }
    printf("cancel_wait: waiting for the FIFO\n");
    fflush(stdout);
    prepared = cpu_usb_get_fifo_prepare(&slot);
    reason = prepared == 0 ? example_report_failure("cancel_wait", "cpu_usb_get_fifo_prepare") : BOARDLINK_FAILURE_NONE;
    example_thread_join(&canceller);  /* before the slot is used again */
    if (prepared != 0) {
        printf("cancel_wait: the FIFO prepared before the cancel: run this on a board that never prepares\n");
        return 1;
    }
    if (reason == BOARDLINK_FAILURE_CLOSED_DURING_WAIT) printf("cancel_wait: the cancel ended the wait\n");
    if (reason == BOARDLINK_FAILURE_SLOT_CLOSED) printf("cancel_wait: the cancel came before the wait began\n");
    return reason == BOARDLINK_FAILURE_CLOSED_DURING_WAIT || reason == BOARDLINK_FAILURE_SLOT_CLOSED ? 0 : 1;
#endif
}

#if !defined(BOARDLINK_EXAMPLES_TOGETHER)
int main(void) { return example_cancel_wait(); }
#endif
