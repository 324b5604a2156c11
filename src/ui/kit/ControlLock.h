#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The program-wide lock of the controls against stray touches, clicks and keys. One
// flag with change notification; it locks no threads. Message thread only.
class ControlLock : public juce::ChangeBroadcaster
{
public:
    ~ControlLock() override;

    // Made on first use, destroyed with the program's static objects.
    static ControlLock& getInstance();

    // The one key combination that unlocks from a lock overlay; the Lock Controls
    // command has it as its default shortcut, so the same keys lock and unlock.
    static juce::KeyPress unlockKey();

    // Nothing when the value is the present one; otherwise stores it, closes every
    // open popup menu when locking, and tells the listeners before returning.
    void setLocked (bool shouldBeLocked);

    bool locked = false;

private:
    ControlLock() = default;
    JUCE_DECLARE_NON_COPYABLE (ControlLock)
};
