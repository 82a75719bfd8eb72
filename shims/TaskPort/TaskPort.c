/*
 * Gives the calling process's own id, read afresh on each call.
 */
#include "shims/TaskPort/TaskPort.h"

#include <unistd.h>

pid_t get_current_task_port(void) { return getpid(); }
