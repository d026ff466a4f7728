#include "robot/arduino.h"

#include "wiringSerial.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static const char board_device[] = "/dev/ttyACM0";
static const int board_baud = 115200;
static const int frame_size = 7;
static const int start_bit = 0x80;
// The board resets when its port is opened and is deaf for about 1.5 s.
static const int answer_limit_ms = 3000;
static const int probe_wait_ms = 100;
static const int probe_step_ms = 10;
// A board takes a frame within a millisecond at 115200 baud.
static const int write_limit_ms = 1000;
static const command_data_t run_state_probe = {10, 0, 0};

static int fd;
static const char *device_name = board_device;
// Read by the signal handler, which must not write to a port that is gone.
static volatile sig_atomic_t lost;

// Encoded ahead, because the signal handler may not encode or allocate.
static serial_data_t signal_frame;

// The signals whose handler sends the stop frame. While a frame is written
// they wait, so the stop never lands inside another frame. SIGPIPE is the
// reader of our lines going away (`| head`, a dead log pipe): it ends the
// program at its next line, which must not leave the robot driving.
static const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

static void mark_lost(void) {
    if (!lost) {
        lost = 1;
        printf("Arduino lost: its port %s is gone, nothing more is sent\n", device_name);
    }
}

// The count is -1 only when the port itself is gone (unplugged, closed).
static int buffered(void) {
    int count = serialDataAvail(fd);
    if (count < 0) {
        mark_lost();
    }
    return count;
}

// Called only for bytes already counted as buffered, so -1 means the port
// vanished under us.
static int take_byte(void) {
    int byte = serialGetchar(fd);
    if (byte < 0) {
        mark_lost();
    }
    return byte;
}

static void drain(void) {
    while (!lost && buffered() > 0) {
        if (take_byte() < 0) {
            return;
        }
    }
}

// Asks the run state until the board answers, so that the caller's first
// command does not go to a board that is still booting. A board that never
// answers is left to the caller's own failure handling.
static int wait_for_board(void) {
    serial_data_t frame;
    for (int waited = 0; waited < answer_limit_ms && !lost;) {
        arduino_send(run_state_probe);
        for (int step = 0; step < probe_wait_ms; step += probe_step_ms) {
            usleep(probe_step_ms * 1000);
            waited += probe_step_ms;
            if (arduino_read(&frame) == 0) {
                return 0;
            }
        }
    }
    return -1;
}

int arduino_open(void) {
    const char *device = getenv("ROBOT_SERIAL_DEVICE");
    if (device == NULL || *device == '\0') {
        device = board_device;
    }
    device_name = device;
    lost = 0;
    fd = serialOpen(device, board_baud);
    if (fd < 0) {
        puts("failed to open Arduino");
        return -1;
    }
    // Whatever the board said before we listened belongs to no query of ours.
    drain();
    if (wait_for_board() != 0 && !lost) {
        fprintf(stderr, "no answer from the board on %s within %d s: is it powered?\n", device,
                answer_limit_ms / 1000);
    }
    drain();
    if (lost) {
        serialClose(fd);
        puts("failed to open Arduino");
        return -1;
    }
    puts("Arduino opened");
    return 0;
}

void arduino_close(void) {
    serialClose(fd);
    puts("Arduino closed");
}

void arduino_clear(void) {
    drain();
}

int arduino_read(serial_data_t *frame) {
    serial_data_t got;
    int byte;
    // Asking before every hunted byte means a start byte is only taken with
    // its six followers already buffered, so the read below never waits.
    do {
        if (lost || buffered() < frame_size) {
            return -1;
        }
        byte = take_byte();
        if (byte < 0) {
            return -1;
        }
    } while ((byte & start_bit) == 0);
    got.data[0] = (uint8_t)byte;
    for (int i = 1; i < frame_size; ++i) {
        byte = take_byte();
        if (byte < 0) {
            return -1;
        }
        got.data[i] = (uint8_t)byte;
    }
    *frame = got;
    return 0;
}

static void stop_signal_set(sigset_t *set) {
    sigemptyset(set);
    for (int signum : stop_signals) {
        sigaddset(set, signum);
    }
}

