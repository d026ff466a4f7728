#ifndef PLATFORM_SIM_LINK_H
#define PLATFORM_SIM_LINK_H

/* The device layer's simulator backend: text lines on a Unix stream socket,
 * one request answered by one reply holding an int. Private to platform/. */

/* The socket named by ROBOT_SIM, or NULL (unset or empty) for the kernel's
 * devices. */
const char *sim_link_path(void);

/* Connects to the simulator and sends the set-up request (such as
 * "gpio_setup"). The connection's descriptor, or -1 with a line on stderr
 * when the simulator cannot be reached or refuses. Blocks at most 2 s. */
int sim_link_open(const char *path, const char *request);

/* Sends one request and waits at most 2 s for its reply: the reply's value,
 * or -1 (errno ENXIO for a reply of -1). A link that times out or breaks is
 * shut down, so every later call on it gives -1 at once with errno ENOTCONN
 * and the simulator sees it closed. */
int sim_link_call(int fd, const char *format, ...) __attribute__((format(printf, 2, 3)));

#endif
