#ifndef PROGRAMS_USAGE_H
#define PROGRAMS_USAGE_H

/* The settings every program reads, for its help text. */
#define USAGE_DEVICE_SETTINGS                                                                      \
    "  ROBOT_SERIAL_DEVICE  the motor board's port (default /dev/ttyACM0)\n"                       \
    "  ROBOT_SIM            the simulator's socket: GPIO and I2C go to the simulated robot\n"

/* What every program does when a device goes away or a signal comes. */
#define USAGE_LOST_AND_SIGNALS                                                                     \
    "A device that goes away mid-run (the board's port, a switch, both rangers) stops the\n"       \
    "robot with one line and 255. SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE (the reader\n"       \
    "of its output gone) sends the stop and ends the program by that signal.\n"

/* The programs take no arguments. 0 when none was given: the run goes on.
 * -1 when the program must end at once with *status: 0 after printing help
 * on standard output for -h or --help, 2 after one usage line on standard
 * error for anything else. Opens nothing. */
int usage_parse(int argc, char **argv, const char *help, int *status);

#endif
