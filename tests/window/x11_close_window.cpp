// Test tool: asks the X11 window whose title is the last argument to close, as a window
// manager's close button would (WM_DELETE_WINDOW). With --probe it only looks for the window.
// Exits 0 when the window was found (and the request sent), 1 when no window matched.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string window_title(Display* display, Window window) {
  Atom utf8_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count, remaining;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, utf8_name, 0, 1024, False, utf8, &type, &format, &count,
                         &remaining, &data) == Success && data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return title;
}

Window find_window(Display* display, Window root, const std::string& wanted) {
  if (window_title(display, root) == wanted) return root;
  Window parent, *children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && found == 0; ++i) {
      found = find_window(display, children[i], wanted);
    }
    if (children != nullptr) XFree(children);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  bool probe = argc == 3 && std::strcmp(argv[1], "--probe") == 0;
  if (argc != 2 && !probe) {
    std::fprintf(stderr, "usage: %s [--probe] <window title>\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  Window window = find_window(display, DefaultRootWindow(display), argv[argc - 1]);
  if (window == 0 || probe) {
    XCloseDisplay(display);
    return window == 0 ? 1 : 0;
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return 0;
}
