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

/* GPIO access in BCM numbering, on gpiochip0 or on the simulator named by
 * ROBOT_SIM. Result 0, or -1 with a line on stderr saying what to do when it
 * cannot be reached. A second call starts afresh. */
int wiringPiSetupGpio(void);

/* On the kernel's chip only INPUT is carried out (the line is requested as
 * an input); another mode gives the line back. */
void pinMode(int pin, int mode);

/* pud: PUD_OFF, PUD_DOWN or PUD_UP; applied as the line's bias (a pin not yet
 * an input becomes one). */
void pullUpDnControl(int pin, int pud);

/* 0 or 1 (HIGH); a pin not set up as an input reads 0; -1 when the line
 * cannot be read (a lost simulator). Blocks at most 2 s on the simulator. */
int digitalRead(int pin);

#ifdef __cplusplus
}
#endif

#endif
