/* temperatures: the printhead temperatures, for a machine of 6 heads and one of 12.
 *
 * Each read is one block request of digit triples, which the library turns into ints. What the
 * numbers mean (their unit and range) is the board's; the library passes them on. A failed read
 * leaves the array as it was. */
#include "example_shim.h"

#include "examples.h"

static void print_values(const char *what, const int32_t *values, int count) {
    int i;
    printf("temperatures: %s:", what);
    for (i = 0; i < count; ++i) printf(" %ld", (long)values[i]);
    printf("\n");
}

int example_temperatures(void) {
    int32_t six[6] = {0};
    int32_t twelve[12] = {0};
    intptr_t slot = example_open("temperatures");
    if (slot == 0) return 1;

    if (cpu_usb_get_printhead_tempreture(&slot, six) == 0) {
        example_report_failure("temperatures", "cpu_usb_get_printhead_tempreture");
        return 1;
    }
    print_values("6 heads", six, 6);
    if (cpu_usb_get_printhead_tempreture_12(&slot, twelve) == 0) {
        example_report_failure("temperatures", "cpu_usb_get_printhead_tempreture_12");
        return 1;
    }
    print_values("12 heads", twelve, 12);
    close_usb_board(&slot);
    return 0;
}

#if !defined(BOARDLINK_EXAMPLES_TOGETHER)
int main(void) { return example_temperatures(); }
#endif
