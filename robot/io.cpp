#include "robot/io.h"

#include "wiringPi.h"

#include <stdio.h>

#if IO_SWITCH_COUNT != 3 && IO_SWITCH_COUNT != 4
#error "build io with IO_SWITCH_COUNT 3 or 4"
#endif

/* BCM numbers, in the order they are set up and read: front, left, right, back. */
static const int switch_pins[IO_SWITCH_COUNT] = {
    4,
    7,
    8,
#if IO_SWITCH_COUNT == 4
    5,
#endif
};

static const char switch_letters[IO_SWITCH_COUNT] = {
    'F',
    'L',
    'R',
#if IO_SWITCH_COUNT == 4
    'B',
#endif
};

/* A read of -1 is no switch value: the line is gone (GPIO lost). One line
 * names every switch that could not be read. */
static void report_unread(const int values[IO_SWITCH_COUNT]) {
    char names[IO_SWITCH_COUNT * 16] = "";
    size_t used = 0;
    for (int i = 0; i < IO_SWITCH_COUNT; i++) {
        if (values[i] == -1) {
            used += (size_t)snprintf(names + used, sizeof names - used, "%s%c (GPIO %d)",
                                     used == 0 ? "" : ", ", switch_letters[i], switch_pins[i]);
        }
    }
    if (used > 0) {
        printf("cannot read switch %s: the GPIO does not answer\n", names);
    }
}

int io_open(void) {
    if (wiringPiSetupGpio() != 0) {
        puts("failed to open GPIO");
        return -1;
    }
    /* Every pin an input before any pull-up is switched on. */
    for (int pin : switch_pins) {
        pinMode(pin, INPUT);
    }
    for (int pin : switch_pins) {
        pullUpDnControl(pin, PUD_UP);
    }
    puts("GPIO opened");
    return 0;
}

#if IO_SWITCH_COUNT == 4
void io_get_sw(int *front, int *left, int *right, int *back) {
    *front = digitalRead(switch_pins[0]);
    *left = digitalRead(switch_pins[1]);
    *right = digitalRead(switch_pins[2]);
    *back = digitalRead(switch_pins[3]);
    printf("F=%d  L=%d   R=%d  B=%d\n", *front, *left, *right, *back);
    const int values[IO_SWITCH_COUNT] = {*front, *left, *right, *back};
    report_unread(values);
}
#else
void io_get_sw(int *front, int *left, int *right) {
    *front = digitalRead(switch_pins[0]);
    *left = digitalRead(switch_pins[1]);
    *right = digitalRead(switch_pins[2]);
    printf("F=%d  L=%d   R=%d \n", *front, *left, *right);
    const int values[IO_SWITCH_COUNT] = {*front, *left, *right};
    report_unread(values);
}
#endif
