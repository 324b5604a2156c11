#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class HostController;
class SnapshotsComponent;

// The window of the snapshot list: always on top, with the program's own frame and no
// title bar (the list's header takes its place), resizable by its edges within
// 520 × 500 and 1400 × 1000. Its close button and the list's only hide it; the window
// and the list, with its selection and any MIDI learning, stay until it is deleted.
// There is at most one, in snapshotListWindowHolder (model/Constants.h).
class SnapshotListWindow : public juce::DocumentWindow
{
public:
    static constexpr int defaultWidth = 700, defaultHeight = 640;
    static constexpr int minimumWidth = 520, minimumHeight = 500;
    static constexpr int maximumWidth = 1400, maximumHeight = 1000;

    explicit SnapshotListWindow (HostController& host);
    ~SnapshotListWindow() override;

    void closeButtonPressed() override;

    SnapshotsComponent& list() const;
};

// Makes the window for the controller when there is none, then shows it in front with
// the keyboard focus.
void showSnapshotList (HostController& host);
// Deletes the window, when there is one; any snapshot MIDI learning ends with it.
void closeSnapshotList();
// The window in the holder, or null.
SnapshotListWindow* snapshotListWindow();
