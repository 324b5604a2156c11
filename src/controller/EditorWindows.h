#pragma once

// The plugin editor windows the controller keeps, by slot id. The chain and strip
// edits tell it when windows may have gone stale (a slot lost its plugin or the plugin
// was replaced), when a channel's titles changed and when the windows' control bars
// must show new settings. This build opens no editor window, so there is none to close,
// retitle, refresh or find showing, and each of these does nothing.
//
// Message thread only.
class EditorWindows
{
public:
    // Deletes the windows whose slot no longer holds a running instance of the plugin
    // they were made for.
    void closeStale() {}
    // Retitles the open windows of the channel (the label, or the plugin's name).
    void updateTitles (int channel) { (void) channel; }
    // Rebuilds the control bar of every open window.
    void refreshBars() {}
    // Brings every window to the touchscreen-friendly mode given.
    void applyTouchscreenMode (bool on) { (void) on; }
    // The slot's window exists and is visible.
    bool isShowing (int slotId) const { (void) slotId; return false; }
};
