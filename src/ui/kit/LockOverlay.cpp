/*
 * Follows ControlLock and takes the input while it is visible. applyLockState() brings visibility,
 * stacking and focus into line with the lock, at construction and on each change notice. The
 * unlock key changes only ControlLock, whose synchronous notice comes back here and hides the
 * overlay before keyPressed() returns.
 */
#include "ui/kit/LockOverlay.h"

#include "ui/kit/ControlLock.h"
#include "ui/kit/Theme.h"

LockOverlay::LockOverlay (juce::String overlayText)
    : text (std::move (overlayText))
{
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);
    ControlLock::getInstance().addChangeListener (this);
    applyLockState();
}

LockOverlay::~LockOverlay()
{
    ControlLock::getInstance().removeChangeListener (this);
}

void LockOverlay::changeListenerCallback (juce::ChangeBroadcaster*)
{
    applyLockState();
}

void LockOverlay::parentHierarchyChanged()
{
    if (ControlLock::getInstance().locked)
        applyLockState();
}

void LockOverlay::applyLockState()
{
    const bool locked = ControlLock::getInstance().locked;
    setVisible (locked);
    if (locked)
    {
        // In front of the controls, and the keys come here rather than to them.
        toFront (false);
        grabKeyboardFocus();
    }
}

bool LockOverlay::keyPressed (const juce::KeyPress& key)
{
    auto& lock = ControlLock::getInstance();
    if (key == ControlLock::unlockKey() && lock.locked)
        lock.setLocked (false);
    // True for every key, so that none travels on to the parent.
    return true;
}

// Left empty because the inherited version would pass the wheel on to the parent.
void LockOverlay::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&)
{
}

void LockOverlay::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (juce::Colour (0x73000000u));
    g.setColour (juce::Colour (0xe6ffffffu));
    // The text grows with the view: a height of 280 gives 20, and the limits are 13 and 26.
    g.setFont (Theme::font ((float) juce::jlimit (13, 26, h / 14), true));
    g.drawFittedText (text, juce::Rectangle<int> (16, 16, juce::jmax (0, w - 32), juce::jmax (0, h - 32)),
                      juce::Justification::centred, 2);
}
