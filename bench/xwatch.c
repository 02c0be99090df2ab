// Watches an X display for a top-level window of a given title and prints, on CLOCK_MONOTONIC, when it became
// viewable and, when a colour is given, when that colour first shows in the window's centre column (a sign
// that the page inside has been painted, not only the empty window mapped). The colour must cover a little of
// the column, not most of it: a window not yet painted shows its plain background.
//
//   xwatch TITLE [RRGGBB] [TIMEOUT_SECONDS] [COLUMN]
// COLUMN is the x offset in the window of the column looked at (default: the middle).
// Output lines: "mapped SECONDS" and "painted SECONDS"; exit 1 on time-out.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static long pause_ms = 3;

static void pause_briefly(void) {
    struct timespec t = {pause_ms / 1000, (pause_ms % 1000) * 1000 * 1000};
    nanosleep(&t, NULL);
}

static int has_title(Display* display, Window window, const char* title) {
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, left;
    unsigned char* value = NULL;
    int same = 0;
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &left,
                           &value) == Success && value) {
        same = strcmp((const char*)value, title) == 0;
        XFree(value);
        if (same) return 1;
    }
    char* name = NULL;
    if (XFetchName(display, window, &name) && name) {
        same = strcmp(name, title) == 0;
        XFree(name);
    }
    return same;
}

// Depth-first search below `parent` for a viewable window with the title.
static Window find_window(Display* display, Window parent, const char* title, int depth) {
    Window root, up, *children = NULL;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
        if (attributes.map_state != IsViewable) continue;
        if (has_title(display, children[i], title)) found = children[i];
        else if (depth < 3) found = find_window(display, children[i], title, depth + 1);
    }
    if (children) XFree(children);
    return found;
}

static int column = -1;

static int shows_colour(Display* display, Window window, unsigned long rgb) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return 0;
    Window root = DefaultRootWindow(display), child;
    int x, y;
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    const int at = column >= 0 && column < attributes.width ? column : attributes.width / 2;
    XImage* image = XGetImage(display, root, x + at, y, 1, attributes.height, AllPlanes, ZPixmap);
    if (!image) return 0;
    int count = 0;
    for (int row = 0; row < attributes.height; ++row) count += (XGetPixel(image, 0, row) & 0xffffff) == rgb;
    XDestroyImage(image);
    // A few rows of the colour are a drawn thing (text, a button); a whole column of it is an unpainted
    // window's background.
    return count > 0 && count < attributes.height / 4;
}

static int ignore_errors(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error;
    return 0;  // windows come and go while we look
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s TITLE [RRGGBB] [TIMEOUT_SECONDS]\n", argv[0]);
        return 2;
    }
    const char* title = argv[1];
    const int want_colour = argc > 2 && argv[2][0];
    const unsigned long rgb = want_colour ? strtoul(argv[2], NULL, 16) : 0;
    const double deadline = now() + (argc > 3 ? atof(argv[3]) : 30.0);
    if (argc > 4) column = atoi(argv[4]);
    if (getenv("XWATCH_PAUSE_MS")) pause_ms = atol(getenv("XWATCH_PAUSE_MS"));
    Display* display = XOpenDisplay(NULL);
    if (!display) return 2;
    XSetErrorHandler(ignore_errors);

    Window window = 0;
    while (!(window = find_window(display, DefaultRootWindow(display), title, 0))) {
        if (now() > deadline) return 1;
        pause_briefly();
    }
    printf("mapped %.6f\n", now());
    fflush(stdout);
    if (!want_colour) return 0;
    while (!shows_colour(display, window, rgb)) {
        if (now() > deadline) return 1;
        pause_briefly();
    }
    printf("painted %.6f\n", now());
    return 0;
}
