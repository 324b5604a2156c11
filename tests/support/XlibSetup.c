/* Kept apart from every JUCE header: Xlib's macros clash with JUCE's names.
   A test program is not a JUCEApplication, so it makes Xlib thread-safe and
   lenient about errors itself before any window opens under Xvfb. */
#include <X11/Xlib.h>

#include <stddef.h>

static int lenientXErrorHandler (Display* display, XErrorEvent* event)
{
    (void) display;
    (void) event;
    return 0;
}

/* JUCE looks up the window-manager atoms only if they already exist, and on a bare
   Xvfb with no window manager nobody has made them: its windows then announce no
   protocols and ignore WM_DELETE_WINDOW. A window manager makes them when it starts;
   this connection does it in its place and stays open for the life of the process,
   since Xvfb forgets its atoms when its last client leaves. */
static void makeWindowManagerAtoms (void)
{
    static const char* const names[] = { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING",
                                         "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "_NET_FRAME_EXTENTS" };
    Display* display = XOpenDisplay (NULL);
    if (display == NULL)
        return;
    for (size_t i = 0; i < sizeof (names) / sizeof (names[0]); ++i)
        XInternAtom (display, names[i], False);
    XSync (display, False);
}

void tenvoraPrepareXlibForTests (void)
{
    XInitThreads();
    XSetErrorHandler (lenientXErrorHandler);
    makeWindowManagerAtoms();
}
