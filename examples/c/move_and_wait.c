/* move_and_wait: a horizontal move, waited for with a time limit and a poll interval, then the
 * step count.
 *
 * The board runs the move; the host learns that it ended by polling the motion status. The wait
 * of boardlink_checked.h polls cpu_usb_adjust_motor_move and, when the limit comes first, stops
 * both motors (cpu_usb_motor_stop) rather than leave one running. */
#include "example_shim.h"

#include "boardlink_checked.h"
#include "examples.h"

#define MOVE_STEPS 6000u
#define MOVE_SPEED 200      /* the speed byte, 0..255; its unit is the board's */
#define TIME_LIMIT_MS 10000u
#define POLL_MS 10u

int example_move_and_wait(void) {
    intptr_t slot = example_open("move_and_wait");
    int32_t steps = 0;
    int result;
    if (slot == 0) return 1;

    if (cpu_usb_steps_reset(&slot) == 0) {
        example_report_failure("move_and_wait", "cpu_usb_steps_reset");
        return 1;
    }
    result = boardlink_checked_motor_move(&slot, BOARDLINK_MOVE_HORIZONTAL, MOVE_SPEED, MOVE_STEPS,
                                          BOARDLINK_DIRECTION_FORWARD);
    if (result != BOARDLINK_CHECKED_DONE) {
        if (result == BOARDLINK_CHECKED_FAILED) example_report_failure("move_and_wait", "cpu_usb_motor_move");
        close_usb_board(&slot);
        return 1;
    }
    printf("move_and_wait: moving %u steps forward at speed %d\n", MOVE_STEPS, MOVE_SPEED);

    result = boardlink_checked_wait_move(&slot, TIME_LIMIT_MS, POLL_MS, NULL);
    switch (result) {
    case BOARDLINK_CHECKED_DONE:
        printf("move_and_wait: the move ended\n");
        break;
    case BOARDLINK_CHECKED_TIMED_OUT:
        printf("move_and_wait: still moving after %u ms: both motors were stopped\n", TIME_LIMIT_MS);
        close_usb_board(&slot);
        return 1;
    default:
        example_report_failure("move_and_wait", "the wait (a poll or the stop)");
        return 1;
    }

    if (cpu_usb_get_steps_count(&slot, &steps) == 0) {
        example_report_failure("move_and_wait", "cpu_usb_get_steps_count");
        return 1;
    }
    printf("move_and_wait: the step counter reads %ld\n", (long)steps);
    close_usb_board(&slot);
    return 0;
}

#if !defined(BOARDLINK_EXAMPLES_TOGETHER)
int main(void) { return example_move_and_wait(); }
#endif
