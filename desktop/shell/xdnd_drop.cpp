// Test tool: drops files on an X window the way a file manager does, by speaking the XDND
// protocol (enter, positions, drop, answering the selection request, waiting for finished), so
// the window tests see a real drop without a pointer or a drag source program.
//
//   xdnd_drop <window id> <file> [file ...]     exit 0 when the target reported the drop done
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

Display* display;
Window source;
Window target;
Atom atom(const char* name) { return XInternAtom(display, name, False); }

void send(const char* type, long l1, long l2, long l3, long l4) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = atom(type);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(source);
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

// A server timestamp: the selection owner's time must not be CurrentTime.
Time server_time() {
  XSelectInput(display, source, PropertyChangeMask);
  XChangeProperty(display, source, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  XWindowEvent(display, source, PropertyChangeMask, &event);
  return event.xproperty.time;
}

void answer_selection_request(const XSelectionRequestEvent& request, const std::string& uris) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.time = request.time;
  reply.xselection.property = None;
  if (request.target == atom("text/uri-list")) {
    XChangeProperty(display, request.requestor, request.property, request.target, 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(uris.data()),
                    static_cast<int>(uris.size()));
    reply.xselection.property = request.property;
  }
  XSendEvent(display, request.requestor, False, NoEventMask, &reply);
  XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: xdnd_drop <window id> <file> [file ...]\n");
    return 2;
  }
  display = XOpenDisplay(nullptr);
  if (!display) return 3;
  target = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
  std::string uris;
  for (int i = 2; i < argc; ++i) uris += std::string("file://") + argv[i] + "\r\n";

  source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Time time = server_time();
  XSetSelectionOwner(display, atom("XdndSelection"), source, time);

  XWindowAttributes attributes;
  XGetWindowAttributes(display, target, &attributes);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(display, target, DefaultRootWindow(display), attributes.width / 2,
                        attributes.height / 2, &x, &y, &child);

  send("XdndEnter", 5L << 24, static_cast<long>(atom("text/uri-list")), 0, 0);
  int positions = 0;
  bool dropped = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, static_cast<long>(time),
       static_cast<long>(atom("XdndActionCopy")));
  while (std::chrono::steady_clock::now() < deadline) {
    if (!XPending(display)) {
      struct timespec pause{0, 5'000'000};
      nanosleep(&pause, nullptr);
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == SelectionRequest) {
      answer_selection_request(event.xselectionrequest, uris);
    } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndStatus")) {
      // A few positions as a hand would make them, then the drop once the target accepts.
      if (++positions < 3) {
        send("XdndPosition", 0, (static_cast<long>(x + positions) << 16) | y,
             static_cast<long>(time), static_cast<long>(atom("XdndActionCopy")));
      } else if (!dropped && (event.xclient.data.l[1] & 1)) {
        send("XdndDrop", 0, static_cast<long>(time), 0, 0);
        dropped = true;
      } else if (!dropped) {
        send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, static_cast<long>(time),
             static_cast<long>(atom("XdndActionCopy")));
      }
    } else if (event.type == ClientMessage &&
               event.xclient.message_type == atom("XdndFinished")) {
      XCloseDisplay(display);
      return 0;
    }
  }
  std::fprintf(stderr, "xdnd_drop: no XdndFinished (positions answered: %d, dropped: %d)\n",
               positions, dropped);
  XCloseDisplay(display);
  return 1;
}
