/* The five C examples of boardlink. Each is a function that returns 0 when it ran to its end; each
 * example's file also has a main() that runs it, unless BOARDLINK_EXAMPLES_TOGETHER is defined, in
 * which case all_examples.c's main() runs them all, in turn, in one process. */
#ifndef BOARDLINK_EXAMPLES_H
#define BOARDLINK_EXAMPLES_H

#ifdef __cplusplus
extern "C" {
#endif

/* One print pass of a small raw image through the shared transfer buffer, in chunks. */
int example_print_pass(void);
/* A horizontal move, waited for with a time limit and a poll interval; then the step count. */
int example_move_and_wait(void);
/* The printhead temperatures of 6 and of 12 heads. */
int example_temperatures(void);
/* A failure closes the slot: ask why, open the board again, go on. */
int example_recover(void);
/* A FIFO wait on a board that never prepares, ended from another thread by closing the slot. */
int example_cancel_wait(void);

#ifdef __cplusplus
}
#endif

#endif /* BOARDLINK_EXAMPLES_H */