// The whole frame in one write, so that it crosses USB as one packet: a
// board waking from its reset in the middle of a frame sent byte by byte
// takes the rest for stray bytes. Each wait for room is bounded, because a
// port whose far end stops reading would hold the write for ever. 0, or the
// errno of the failure (ETIMEDOUT when the port took nothing for a second).
// Safe in a signal handler.
static int put_frame(const uint8_t *bytes) {
    size_t left = frame_size;
    while (left > 0) {
        struct pollfd room = {fd, POLLOUT, 0};
        int ready = poll(&room, 1, write_limit_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            return ETIMEDOUT;
        }
        ssize_t written = ready < 0 ? -1 : write(fd, bytes, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return written < 0 ? errno : EIO;
        }
        bytes += written;
        left -= (size_t)written;
    }
    return 0;
}

void arduino_write(serial_data_t frame) {
    if (lost) {
        return;
    }
    sigset_t held, old;
    stop_signal_set(&held);
    sigprocmask(SIG_BLOCK, &held, &old);
    int failed = put_frame(frame.data);
    sigprocmask(SIG_SETMASK, &old, NULL);
    if (failed == ETIMEDOUT && !lost) {
        // A frame cut short would run into the next one: the link ends here.
        lost = 1;
        printf("Arduino stalled: its port %s took no byte within a second, nothing more is sent\n",
               device_name);
    } else if (failed) {
        mark_lost();
    }
}

int arduino_lost(void) {
    return lost;
}

middle_data_t arduino_encode2(command_data_t record) {
    const uint16_t fields[3] = {(uint16_t)record.cmd, (uint16_t)record.val1, (uint16_t)record.val2};
    middle_data_t middle;
    for (int i = 0; i < 3; ++i) {
        middle.data[2 * i] = (uint8_t)(fields[i] >> 8);
        middle.data[2 * i + 1] = (uint8_t)(fields[i] & 0xFF);
    }
    return middle;
}

serial_data_t arduino_encode1(middle_data_t middle) {
    uint64_t payload = 0;
    for (int i = 0; i < 6; ++i) {
        payload = (payload << 8) | middle.data[i];
    }
    serial_data_t frame;
    for (int k = 0; k < 6; ++k) {
        frame.data[k] = (uint8_t)((payload >> (41 - 7 * k)) & 0x7F);
    }
    frame.data[6] = (uint8_t)((payload & 0x3F) << 1);
    frame.data[0] |= start_bit;
    return frame;
}

middle_data_t arduino_decode1(serial_data_t frame) {
    uint64_t payload = 0;
    for (int k = 0; k < 6; ++k) {
        payload |= (uint64_t)(frame.data[k] & 0x7F) << (41 - 7 * k);
    }
    payload |= (uint64_t)((frame.data[6] >> 1) & 0x3F);
    middle_data_t middle;
    for (int i = 0; i < 6; ++i) {
        middle.data[i] = (uint8_t)(payload >> (40 - 8 * i));
    }
    return middle;
}

command_data_t arduino_decode2(middle_data_t middle) {
    int16_t fields[3];
    for (int i = 0; i < 3; ++i) {
        fields[i] = (int16_t)(uint16_t)((middle.data[2 * i] << 8) | middle.data[2 * i + 1]);
    }
    command_data_t record = {fields[0], fields[1], fields[2]};
    return record;
}

void arduino_send(command_data_t record) {
    arduino_write(arduino_encode1(arduino_encode2(record)));
}

int arduino_receive(command_data_t *record) {
    serial_data_t frame;
    if (arduino_read(&frame) != 0) {
        return -1;
    }
    *record = arduino_decode2(arduino_decode1(frame));
    return 0;
}

static void send_signal_frame(int signum) {
    if (!lost) {
        put_frame(signal_frame.data);
    }
    // End the way the signal would have ended us, so the parent sees it.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signum, &fallback, NULL);
    raise(signum);
}

void arduino_send_on_signal(command_data_t record) {
    signal_frame = arduino_encode1(arduino_encode2(record));
    struct sigaction action = {};
    action.sa_handler = send_signal_frame;
    // All of them blocked while the frame goes out, so it is written once and whole.
    stop_signal_set(&action.sa_mask);
    for (int signum : stop_signals) {
        sigaction(signum, &action, NULL);
    }
}
