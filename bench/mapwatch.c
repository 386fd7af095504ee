/*
 * Starts a program and reports when its window is mapped and how much memory it peaked at.
 *
 *   mapwatch TITLE SETTLE_MS -- PROGRAM ARGS...
 *
 * Listens for MapNotify on the root window before the program starts, so
 * the moment the X server maps a top-level window titled TITLE is seen as it
 * happens, not polled. SETTLE_MS after that the program (and every process
 * it started) is killed; its peak resident set comes from wait4.
 *
 * Prints one line:  map_ms=12.34 cpu_ms=10.12 peak_rss_kb=45678
 * cpu_ms is the CPU time of the program's main thread up to the map
 * (/proc/PID/schedstat): steadier than the wall time on a busy machine.
 * Runs on a display without a window manager: there the program's own
 * top-level window is the root's child that gets mapped.
 *
 * Exit: 0 measured, 1 the window never came (10 s), 2 usage or X error.
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/* A window may be gone by the time we ask for its name; that is no error here. */
static int ignore_x_errors(Display *display, XErrorEvent *event)
{
	(void)display;
	(void)event;
	return 0;
}

static int has_title(Display *display, Window window, const char *title)
{
	char *name = NULL;
	int same = XFetchName(display, window, &name) && name && strcmp(name, title) == 0;
	if (name)
		XFree(name);
	return same;
}

/* VmHWM of a live process in KiB, -1 if unknown. */
static long peak_rss_kb(pid_t pid)
{
	char path[64], line[256];
	long kb = -1;
	snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
	FILE *status = fopen(path, "r");
	if (!status)
		return -1;
	while (fgets(line, sizeof line, status))
		if (sscanf(line, "VmHWM: %ld", &kb) == 1)
			break;
	fclose(status);
	return kb;
}

/* CPU time of a live process's main thread in ms, -1 if unknown. */
static double cpu_ms(pid_t pid)
{
	char path[64];
	unsigned long long ns;
	snprintf(path, sizeof path, "/proc/%d/schedstat", (int)pid);
	FILE *stat = fopen(path, "r");
	if (!stat)
		return -1;
	int found = fscanf(stat, "%llu", &ns) == 1;
	fclose(stat);
	return found ? ns / 1e6 : -1;
}

/* Waits up to timeout_ms for the titled window to be mapped; returns the time or -1. */
static double wait_for_map(Display *display, const char *title, double timeout_ms)
{
	double deadline = now_ms() + timeout_ms;
	for (;;) {
		while (XPending(display)) {
			XEvent event;
			XNextEvent(display, &event);
			if (event.type == MapNotify) {
				double seen = now_ms();
				if (has_title(display, event.xmap.window, title))
					return seen;
			}
		}
		double left = deadline - now_ms();
		if (left <= 0)
			return -1;
		struct pollfd connection = {ConnectionNumber(display), POLLIN, 0};
		poll(&connection, 1, (int)left + 1);
	}
}

int main(int argc, char **argv)
{
	if (argc < 5 || strcmp(argv[3], "--") != 0) {
		fprintf(stderr, "usage: mapwatch TITLE SETTLE_MS -- PROGRAM ARGS...\n");
		return 2;
	}
	const char *title = argv[1];
	int settle_ms = atoi(argv[2]);
	Display *display = XOpenDisplay(NULL);
	if (!display) {
		fprintf(stderr, "mapwatch: cannot open display\n");
		return 2;
	}
	XSetErrorHandler(ignore_x_errors);
	XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
	XSync(display, False);
	/* Processes the program starts and leaves behind are ours to reap. */
	prctl(PR_SET_CHILD_SUBREAPER, 1);

	double started = now_ms();
	pid_t pid = fork();
	if (pid < 0) {
		perror("mapwatch: fork");
		return 2;
	}
	if (pid == 0) {
		close(ConnectionNumber(display));
		setpgid(0, 0);
		execvp(argv[4], argv + 4);
		perror("mapwatch: exec");
		_exit(127);
	}
	setpgid(pid, pid);
	double mapped = wait_for_map(display, title, 10000);
	double cpu = cpu_ms(pid);
	long peak_kb = -1;
	if (mapped >= 0) {
		usleep((useconds_t)settle_ms * 1000);
		peak_kb = peak_rss_kb(pid);
	}
	kill(-pid, SIGKILL);
	while (waitpid(-1, NULL, 0) > 0 || errno == EINTR)
		;
	if (mapped < 0) {
		fprintf(stderr, "mapwatch: no window titled \"%s\" was mapped\n", title);
		return 1;
	}
	printf("map_ms=%.2f cpu_ms=%.2f peak_rss_kb=%ld\n", mapped - started, cpu, peak_kb);
	return 0;
}
