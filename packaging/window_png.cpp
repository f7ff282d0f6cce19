// Writes what an X display shows of one top-level window, its window manager's
// frame included, as a PNG: the README's screenshot.
// Usage: window_png OUTPUT.png TITLE   (the first window whose title contains TITLE)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "png_file.h"

namespace {

// The first window on screen whose title contains the text.
Window FindTitled(Display* dpy, Window w, const char* title) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(dpy, w, &attributes) || attributes.map_state != IsViewable) return None;
  char* name = nullptr;
  if (XFetchName(dpy, w, &name) && name) {
    bool found = std::strstr(name, title) != nullptr;
    XFree(name);
    if (found) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  Window result = None;
  if (XQueryTree(dpy, w, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && result == None; ++i)
      result = FindTitled(dpy, children[i], title);
    if (children) XFree(children);
  }
  return result;
}

// The window manager's frame: the ancestor that is a child of the root.
Window TopLevel(Display* dpy, Window w) {
  for (;;) {
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return w;
    if (children) XFree(children);
    if (parent == root) return w;
    w = parent;
  }
}

// A colour channel of a pixel, scaled to 8 bits.
unsigned Channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  unsigned long max = mask >> shift;
  return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.png TITLE\n", argv[0]);
    return 2;
  }
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "%s: no X display\n", argv[0]);
    return 1;
  }
  Window root = DefaultRootWindow(dpy);
  Window client = FindTitled(dpy, root, argv[2]);
  if (client == None) {
    std::fprintf(stderr, "%s: no window titled \"%s\"\n", argv[0], argv[2]);
    return 1;
  }
  XWindowAttributes frame;
  XGetWindowAttributes(dpy, TopLevel(dpy, client), &frame);
  unsigned width = frame.width + 2 * frame.border_width;
  unsigned height = frame.height + 2 * frame.border_width;
  // Read from the root: the screen as shown, the frame's decorations and children included.
  XImage* image = XGetImage(dpy, root, frame.x, frame.y, width, height, AllPlanes, ZPixmap);
  if (!image) {
    std::fprintf(stderr, "%s: cannot read the screen\n", argv[0]);
    return 1;
  }
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) {
      unsigned long p = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
      pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | Channel(p, image->red_mask) << 16 |
                                                   Channel(p, image->green_mask) << 8 |
                                                   Channel(p, image->blue_mask);
    }
  XDestroyImage(image);
  XCloseDisplay(dpy);
  if (!WritePngFile(argv[1], pixels, width, height)) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
