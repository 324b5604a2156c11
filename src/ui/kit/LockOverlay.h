#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Lies over a view while the controls are locked: darkens it, shows a short text,
// swallows every click, wheel movement and key, and unlocks on the one unlock key.
// The owner keeps it in front of its other children and sizes it; it shows and hides
// itself with the control lock.
class LockOverlay : public juce::Component, private juce::ChangeListener
{
public:
    explicit LockOverlay (juce::String text);
    ~LockOverlay() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    // Made while locked, the overlay comes in front and takes the keys once its owner
    // has put it on the screen.
    void parentHierarchyChanged() override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void applyLockState();

    juce::String text;
};
