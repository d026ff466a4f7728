#ifndef ROBOT_DIRECTION_H
#define ROBOT_DIRECTION_H

/* Drives to target_cm from the wall (skipped when target_cm <= 0), then
 * squares up to it, in at most 16 measurements. Prints its progress.
 * 0 when squared up, -1 when it gave up or the board never reported a stop;
 * also -1 at once, printing nothing more, once the board's port is gone
 * (arduino_lost) or the rangers are (uss_lost, after a stop is sent).
 * Blocks for the whole alignment. */
int direction_correct(int target_cm);

#endif
