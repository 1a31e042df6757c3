/* A host program's first use of boardlink: it includes boardlink.h, opens the board, says which
 * library it loaded and closes the board. It ends with one summary line, which the package tests
 * judge the run by ("boardlink_consumer: passed"; under the 32-bit emulation Wine's exit status
 * is no verdict). Built with BOARDLINK_CONSUMER_WITH_EXAMPLES, it then runs the C examples. */
#include <stdint.h>
#include <stdio.h>

#include "boardlink.h"

#ifdef BOARDLINK_CONSUMER_WITH_EXAMPLES
/* all_examples.c's main, under this name in this program. */
int boardlink_consumer_all_examples(void);
#endif

static int consumer_check(void)
{
    int32_t version = boardlink_version();
    intptr_t slot;
    uint32_t system_error = 0;

    printf("boardlink_consumer: built with boardlink.h %s; loaded boardlink %d.%d.%d, %s\n",
           BOARDLINK_VERSION_STRING, (int)((version >> 16) & 0xFF), (int)((version >> 8) & 0xFF),
           (int)(version & 0xFF), boardlink_is_simulator() ? "the simulator" : "the board's library");
    if (version != BOARDLINK_VERSION) {
        printf("boardlink_consumer: the library's version is not the header's\n");
        return 1;
    }
    slot = open_usb_board_seiko();
    if (slot == 0) {
        int32_t reason = boardlink_last_failure(&system_error);
        printf("boardlink_consumer: no board: failure %d, system error %lu\n", (int)reason,
               (unsigned long)system_error);
        return 1;
    }
    printf("boardlink_consumer: opened the board; port version %ld\n", (long)cpu_usb_get_port_version());
    if (close_usb_board(&slot) == 0 || slot != 0) {
        printf("boardlink_consumer: closing the board failed\n");
        return 1;
    }
    printf("boardlink_consumer: closed the board\n");
    return 0;
}

int main(void)
{
    int failed = consumer_check();
    const char *what = "";
#ifdef BOARDLINK_CONSUMER_WITH_EXAMPLES
    what = ", with the C examples";
    if (!failed) {
        int result;
        printf("boardlink_consumer: the C examples (all_examples)\n");
        fflush(stdout);
        result = boardlink_consumer_all_examples();
        if (result != 0) {
            printf("boardlink_consumer: the C examples failed: %d\n", result);
            failed = 1;
        }
    }
#endif
    printf("boardlink_consumer: %s%s\n", failed ? "failed" : "passed", what);
    fflush(stdout);
    return failed;
}
