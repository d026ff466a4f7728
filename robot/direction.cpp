#include "robot/direction.h"

#include "robot/arduino.h"
#include "robot/request.h"
#include "robot/uss.h"

#include <math.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#define ANGLE_BASE 13
#define DISTANCE_BAND 1
#define DIRECTION_BAND 1
#define STEEP_DIFFERENCE 25
#define STRAIGHT_SPEED 20
#define ROTATE_SPEED 10
#define STRAIGHT_CLAMP 50
#define ANGLE_CLAMP 5
#define FIXED_ROTATION 10
#define BLIND_ADVANCE 20
#define MEASUREMENT_LIMIT 16
#define SHORT_SLEEP_US 1000
/* A board that never reports a stop, or a link lost mid-run, must not hold
 * the alignment for ever. */
#define STOP_WAIT_LIMIT_S 30.0

static const double pi = 3.141592653589793;

typedef enum { PHASE_DISTANCE, PHASE_DIRECTION } phase_t;

static int clamp(int value, int low, int high) {
    if (value < low) {
        return low;
    }
    if (value >= high) {
        return high;
    }
    return value;
}

static double monotonic_s(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* The next measurement must not start until the board reports RUN_STOP; a
 * failed poll leaves *kept as it was. -1 when the limit runs out or the
 * port is gone (no stop will ever be reported then). */
static int direction_wait_stop(run_state_t *kept) {
    double deadline = monotonic_s() + STOP_WAIT_LIMIT_S;
    for (;;) {
        run_state_t state;
        int ignored1, ignored2;
        usleep(SHORT_SLEEP_US);
        if (request_get_runmode(&state, &ignored1, &ignored2) == 0) {
            *kept = state;
        }
        if (arduino_lost()) {
            return -1;
        }
        if (*kept == RUN_STOP) {
            return 0;
        }
        if (monotonic_s() >= deadline) {
            return -1;
        }
    }
}

static phase_t direction_distance_step(int target, int l, int r, int dist) {
    if (l == -1 && r == -1) {
        request_set_runmode(RUN_STRAIGHT, STRAIGHT_SPEED, BLIND_ADVANCE);
    } else if (r == -1 || l - r > STEEP_DIFFERENCE) {
        request_set_runmode(RUN_ROTATE, ROTATE_SPEED, FIXED_ROTATION);
    } else if (l == -1 || l - r < -STEEP_DIFFERENCE) {
        request_set_runmode(RUN_ROTATE, ROTATE_SPEED, -FIXED_ROTATION);
    } else {
        int error = target - dist;
        if (error >= -DISTANCE_BAND && error <= DISTANCE_BAND) {
            puts("finished to correct distance");
            puts("start to correct direction");
            usleep(SHORT_SLEEP_US);
            return PHASE_DIRECTION;
        }
        request_set_runmode(RUN_STRAIGHT, STRAIGHT_SPEED,
                            -clamp(error, -STRAIGHT_CLAMP, STRAIGHT_CLAMP));
    }
    return PHASE_DISTANCE;
}

int direction_correct(int target_cm) {
    phase_t phase;
    if (target_cm > 0) {
        printf("start to correct distance[%d]\n", target_cm);
        phase = PHASE_DISTANCE;
    } else {
        puts("start to correct direction");
        phase = PHASE_DIRECTION;
    }

    /* Not known to be stopped until a poll says so: a failed first poll
     * keeps the wait going instead of testing an unset value. */
    run_state_t kept = RUN_STRAIGHT;
    for (int count = 0;;) {
        int l = uss_get_l();
        int r = uss_get_r();
        /* Gone rangers leave nothing to align by; their module has said so. */
        if (uss_lost()) {
            request_set_runmode(RUN_STRAIGHT, 0, 0);
            return -1;
        }
        int valid = l != -1 && r != -1;
        int dist = 0;
        int angle = 0;
        if (valid) {
            dist = (int)((l + r) * 0.5);
            angle = (int)(atan2((double)(l - r), ANGLE_BASE) * 180.0 / pi);
            printf("count[%2d] : dist = %3d, angle = %3d (l = %3d, r = %3d)\n", count, dist, angle,
                   l, r);
        } else {
            printf("count[%2d] : dist = ???, angle = ??? (l = %3d, r = %3d)\n", count, l, r);
        }

        if (phase == PHASE_DISTANCE) {
            phase = direction_distance_step(target_cm, l, r, dist);
        } else if (valid) {
            if (l - r >= -DIRECTION_BAND && l - r <= DIRECTION_BAND) {
                puts("finished to correct direction");
                return 0;
            }
            request_set_runmode(RUN_ROTATE, ROTATE_SPEED, -clamp(angle, -ANGLE_CLAMP, ANGLE_CLAMP));
        }

        if (direction_wait_stop(&kept) != 0) {
            if (arduino_lost()) {
                return -1;
            }
            request_set_runmode(RUN_STRAIGHT, 0, 0);
            puts("the controller never reported a stop");
            return -1;
        }
        if (++count == MEASUREMENT_LIMIT) {
            puts("failed to correct");
            return -1;
        }
        usleep(SHORT_SLEEP_US);
    }
}
