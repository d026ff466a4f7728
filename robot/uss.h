#ifndef ROBOT_USS_H
#define ROBOT_USS_H

/* Set up and probe the left (0x75) or right (0x76) ranger. Prints its line.
 * 0 when the ranger answered the probe, -1 otherwise. A repeated open closes
 * the descriptor it replaces. */
int uss_open_l(void);
int uss_open_r(void);

/* One ranging: centimetres 32..616, or -1 when out of that window or the
 * ranger was never opened. Blocks about 50 ms. */
int uss_get_l(void);
int uss_get_r(void);

/* 1 once the rangers are gone: the I2C bus itself went away, or every
 * transfer to both failed for 1 s of readings (a ranger that is busy or
 * hears no echo is not gone); else 0. The reading that finds it prints one
 * line saying so. Never blocks. */
int uss_lost(void);

#endif
