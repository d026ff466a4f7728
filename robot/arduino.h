#ifndef ROBOT_ARDUINO_H
#define ROBOT_ARDUINO_H

#include <stdint.h>

/* One command or reply record; on the wire each field goes high byte first. */
typedef struct {
    int16_t cmd;
    int16_t val1;
    int16_t val2;
} command_data_t;

/* The record as six bytes, big-endian, cmd first. */
typedef struct {
    uint8_t data[6];
} middle_data_t;

/* One wire frame: bit 7 set in data[0] only. */
typedef struct {
    uint8_t data[7];
} serial_data_t;

/* Opens the board's port ("/dev/ttyACM0", or $ROBOT_SERIAL_DEVICE) at 115200
 * baud and drops what the board sent before. Prints its line. 0 or -1. */
int arduino_open(void);

/* Closes the port and prints "Arduino closed". */
void arduino_close(void);

/* Drops every byte already buffered. Never blocks. */
void arduino_clear(void);

/* Takes one frame from what is already buffered: 0, or -1 when no complete
 * frame is there. Bytes before a start byte are dropped. Never waits. */
int arduino_read(serial_data_t *frame);

/* Writes the seven bytes in order, whole: the signals of
 * arduino_send_on_signal wait until the last byte is out. Nothing is written
 * once the port is gone. */
void arduino_write(serial_data_t frame);

/* 1 once the port is gone (a write failed, or it no longer counts its
 * buffered bytes), else 0. The moment that is found, one line says so;
 * nothing reaches the board after it. */
int arduino_lost(void);

middle_data_t arduino_encode2(command_data_t record);
serial_data_t arduino_encode1(middle_data_t middle);
middle_data_t arduino_decode1(serial_data_t frame);
command_data_t arduino_decode2(middle_data_t middle);

/* Encodes and writes one record. */
void arduino_send(command_data_t record);

/* Reads and decodes one frame: 0, or -1 with *record untouched. */
int arduino_receive(command_data_t *record);

/* From now on SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE write record to
 * the port before the process ends by that signal, so a robot interrupted
 * mid-run (or whose terminal hung up, or whose output's reader went away) is
 * stopped. Async-signal-safe. */
void arduino_send_on_signal(command_data_t record);

#endif
