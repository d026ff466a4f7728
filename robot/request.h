#ifndef ROBOT_REQUEST_H
#define ROBOT_REQUEST_H

typedef enum {
    RUN_STOP = 0,
    RUN_STRAIGHT = 1,
    RUN_ROTATE = 2,
} run_state_t;

/* Sends a motion: straight (code 2), rotate (code 3), anything else stop
 * (code 1). val1 is the speed value, val2 the amount (cm, or degrees), each
 * cut to 16 bits. Returns at once; no reply is awaited. */
void request_set_runmode(run_state_t state, int val1, int val2);

/* From now on SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE send the stop
 * (straight 0, 0) before the process ends. */
void request_stop_on_signal(void);

/* Queries below empty the receive buffer, send, sleep 50 ms and read one
 * reply. 0, or -1 when the reply was not complete; outputs are written only
 * on 0. */

/* The motion in progress and the board's two further values. */
int request_get_runmode(run_state_t *state, int *val1, int *val2);

int request_get_dist(int *val1, int *val2);

/* Battery voltage in volts (the board reports hundredths). */
int request_get_batt(double *volts);

#ifdef REQUEST_EXTENDED
int request_get_pwm(int *val1, int *val2, int *val3);
int request_get_pwm_sub(int *val1, int *val2);

/* Line-trace command (code 4); returns at once. */
void request_linetrace(int val1, int val2);
#endif

#endif
