#include "ui/kit/ControlLock.h"

ControlLock::~ControlLock() = default;

ControlLock& ControlLock::getInstance()
{
    static ControlLock instance;
    return instance;
}

juce::KeyPress ControlLock::unlockKey()
{
    return juce::KeyPress ('l', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0);
}

void ControlLock::setLocked (bool shouldBeLocked)
{
    if (shouldBeLocked == locked)
        return;

    locked = shouldBeLocked;

    // A menu opened before the lock must not stay usable under it.
    if (locked)
        juce::PopupMenu::dismissAllActiveMenus();

    sendSynchronousChangeMessage();
}
