/* Kept apart from every JUCE header: Xlib's macros clash with JUCE's names.
   Asks a top-level window to close the way a window manager does when the user
   presses its close button: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. */
#include <X11/Xlib.h>

#include <stdlib.h>
#include <string.h>

int tenvoraSendWindowDelete (unsigned long window)
{
    Display* display = XOpenDisplay (NULL);
    if (display == NULL)
        return 0;

    XEvent event;
    memset (&event, 0, sizeof (event));
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window) window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;

    const Status sent = XSendEvent (display, (Window) window, False, NoEventMask, &event);
    XFlush (display);
    XCloseDisplay (display);
    return sent != 0;
}
