/* Kept apart from every JUCE header: Xlib's macros clash with JUCE's names.
   A test program is not a JUCEApplication, so it makes Xlib thread-safe and
   lenient about errors itself before any window opens under Xvfb. */
#include <X11/Xlib.h>

static int lenientXErrorHandler (Display* display, XErrorEvent* event)
{
    (void) display;
    (void) event;
    return 0;
}

void tenvoraPrepareXlibForTests (void)
{
    XInitThreads();
    XSetErrorHandler (lenientXErrorHandler);
}
