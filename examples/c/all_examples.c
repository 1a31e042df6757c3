/* all_examples: the five examples in turn, in one process. Build it with every example's file and
 * BOARDLINK_EXAMPLES_TOGETHER defined (the examples' own main functions are then left out):
 *
 *   cc -std=c99 -DBOARDLINK_EXAMPLES_TOGETHER -I<SDK folder> <the six .c files> -L<SDK folder> -lboardlink
 *
 * With BOARDLINK_EXAMPLES_NO_THREADS defined too, cancel_wait is left out: it needs a second thread
 * (32-bit Windows programs under qemu's emulation cannot start one). The board all five can run
 * on, in one process, is examples/c/all_examples.ini: its FIFO prepares late enough for
 * cancel_wait to end the wait first, and in time for print_pass. Exits 0 when every example did. */
#include "example_shim.h"

#include "examples.h"

struct example {
    const char *name;
    int (*run)(void);
};

int main(void) {
    static const struct example examples[] = {
        {"print_pass", example_print_pass},
        {"move_and_wait", example_move_and_wait},
        {"temperatures", example_temperatures},
        {"recover", example_recover},
#if !defined(BOARDLINK_EXAMPLES_NO_THREADS)
        {"cancel_wait", example_cancel_wait},
#endif
    };
    const size_t count = sizeof examples / sizeof examples[0];
    size_t i, failed = 0;
    for (i = 0; i < count; ++i) {
        const int result = examples[i].run();
        printf("all_examples: %s %s\n", examples[i].name, result == 0 ? "ran to its end" : "FAILED");
        fflush(stdout);
        if (result != 0) ++failed;
    }
#if defined(BOARDLINK_EXAMPLES_NO_THREADS)
    printf("all_examples: cancel_wait skipped: built with BOARDLINK_EXAMPLES_NO_THREADS (it needs a second thread)\n");
#endif
    printf("all_examples: %lu of %lu examples ran to their end\n", (unsigned long)(count - failed), (unsigned long)count);
    return failed == 0 ? 0 : 1;
}
