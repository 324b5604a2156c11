// Kept apart from every JUCE header: Xlib's macros clash with JUCE's names.
#include <X11/Xlib.h>

#include <cstring>

// Asks a window to close as a window manager would, with a WM_DELETE_WINDOW message sent over its
// own short-lived display connection.
extern "C" int kitTestSendWindowDelete (unsigned long window)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 0;

    XEvent event;
    std::memset (&event, 0, sizeof (event));
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window) window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;

    // With an empty mask the event goes to the client that created the window; a nonzero status
    // doesn't show that it closed.
    const Status sent = XSendEvent (display, (Window) window, False, NoEventMask, &event);
    XFlush (display);
    XCloseDisplay (display);
    return sent != 0;
}
