#ifndef ROBOT_IO_H
#define ROBOT_IO_H

/* Sets up GPIO and the switch pins (inputs with pull-ups). Prints its line.
 * 0, or -1 when the GPIO set-up fails. */
int io_open(void);

/* Reads each switch once (1 open, 0 closed, -1 when its line cannot be
 * read) and prints the switch line; after it, one line naming each switch
 * read as -1. Blocks at most 2 s per switch on the simulator. */
#if IO_SWITCH_COUNT == 4
void io_get_sw(int *front, int *left, int *right, int *back);
#else
void io_get_sw(int *front, int *left, int *right);
#endif

#endif
