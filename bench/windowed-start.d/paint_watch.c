/* Watches an X display for the first toplevel window to be mapped, then for
 * the first white pixel in it: both pages write white text on a dark ground,
 * so that pixel is the page's first paint, whatever the window drew before.
 * Prints "ready" once it listens, then "map->paint <ms>" (or "map->paint -"
 * when nothing white came within 60 s of the map).
 *   paint_watch */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* A window read while it is not viewable is an error, not a reason to stop. */
static int ignore_errors(Display *d, XErrorEvent *e) {
  (void)d, (void)e;
  return 0;
}

static int has_white(Display *d, Window w, int width, int height) {
  XImage *image = XGetImage(d, w, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
  if (image == NULL) return 0;
  int found = 0;
  for (int y = 0; y < height && !found; y += 1) {
    for (int x = 0; x < width; x += 1) {
      unsigned long p = XGetPixel(image, x, y);
      if (((p >> 16) & 0xff) > 230 && ((p >> 8) & 0xff) > 230 && (p & 0xff) > 230) {
        found = 1;
        break;
      }
    }
  }
  XDestroyImage(image);
  return found;
}

int main(void) {
  Display *d = XOpenDisplay(NULL);
  if (d == NULL) return 1;
  XSetErrorHandler(ignore_errors);
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, False);
  printf("ready\n");
  fflush(stdout);

  /* The program's window: a toplevel of some size, not a menu or tooltip. */
  Window window = 0;
  int width = 0, height = 0;
  while (window == 0) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != MapNotify || e.xmap.override_redirect) continue;
    XWindowAttributes a;
    if (XGetWindowAttributes(d, e.xmap.window, &a) && a.width >= 100 && a.height >= 100) {
      window = e.xmap.window;
      width = a.width;
      height = a.height;
    }
  }
  const double mapped = now_ms();
  while (now_ms() - mapped < 60000) {
    if (has_white(d, window, width, height)) {
      printf("map->paint %.1f\n", now_ms() - mapped);
      return 0;
    }
    usleep(5000);
  }
  printf("map->paint -\n");
  return 0;
}
