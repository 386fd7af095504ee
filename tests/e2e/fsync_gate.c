/* Preloaded into the program by test_window_while_disk_waits.py: each fsync of
 * the program named in ZELBRIM_FSYNC_GATE_PROGRAM waits, once it has said so by
 * creating <gate>/held, until the test creates <gate>/release. A disk that takes
 * its time (a USB stick, a network home), held for exactly as long as the test
 * needs, with no clock involved. Other processes (wrappers, mpremote) are left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int held_here(void) {
    const char* program = getenv("ZELBRIM_FSYNC_GATE_PROGRAM");
    return program && strcmp(program, program_invocation_short_name) == 0;
}

static void wait_at_gate(void) {
    const char* gate = getenv("ZELBRIM_FSYNC_GATE");
    if (!gate || !held_here()) return;
    char held[PATH_MAX], release[PATH_MAX];
    snprintf(held, sizeof held, "%s/held", gate);
    snprintf(release, sizeof release, "%s/release", gate);
    int saved_errno = errno;
    int marker = open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (marker >= 0) close(marker);
    const struct timespec look_again = {0, 10 * 1000 * 1000};
    while (access(release, F_OK) != 0) nanosleep(&look_again, NULL);
    errno = saved_errno;
}

int fsync(int fd) {
    static int (*real_fsync)(int);
    if (!real_fsync) real_fsync = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    wait_at_gate();
    return real_fsync(fd);
}

int fdatasync(int fd) {
    static int (*real_fdatasync)(int);
    if (!real_fdatasync) real_fdatasync = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    wait_at_gate();
    return real_fdatasync(fd);
}
