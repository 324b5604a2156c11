/*
 * Hosts the snapshot list in a window that is built once, hidden when closed and brought back by
 * showSnapshotList. The shared holder owns the window, which in turn owns the list component.
 * closeSnapshotList empties the holder and so deletes both.
 */
#include "ui/main/SnapshotListWindow.h"

#include "model/Constants.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/Native.h"
#include "ui/main/SnapshotsComponent.h"

SnapshotListWindow::SnapshotListWindow (HostController& host)
    : juce::DocumentWindow (translateText ("Snapshots"), Theme::windowBackground, juce::DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar (true);
    setAlwaysOnTop (true);

    auto content = std::make_unique<SnapshotsComponent> (host);
    content->onClose = [this] { setVisible (false); };
    setContentOwned (content.release(), true);

    // By the edges only: a corner resizer would lie over the list's last row.
    setResizable (true, false);
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);

    centreWithSize (defaultWidth, defaultHeight);
    addToDesktop (getDesktopWindowStyleFlags());
    Native::hideTitleBar (*this);
    // The frame changed the window's size: the list is shown at its own size again.
    centreWithSize (defaultWidth, defaultHeight);
    setVisible (true);
}

SnapshotListWindow::~SnapshotListWindow()
{
    // Deletes the list while the window that its onClose refers to is still whole.
    clearContentComponent();
}

void SnapshotListWindow::closeButtonPressed()
{
    setVisible (false);
}

SnapshotsComponent& SnapshotListWindow::list() const
{
    return *static_cast<SnapshotsComponent*> (getContentComponent());
}

SnapshotListWindow* snapshotListWindow()
{
    return dynamic_cast<SnapshotListWindow*> (snapshotListWindowHolder.get());
}

// A window already held keeps the controller it was made with; the argument counts only for a new
// one.
void showSnapshotList (HostController& host)
{
    if (snapshotListWindowHolder == nullptr)
        snapshotListWindowHolder = std::make_unique<SnapshotListWindow> (host);
    snapshotListWindowHolder->setVisible (true);
    snapshotListWindowHolder->toFront (true);
}

// Call this while the controller still exists: the list's destructor unregisters from it.
void closeSnapshotList()
{
    snapshotListWindowHolder.reset();
}
