/* Watches an X display for the first toplevel window to be mapped, then for
 * the first picture of it with both a white and a dark pixel: both pages
 * write white text on a dark ground, so that picture is the page's first
 * paint. White alone is not enough: a bare window shows GTK's light grey
 * ground, and its web view a white one, before the page paints; dark alone
 * is a frame drawn under a page not yet painted.
 * Prints "ready" once it listens, then "mapped <ms>" and "painted <ms>" (or
 * "painted -" when no page came within 60 s of the map), each moment
 * in milliseconds of CLOCK_MONOTONIC, the clock the harness starts the
 * program by.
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

static int has_page(Display *d, Window w, int width, int height) {
  XImage *image = XGetImage(d, w, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
  if (image == NULL) return 0;
  int white = 0, dark = 0;
  for (int y = 0; y < height && !(white && dark); y += 1) {
    for (int x = 0; x < width; x += 1) {
      unsigned long p = XGetPixel(image, x, y);
      unsigned long r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      white = white || (r > 230 && g > 230 && b > 230);
      dark = dark || (r < 48 && g < 48 && b < 48);
    }
  }
  XDestroyImage(image);
  return white && dark;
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
  printf("mapped %.3f\n", mapped);
  fflush(stdout);
  while (now_ms() - mapped < 60000) {
    if (has_page(d, window, width, height)) {
      printf("painted %.3f\n", now_ms());
      return 0;
    }
    usleep(5000);
  }
  printf("painted -\n");
  return 0;
}
