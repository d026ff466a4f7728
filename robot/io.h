#ifndef ROBOT_IO_H
#define ROBOT_IO_H

/* Sets up GPIO and the switch pins (inputs with pull-ups). Prints its line.
 * 0, or -1 when the GPIO set-up fails. */
int io_open(void);

/* Reads each switch once (1 open, 0 closed) and prints the switch line.
 * Never blocks. */
#if IO_SWITCH_COUNT == 4
void io_get_sw(int *front, int *left, int *right, int *back);
#else
void io_get_sw(int *front, int *left, int *right);
#endif

#endif
