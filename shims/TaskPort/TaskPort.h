#ifndef VD_SHIMS_TASKPORT_H
#define VD_SHIMS_TASKPORT_H

/* The handle through which the current process's own task information is
 * read. On Linux that is the process id: its records live under
 * /proc/<id>. */

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

pid_t get_current_task_port(void);

#ifdef __cplusplus
}
#endif

#endif
