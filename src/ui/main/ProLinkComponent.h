#pragma once

#include "ui/kit/SymbolButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>
#include <vector>

class HostController;

// The content of the console-link window: a header of its own with the close button
// and the title (the window is dragged by it), the switch that follows the console,
// the network adapter, the switch of the relay for a rack, and the link's state. It
// keeps no copy of the link: every change message of the client or of the host makes
// it read everything again, and every change goes through the client's setters.
class ProLinkComponent : public juce::Component,
                         public juce::ChangeListener
{
public:
    // A combo box that lets its owner rebuild the items just before they pop up, so
    // that an adapter plugged in while the window is open is there when it opens.
    class AdapterBox : public juce::ComboBox
    {
    public:
        void showPopup() override;

        std::function<void()> onBeforePopup;
    };

    explicit ProLinkComponent (HostController& host);
    ~ProLinkComponent() override;

    // Lists the adapters again into the box, keeping the chosen one selected.
    void refreshAdapters();
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

    // A text that came from the network as the window shows it: every control
    // character (below U+0020, U+007F to U+009F) becomes a space, so that a peer's
    // escape sequences or line breaks are never drawn raw.
    static juce::String shownText (const juce::String& text);
    // A tempo in the shortest general form of up to six significant digits.
    static juce::String tempoText (double bpm);

    // The height of the header the window is dragged by, and its title.
    static constexpr int headerHeight = 64;
    static juce::String titleText();

    std::function<void()> onClose;

    // The children, for the window's tests to read and find.
    const juce::Label& descriptionLabel() const noexcept { return description; }
    const juce::Label& statusLabel() const noexcept { return status; }
    const juce::Label& adapterCaptionLabel() const noexcept { return adapterCaption; }
    const juce::Label& relayStatusLabel() const noexcept { return relayStatus; }
    const juce::ToggleButton& followButton() const noexcept { return followToggle; }
    const juce::ToggleButton& relayButton() const noexcept { return relayToggle; }
    const AdapterBox& adapterBoxControl() const noexcept { return adapterBox; }
    const SymbolButton& closeButtonControl() const noexcept { return closeButton; }

private:
    HostController& host;

    SymbolButton closeButton { "xmark", 15.0f, true };
    juce::ComponentDragger dragger;
    bool dragging = false;

    juce::Label description, status, adapterCaption, relayStatus;
    juce::ToggleButton followToggle, relayToggle;
    AdapterBox adapterBox;

    // (adapter name, display text) behind item 2 + i of the box.
    std::vector<std::pair<juce::String, juce::String>> adapters;

    void adapterChosen();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProLinkComponent)
};
