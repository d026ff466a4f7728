#ifndef WIRINGPI_H
#define WIRINGPI_H

#ifdef __cplusplus
extern "C" {
#endif

#define INPUT 0
#define OUTPUT 1

#define PUD_OFF 0
#define PUD_DOWN 1
#define PUD_UP 2

#define LOW 0
#define HIGH 1

/* GPIO access in BCM numbering. Result 0, or -1 when the GPIO chip (or the
 * simulator named by ROBOT_SIM) cannot be reached. */
int wiringPiSetupGpio(void);

void pinMode(int pin, int mode);

/* pud: PUD_OFF, PUD_DOWN or PUD_UP; applied as the line's bias. */
void pullUpDnControl(int pin, int pud);

/* 0 or 1 (HIGH); a pin not set up as an input reads 0. */
int digitalRead(int pin);

#ifdef __cplusplus
}
#endif

#endif
