#pragma once

#include "ui/strips/ChannelEntry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

class HostController;

// The routing box of one side of a channel strip: chooses which channel or stereo pair
// of the selected device the strip reads from (input) or writes to (output), "—" for
// none, on the output side also "↓ below" (feed the strip below), and on a side with
// more than 64 channels "Type a number..." with the channels in submenus of 64. The
// list is laid out in columns of 16 under MONO and STEREO headings.
//
// The box keeps no routing of its own: refresh reads the channel's record, rebuilds
// the list only when what it was built from changed (48 boxes refresh after every
// change message) and always selects the current routing. A choice goes through the
// controller's routing operations and comes back as a refresh.
//
// A press does not open the list at once, because on a touch screen it may start a
// scroll of the strips view: the list opens on release after a tap, or while the
// finger is still down after a 280 ms hold; a move of more than 8 px first cancels.
// A right-click or Alt-click runs onContextClick instead (the routing menu).
class RoutingComboBox : public juce::ComboBox,
                        public juce::Timer
{
public:
    // Item ids: the routing encoding of the list.
    enum ItemId
    {
        headerId = -1,         // headings and the divider: never chosen
        noneId = 1,            // "—"
        firstMonoId = 2,       // 2 + n: device channel n
        firstPairId = 1000,    // 1000 + n: the pair n, n + 1
        belowId = 2001,        // output side: feed the strip below
        typeNumberId = 2002,   // open the typed entry
        notAvailableId = 3000  // the stored channel the device lacks, disabled
    };

    // The time a press is held still before the list opens under the finger.
    static constexpr int holdMs = 280;
    // How far a press may move before it no longer opens the list.
    static constexpr int cancelDistance = 8;
    // Above this many device channels the list uses submenus and the typed entry.
    static constexpr int largeDeviceChannels = 64;
    // Items per column of the list.
    static constexpr int columnItems = 16;

    RoutingComboBox (HostController& host, int channel, bool isOutput);
    ~RoutingComboBox() override;

    // Brings the box up to date with the model: rebuilds the list when the device's
    // channel count, the stored channel that needs an item of its own, the stored
    // pair flag, the row height or the touchscreen-friendly mode changed (and, above
    // 64 channels, the stored channel, whose item and submenu are ticked), then
    // selects the current routing without a change notification. The input box hides
    // itself while the channel is fed from the strip above (the strip hides its
    // caption then).
    void refresh();

    // The right button or Alt with the left button: opens the routing menu. Set by
    // the constructor to the routing menu shown for this box; the strip may put its
    // own in place.
    std::function<void()> onContextClick;

    // The device channel count of this side: the selected device's input or output
    // count, 0 without a device.
    int deviceChannelCount() const;

    // Opens the typed entry in a call-out box pointing at this box, when the side has
    // device channels; a valid entry is stored as the side's routing.
    void askForChannel();

    // The device channel of an item id: none for "—" and the other non-channel items,
    // the channel of a mono item, the first channel of a pair item (id >= firstPairId).
    static std::optional<int> channelForId (int id);

    int getChannel() const noexcept { return channel; }
    bool isOutputSide() const noexcept { return isOutput; }
    // The height of the list's headings: 38 in touchscreen-friendly mode, else the
    // box's height within 12..24.
    int rowHeight() const;
    // How many times the list has been built, for the tests of needless rebuilds.
    int getBuildCount() const noexcept { return buildCount; }
    // The list was opened by holding the press, until the release.
    bool wasOpenedByHold() const noexcept { return openedByHold; }

    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    // The hold time after a plain press has passed.
    void timerCallback() override;

private:
    struct BuiltFrom
    {
        int deviceChannels = -1;   // -1: never built, so the first refresh builds
        std::optional<int> oddPair;
        std::optional<int> notAvailable;
        bool pair = false;
        std::optional<int> stored;
        bool touchscreen = false;
        int rowHeight = 0;

        bool operator== (const BuiltFrom&) const = default;
    };

    void rebuild (const BuiltFrom& inputs);
    void select();
    void choiceMade();
    bool feedsBelow() const;

    HostController& host;
    const int channel;
    const bool isOutput;
    BuiltFrom builtFrom;
    int buildCount = 0;
    std::optional<juce::MouseEvent> pendingPress;
    bool openedByHold = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RoutingComboBox)
};

// The heading over a column of the routing list: "MONO", "STEREO", or empty over a
// continuation column. The MONO and STEREO headings widen their menu item so that
// they stand centred over their whole group of columns.
class ColumnHeader : public juce::PopupMenu::CustomComponent
{
public:
    enum Kind { continuation = 0, mono = 1, stereo = 2 };

    ColumnHeader (juce::String text, int height, int kind);

    const juce::String& getText() const noexcept { return text; }
    int getKind() const noexcept { return kind; }

    void getIdealSize (int& idealWidth, int& idealHeight) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void widenItem();

    juce::String text;
    int height;
    int kind;
};

// The vertical line between the MONO and the STEREO columns, in a column of its own.
class ColumnDivider : public juce::PopupMenu::CustomComponent
{
public:
    explicit ColumnDivider (int height);

    void getIdealSize (int& idealWidth, int& idealHeight) override;
    void paint (juce::Graphics&) override;

private:
    int height;
};
