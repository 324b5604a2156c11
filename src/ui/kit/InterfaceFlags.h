#pragma once

// The process-wide interface flags, read and written on the message thread only.
// The application sets both from the settings of the same names at start-up.
namespace Theme
{
// Views enlarge fonts, menu rows, list rows, sheets and bars while this is true.
extern bool TouchscreenFriendly;
// Hover tips show their full help while this is true.
extern bool HoverHelp;
}
