#ifndef VISION_STDOUT_WRITE_H
#define VISION_STDOUT_WRITE_H

#include <stddef.h>

/* Writes size bytes to standard output in as few writes as it takes, after
 * what stdio holds: the program's line-buffered stdout would make each line
 * of a picture a write of its own. Gives up quietly on a failed write. */
void stdout_write(const char *data, size_t size);

#endif
