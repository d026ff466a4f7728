#ifndef SERVER_SERVER_H
#define SERVER_SERVER_H

/* Writes number to "info_number.data" and copies the file with scp to
 * ./info/ of $ROBOT_UPLOAD_USER@$ROBOT_UPLOAD_HOST. Result: -1 when the file
 * cannot be written, a setting is not a plain account or host name, or scp
 * cannot be started; else scp's wait status (0 on success). Blocks until
 * the copy has ended. */
int server_info_number(int number);

#endif
