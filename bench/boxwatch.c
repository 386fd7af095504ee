/*
 * Reports the moment a window titled TITLE is on the screen, without polling.
 *
 *   boxwatch TITLE TIMEOUT_S
 *
 * Prints "watching" once it listens (start the action after that line), then
 * "seen=SECONDS": CLOCK_MONOTONIC (Python's time.monotonic() on Linux) when
 * the window manager's client list held a viewable window of that title.
 * Woken only by X events: changes of the root's _NET_CLIENT_LIST, and the map
 * of a listed window of that title that was not viewable yet. Looking every
 * tenth of a second with X tools would take CPU from what is being timed.
 *
 * Exit: 0 seen, 1 not within TIMEOUT_S, 2 usage or X error.
 */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_s(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* A window may be gone by the time we ask about it; that is no error here. */
static int ignore_x_errors(Display *display, XErrorEvent *event)
{
	(void)display;
	(void)event;
	return 0;
}

static int has_title(Display *display, Window window, const char *title)
{
	XTextProperty property;
	Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
	int same = 0;
	/* Wine sets both; _NET_WM_NAME is UTF-8, WM_NAME may not be. */
	if (XGetTextProperty(display, window, &property, net_wm_name) && property.value) {
		same = property.nitems == strlen(title) && memcmp(property.value, title, property.nitems) == 0;
		XFree(property.value);
		if (same)
			return 1;
	}
	char *name = NULL;
	same = XFetchName(display, window, &name) && name && strcmp(name, title) == 0;
	if (name)
		XFree(name);
	return same;
}

static int viewable(Display *display, Window window)
{
	XWindowAttributes attributes;
	return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

/* 1 when a listed window of that title is viewable. Listed ones that are not
 * yet get their map reported to us. */
static int title_on_screen(Display *display, Atom client_list, const char *title)
{
	Atom type;
	int format;
	unsigned long count, after;
	unsigned char *data = NULL;
	int found = 0;
	if (XGetWindowProperty(display, DefaultRootWindow(display), client_list, 0, 1 << 16, False, XA_WINDOW, &type,
			       &format, &count, &after, &data) != Success || !data)
		return 0;
	Window *windows = (Window *)data;
	for (unsigned long i = 0; i < count && !found; i++) {
		if (!has_title(display, windows[i], title))
			continue;
		XSelectInput(display, windows[i], StructureNotifyMask);
		found = viewable(display, windows[i]);
	}
	XFree(data);
	return found;
}

int main(int argc, char **argv)
{
	if (argc != 3) {
		fprintf(stderr, "usage: boxwatch TITLE TIMEOUT_S\n");
		return 2;
	}
	const char *title = argv[1];
	double deadline = now_s() + atof(argv[2]);
	Display *display = XOpenDisplay(NULL);
	if (!display) {
		fprintf(stderr, "boxwatch: cannot open display\n");
		return 2;
	}
	XSetErrorHandler(ignore_x_errors);
	Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
	XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
	XSync(display, False);
	printf("watching\n");
	fflush(stdout);
	for (;;) {
		if (title_on_screen(display, client_list, title)) {
			printf("seen=%.6f\n", now_s());
			return 0;
		}
		/* Sleep until the client list changes or a window we asked about is mapped
		 * (events queued while we asked count too). */
		for (;;) {
			int events = 0;
			while (XPending(display)) {
				XEvent event;
				XNextEvent(display, &event);
				events++;
			}
			if (events)
				break;
			double left = deadline - now_s();
			if (left <= 0) {
				fprintf(stderr, "boxwatch: no window titled \"%s\"\n", title);
				return 1;
			}
			struct pollfd connection = {ConnectionNumber(display), POLLIN, 0};
			if (poll(&connection, 1, (int)(left * 1000) + 1) > 0)
				break;
		}
	}
}
