#ifndef PROGRAMS_PROMPT_H
#define PROGRAMS_PROMPT_H

/* Prints "dist? [cm]" and reads one line (at most 255 characters; the rest
 * of a longer line is dropped) holding a whole number of centimetres, taken
 * as "%d" takes it. 0, or -1 with one line saying why when the line holds no
 * number, the number does not fit an int, or input has ended. A distance
 * the rangers cannot measure (under 32 or over 616 cm) is taken, with one
 * warning line on standard error. Blocks until a line is typed. */
int prompt_distance(int *distance_cm);

#endif
