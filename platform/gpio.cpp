/*
 * Drives GPIO pins through either a simulator socket or the kernel's GPIO chip. wiringPiSetupGpio
 * must come first: it picks the backend and leaves sim_fd or chip set, and each pin call tests
 * sim_fd before it turns to the chip. On the chip, pullUpDnControl records a pin's bias and
 * request_input applies it, so the setting outlives a release of the line.
 */
#include "wiringPi.h"

#include "sim_link.h"

#include <errno.h>
#include <gpiod.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const char chip_name[] = "gpiochip0";
static const char consumer[] = "robot";
// Sizes bias[]; line_of refuses pins outside 0 to 63, which keeps the index within the array.
enum { pin_limit = 64 };

/* One backend at a time: the simulator's connection or the kernel's chip. */
static int sim_fd = -1;
static struct gpiod_chip *chip;
/* Each pin's bias request flag, kept across the re-requests that a mode
 * change needs. */
static int bias[pin_limit];

static void report_chip_failure(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        fprintf(stderr, "permission denied on /dev/%s: is the user in the gpio group?\n",
                chip_name);
        break;
    case ENOENT:
    case ENODEV:
        fprintf(stderr,
                "no GPIO chip /dev/%s: run this on the robot's Raspberry Pi, or set ROBOT_SIM to "
                "the simulator's socket\n",
                chip_name);
        break;
    default:
        fprintf(stderr, "cannot open /dev/%s: %s\n", chip_name, strerror(error));
        break;
    }
}

int wiringPiSetupGpio(void) {
    /* A second set-up starts afresh, as a new process would. */
    if (sim_fd >= 0) {
        close(sim_fd);
        sim_fd = -1;
    }
    if (chip != NULL) {
        gpiod_chip_close(chip);
        chip = NULL;
    }
    // Zero asks for no bias flag, so a pin keeps whatever bias it has until pullUpDnControl names
    // one.
    memset(bias, 0, sizeof bias);
    const char *path = sim_link_path();
    if (path != NULL) {
        sim_fd = sim_link_open(path, "gpio_setup");
        // A simulator that cannot be reached fails the set-up; it does not fall back to the real
        // chip.
        return sim_fd >= 0 ? 0 : -1;
    }
    chip = gpiod_chip_open_by_name(chip_name);
    if (chip == NULL) {
        report_chip_failure(errno);
        return -1;
    }
    return 0;
}

static struct gpiod_line *line_of(int pin) {
    if (chip == NULL || pin < 0 || pin >= pin_limit) {
        return NULL;
    }
    return gpiod_chip_get_line(chip, (unsigned)pin);
}

// A held line cannot be requested again, hence the release first. If the new request fails, the
// line stays unrequested and digitalRead answers LOW for it.
static void request_input(struct gpiod_line *line, int pin) {
    if (gpiod_line_is_requested(line)) {
        gpiod_line_release(line);
    }
    if (gpiod_line_request_input_flags(line, consumer, bias[pin]) != 0) {
        if (errno == EBUSY) {
            fprintf(stderr, "GPIO %d on /dev/%s is in use: is another program holding it?\n", pin,
                    chip_name);
        } else {
            fprintf(stderr, "cannot set up GPIO %d on /dev/%s: %s\n", pin, chip_name,
                    strerror(errno));
        }
    }
}

void pinMode(int pin, int mode) {
    if (sim_fd >= 0) {
        sim_link_call(sim_fd, "pin_mode %d %d", pin, mode);
        return;
    }
    struct gpiod_line *line = line_of(pin);
    if (line == NULL) {
        // Without an open chip this stays silent.
        if (chip != NULL) {
            fprintf(stderr, "no GPIO %d on /dev/%s: the chip has %u lines; is it the Pi's?\n", pin,
                    chip_name, gpiod_chip_num_lines(chip));
        }
        return;
    }
    /* Only inputs are carried out; any other mode gives the line back. */
    if (mode == INPUT) {
        request_input(line, pin);
    } else if (gpiod_line_is_requested(line)) {
        gpiod_line_release(line);
    }
}

void pullUpDnControl(int pin, int pud) {
    if (sim_fd >= 0) {
        sim_link_call(sim_fd, "pull %d %d", pin, pud);
        return;
    }
    struct gpiod_line *line = line_of(pin);
    if (line == NULL) {
        return;
    }
    switch (pud) {
    case PUD_UP:
        bias[pin] = GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_UP;
        break;
    case PUD_DOWN:
        bias[pin] = GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_DOWN;
        break;
    case PUD_OFF:
        bias[pin] = GPIOD_LINE_REQUEST_FLAG_BIAS_DISABLE;
        break;
    // An unknown value leaves both the recorded bias and the line as they were.
    default:
        return;
    }
    /* The bias lives in a line request; kernels before 5.5 cannot change it
     * in place, and a pin not yet requested has none to change. */
    if (gpiod_line_is_requested(line) && gpiod_line_set_flags(line, bias[pin]) == 0) {
        return;
    }
    // Reached when the line is not held or its flags could not be changed. It also makes the pin
    // an input, even if pinMode was never called for it.
    request_input(line, pin);
}

int digitalRead(int pin) {
    if (sim_fd >= 0) {
        return sim_link_call(sim_fd, "pin_read %d", pin);
    }
    struct gpiod_line *line = line_of(pin);
    if (line == NULL || !gpiod_line_is_requested(line)) {
        return LOW;
    }
    // 0 or 1, or -1 when the kernel refuses the read.
    return gpiod_line_get_value(line);
}
