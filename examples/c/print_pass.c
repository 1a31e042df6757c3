/* print_pass: one print pass of a small raw image.
 *
 * The pass as the board takes it: reset the FIFO and send the image settings, then, for each chunk
 * of the image, wait for the FIFO to be prepared and start it, begin a DMA transfer, copy the chunk
 * into the driver's shared transfer buffer and end the transfer. The page and print numbers are
 * the board's own counters. boardlink_checked.h does the chunking, refusing a chunk larger than
 * the shared buffer before anything is sent. */
#include "example_shim.h"

#include "boardlink_checked.h"
#include "examples.h"

/* The shared transfer buffer belongs to the board's driver, and nothing tells the host its size:
 * state the size the driver sets aside. The simulated board's is 16 MiB unless its setting file
 * says otherwise (buffer_bytes); 65536 fits both. A chunk may be any size up to it. */
#define SHARED_BUFFER_BYTES 65536
#define CHUNK_BYTES 4096
#define IMAGE_BYTES 10000

int example_print_pass(void) {
    static unsigned char image[IMAGE_BYTES];
    boardlink_checked_pass_report report;
    intptr_t slot;
    int32_t page = 0, prints = 0;
    int result;
    size_t i;

    for (i = 0; i < IMAGE_BYTES; ++i) image[i] = (unsigned char)(i * 7u);  /* a raw image of the host's */
    slot = example_open("print_pass");
    if (slot == 0) return 1;

    /* The image begin, end and length values and the blank switch mean what the board makes of
     * them; a job brings its own. The length must be 0..13107 to reach the board intact. */
    result = boardlink_checked_begin_pass(&slot, 0, IMAGE_BYTES, 1000, 0);
    if (result != BOARDLINK_CHECKED_DONE) {
        if (result == BOARDLINK_CHECKED_FAILED) example_report_failure("print_pass", "the image settings");
        close_usb_board(&slot);
        return 1;
    }
    result = boardlink_checked_print_pass(&slot, image, IMAGE_BYTES, CHUNK_BYTES, SHARED_BUFFER_BYTES, NULL, &report);
    if (result != BOARDLINK_CHECKED_DONE) {
        if (result == BOARDLINK_CHECKED_FAILED)
            printf("print_pass: %s returned 0 after %lu chunks: %s, system error %lu\n", report.failed_call,
                   (unsigned long)report.chunks, example_failure_text(report.failure),
                   (unsigned long)report.system_error);
        else
            printf("print_pass: the pass was refused (%d): nothing was sent\n", result);
        close_usb_board(&slot);
        return 1;
    }
    printf("print_pass: %lu bytes in %lu chunks of at most %d bytes\n", (unsigned long)report.bytes,
           (unsigned long)report.chunks, CHUNK_BYTES);

    if (cpu_usb_get_page_num(&slot, &page) == 0 || cpu_usb_get_print_num(&slot, &prints) == 0) {
        example_report_failure("print_pass", "reading the page and print numbers");
        return 1;
    }
    /* The simulated board counts one page and one print at each DMA end. */
    printf("print_pass: the board's page number %ld, print number %ld\n", (long)page, (long)prints);
    close_usb_board(&slot);
    return 0;
}

#if !defined(BOARDLINK_EXAMPLES_TOGETHER)
int main(void) { return example_print_pass(); }
#endif
