#ifndef SERVER_SERVER_H
#define SERVER_SERVER_H

/* Writes number to "info_number.data" and copies the file with scp to
 * ./info/ of $ROBOT_UPLOAD_USER@$ROBOT_UPLOAD_HOST. Result: -1 when the file
 * cannot be written, a setting is not a plain account or host name, or no
 * process can be started; the wait status a shell gives when scp cannot be
 * run (exit 127 none on PATH, 126 not executable); else scp's wait status
 * (0 on success). Blocks until the copy has ended. */
int server_info_number(int number);

#endif
