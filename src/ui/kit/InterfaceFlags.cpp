/*
 * Defines the flags with the values they hold until the settings are applied.
 */
#include "ui/kit/InterfaceFlags.h"

namespace Theme
{
bool TouchscreenFriendly = false;
bool HoverHelp = true;
}
