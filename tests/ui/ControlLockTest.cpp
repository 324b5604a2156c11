#include "KitTestSupport.h"

#include "ui/kit/ControlLock.h"

using namespace kit_test;

namespace
{
struct CountingListener : juce::ChangeListener
{
    int calls = 0;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++calls; }
};

// Leaves the process-wide lock open whatever the test did.
struct LockReset
{
    ~LockReset() { ControlLock::getInstance().setLocked (false); }
};
}

// A repeated lock sends a second message, or the listeners hear of it only later.
TEST (ControlLock, ChangesNotifyAtOnceAndRepeatsNotifyNobody)
{
    LockReset reset;
    auto& lock = ControlLock::getInstance();
    EXPECT_EQ (&lock, &ControlLock::getInstance());
    ASSERT_FALSE (lock.locked);

    CountingListener listener;
    lock.addChangeListener (&listener);
    lock.setLocked (true);
    EXPECT_TRUE (lock.locked);
    EXPECT_EQ (listener.calls, 1);   // before setLocked returned
    lock.setLocked (true);
    EXPECT_EQ (listener.calls, 1);
    lock.setLocked (false);
    EXPECT_FALSE (lock.locked);
    EXPECT_EQ (listener.calls, 2);
    lock.setLocked (false);
    testing_support::runMessageLoopFor (50);
    EXPECT_EQ (listener.calls, 2);
    lock.removeChangeListener (&listener);
}

// A menu opened before the lock stays open and usable under it.
TEST (ControlLock, LockingRemovesAnOpenPopupMenu)
{
    ASSERT_TRUE (haveDisplay());
    LockReset reset;
    ScopedThemeLook theme;

    juce::Component window;
    window.setBounds (100, 100, 300, 200);
    window.addToDesktop (0);
    window.setVisible (true);
    // A menu closes by itself while no window of the program has the focus.
    window.setWantsKeyboardFocus (true);
    window.toFront (true);
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return juce::Process::isForegroundProcess(); }));
    const int windowsBefore = juce::Desktop::getInstance().getNumComponents();

    juce::PopupMenu menu;
    menu.addItem (1, "One");
    menu.addItem (2, "Two");
    int chosen = -1;
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&window), [&] (int r) { chosen = r; });
    ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] {
        return juce::Desktop::getInstance().getNumComponents() > windowsBefore;
    }));

    // The menu stays open by itself...
    testing_support::runMessageLoopFor (300);
    ASSERT_GT (juce::Desktop::getInstance().getNumComponents(), windowsBefore);
    ASSERT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 1);

    // ...and is closed within the locking call, its window removed just after.
    ControlLock::getInstance().setLocked (true);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] {
        return juce::Desktop::getInstance().getNumComponents() == windowsBefore && chosen == 0;
    }));
    EXPECT_EQ (chosen, 0);
}

// The unlock key is not Ctrl+Shift+L, or depends on the letter's case.
TEST (ControlLock, UnlockKeyIsCtrlShiftL)
{
    const auto key = ControlLock::unlockKey();
    EXPECT_TRUE (key == juce::KeyPress::createFromDescription ("ctrl + shift + L"));
    EXPECT_TRUE (key == juce::KeyPress ('L', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0));
    EXPECT_FALSE (key == juce::KeyPress ('l', juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_FALSE (key == juce::KeyPress ('s', juce::ModifierKeys::ctrlModifier, 0));
}
