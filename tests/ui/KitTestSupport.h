#pragma once

#include "support/MessageLoop.h"
#include "ui/kit/Theme.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

// Small helpers of the interface kit's tests: the theme as the default look, pixel
// probes on rendered images, and input handed to a window's peer as the system does.
namespace kit_test
{
// Makes the theme the look of every window and every text for the test's span.
class ScopedThemeLook
{
public:
    ScopedThemeLook()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        juce::Typeface::clearTypefaceCache();
    }
    ~ScopedThemeLook()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        juce::Typeface::clearTypefaceCache();
    }
    Theme::LookAndFeel look;
};

inline bool haveDisplay()
{
    const char* d = std::getenv ("DISPLAY");
    return d != nullptr && *d != 0;
}

inline juce::Colour pixel (const juce::Image& image, int x, int y)
{
    if (! image.isValid() || x < 0 || y < 0 || x >= image.getWidth() || y >= image.getHeight())
        return juce::Colour (0xff000000u);
    return image.getPixelAt (x, y);
}

inline bool close (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}

// Where rendered galleries and samples go: the build folder, to be looked at and,
// when right, copied to docs/screenshots/.
inline juce::File outputFile (const juce::String& name)
{
    auto dir = juce::File (TENVORA_BINARY_DIR).getChildFile ("screenshots");
    dir.createDirectory();
    return dir.getChildFile (name);
}

inline bool savePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

inline juce::Image loadPng (const juce::File& file)
{
    return juce::ImageFileFormat::loadFrom (file);
}

inline juce::ComponentPeer& peerOf (juce::Component& c)
{
    auto* peer = c.getPeer();
    if (peer == nullptr)
        throw std::runtime_error ("component is not on the desktop");
    return *peer;
}

// Runs xdotool with the arguments, pumping the message loop until it ends, so that a
// window of this process can answer what it does; true when it ran to success.
inline bool xdotool (const juce::StringArray& arguments)
{
    juce::ChildProcess tool;
    juce::StringArray command { "xdotool" };
    command.addArray (arguments);
    if (! tool.start (command, 0))
        return false;
    if (! testing_support::runMessageLoopUntil ([&] { return ! tool.isRunning(); }))
    {
        tool.kill();
        return false;
    }
    return tool.getExitCode() == 0;
}

// A real click of the pointer at a point of the screen (JUCE's buttons look at the
// real pointer, so input handed to a peer alone would not click them).
inline bool clickOnScreen (juce::Point<int> at)
{
    return xdotool ({ "mousemove", juce::String (at.x), juce::String (at.y), "click", "1" });
}

// A click at a point of a top-level component, in its own coordinates.
inline bool click (juce::Component& topLevel, juce::Point<float> at)
{
    return clickOnScreen (topLevel.localPointToGlobal (at).roundToInt());
}

// A key as the system hands it to the window with the keyboard focus.
inline bool pressKey (juce::Component& topLevel, const juce::KeyPress& key)
{
    return peerOf (topLevel).handleKeyPress (key);
}

// The component's whole top-level window as it is drawn now.
inline juce::Image snapshotOf (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}
}

