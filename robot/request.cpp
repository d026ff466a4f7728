/*
 * Turns motion orders and questions for the board into three-field records and passes them to the
 * arduino layer. Orders go through command() and return without waiting for an answer. Questions
 * go through query(), which sends a bare code, pauses and tries to read one reply. The public
 * functions copy the reply's fields out only after a complete frame, so a failed question leaves
 * the caller's variables as they were.
 */
#include "robot/request.h"

#include "robot/arduino.h"

#include <stdint.h>
#include <unistd.h>

enum {
    CMD_STOP = 1,
    CMD_STRAIGHT = 2,
    CMD_ROTATE = 3,
    CMD_GET_RUNMODE = 10,
    CMD_GET_DIST = 11,
    CMD_GET_BATT = 12,
#ifdef REQUEST_EXTENDED
    CMD_LINETRACE = 4,
    CMD_GET_PWM = 13,
    CMD_GET_PWM_SUB = 14,
#endif
};

// The board answers within this pause; reading earlier finds a partial frame.
static const useconds_t query_pause_us = 50000;

// Keeps the low 16 bits and does not saturate: 70000 goes out as 4464, and 40000 as -25536.
static int16_t low16(int value) {
    return (int16_t)(uint16_t)value;
}

static void command(int16_t code, int val1, int val2) {
    command_data_t record = {code, low16(val1), low16(val2)};
    arduino_send(record);
}

static int query(int16_t code, command_data_t *reply) {
    command_data_t record = {code, 0, 0};
    // A reply nobody read, or anything the board sent unasked, would pass
    // for the answer to this query.
    arduino_clear();
    arduino_send(record);
    usleep(query_pause_us);
    return arduino_receive(reply);
}

// RUN_STOP and any value outside the enum both end in the stop code.
static int16_t code_of(run_state_t state) {
    switch (state) {
    case RUN_STRAIGHT:
        return CMD_STRAIGHT;
    case RUN_ROTATE:
        return CMD_ROTATE;
    default:
        return CMD_STOP;
    }
}

// Codes other than 2 and 3 read as a stop, which ends the wait in direction_correct.
static run_state_t state_of(int16_t code) {
    switch (code) {
    case CMD_STRAIGHT:
        return RUN_STRAIGHT;
    case CMD_ROTATE:
        return RUN_ROTATE;
    default:
        return RUN_STOP;
    }
}

void request_set_runmode(run_state_t state, int val1, int val2) {
    command(code_of(state), val1, val2);
}

void request_stop_on_signal(void) {
    // A straight run of speed 0 and amount 0 serves as the stop, the same record direction_correct
    // sends when it gives up.
    command_data_t stop = {CMD_STRAIGHT, 0, 0};
    arduino_send_on_signal(stop);
}

int request_get_runmode(run_state_t *state, int *val1, int *val2) {
    command_data_t reply;
    if (query(CMD_GET_RUNMODE, &reply) != 0) {
        return -1;
    }
    *state = state_of(reply.cmd);
    *val1 = reply.val1;
    *val2 = reply.val2;
    return 0;
}

int request_get_dist(int *val1, int *val2) {
    command_data_t reply;
    // The answer echoes no code: its first value sits in cmd, so 57 and 60 arrive as cmd = 57,
    // val1 = 60.
    if (query(CMD_GET_DIST, &reply) != 0) {
        return -1;
    }
    *val1 = reply.cmd;
    *val2 = reply.val1;
    return 0;
}

int request_get_batt(double *volts) {
    command_data_t reply;
    // A reply of 1234 in cmd becomes 12.34 V.
    if (query(CMD_GET_BATT, &reply) != 0) {
        return -1;
    }
    *volts = reply.cmd / 100.0;
    return 0;
}

#ifdef REQUEST_EXTENDED
int request_get_pwm(int *val1, int *val2, int *val3) {
    command_data_t reply;
    if (query(CMD_GET_PWM, &reply) != 0) {
        return -1;
    }
    *val1 = reply.cmd;
    *val2 = reply.val1;
    *val3 = reply.val2;
    return 0;
}

int request_get_pwm_sub(int *val1, int *val2) {
    command_data_t reply;
    if (query(CMD_GET_PWM_SUB, &reply) != 0) {
        return -1;
    }
    *val1 = reply.cmd;
    *val2 = reply.val1;
    return 0;
}

void request_linetrace(int val1, int val2) {
    command(CMD_LINETRACE, val1, val2);
}
#endif
