/*
 * Shows the state of the console link and passes the user's choices to the client in host.proLink.
 * Clicks on the switches and a choice in the adapter box call the client's setters; the way back
 * is changeListenerCallback, which reads client and host afresh and writes the labels and switches
 * without notification, so that showing a state never sets it again. The adapter list is read
 * separately, at construction and before each popup, and its order ties the box's item ids to
 * adapter names. The component registers with both broadcasters for its whole life, so both must
 * outlive it.
 */
#include "ui/main/ProLinkComponent.h"

#include "consolelink/NetworkAdapter.h"
#include "consolelink/ProLinkClient.h"
#include "controller/HostController.h"
#include "engine/HostPlayHead.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/Theme.h"

#include <charconv>

// The hook has to run before the base class opens the menu, since the menu is made from the items
// the box holds at that moment.
void ProLinkComponent::AdapterBox::showPopup()
{
    if (onBeforePopup)
        onBeforePopup();
    juce::ComboBox::showPopup();
}

juce::String ProLinkComponent::titleText()
{
    return translateText ("ProLink compatibility");
}

juce::String ProLinkComponent::shownText (const juce::String& text)
{
    juce::String shown;
    // The source's size is enough: a replaced character takes one byte as a space, and U+0080 to
    // U+009F took two before.
    shown.preallocateBytes (text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        // Reads whole code points, so a multi-byte character is tested by its value and not by its
        // bytes. One character gives one character: "A", line feed, "B" becomes "A B".
        const auto c = p.getAndAdvance();
        shown += juce::String::charToString ((c < 0x20 || (c >= 0x7f && c <= 0x9f)) ? (juce::juce_wchar) ' ' : c);
    }
    return shown;
}

juce::String ProLinkComponent::tempoText (double bpm)
{
    // Written without the locale, as the console and the tempo display write it.
    char buffer[64];
    // 120.0 gives "120", 120.5 gives "120.5" and 123.4567 gives "123.457". Six significant digits
    // with sign and exponent stay far below 64 characters, so the buffer cannot run out. to_chars
    // writes no terminating zero, hence the length taken from result.ptr.
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), bpm, std::chars_format::general, 6);
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

ProLinkComponent::ProLinkComponent (HostController& hostController)
    : host (hostController)
{
    description.setFont (juce::Font (12.0f).withPointHeight (12.0f));
    description.setColour (juce::Label::textColourId, Theme::textDim);
    description.setJustificationType (juce::Justification::topLeft);
    description.setBorderSize ({});
    description.setText (translateText ("A DiGiCo console recalls the snapshots by their place in the list, as it would a "
                                        "Waves rack's, and its tap tempo goes to the plugins."),
                         juce::dontSendNotification);
    addAndMakeVisible (description);

    followToggle.setButtonText (translateText ("Follow the console"));
    followToggle.setColour (juce::ToggleButton::textColourId, Theme::text);
    followToggle.setColour (juce::ToggleButton::tickColourId, Theme::accent);
    followToggle.setTooltip (translateText ("The console recalls these snapshots by their place in the list, as it would a "
                                            "Waves rack's, and its tap tempo goes to the plugins"));
    // Only the client is told. The switch's lasting state comes from client.enabled at the next
    // refresh.
    followToggle.onClick = [this] { host.proLink.setEnabled (followToggle.getToggleState()); };
    addAndMakeVisible (followToggle);

    status.setFont (Theme::font (12.0f, false, 0.0f));
    status.setBorderSize ({});
    addAndMakeVisible (status);

    adapterCaption.setText (translateText ("Adapter"), juce::dontSendNotification);
    adapterCaption.setFont (Theme::font (12.0f, false, 0.0f));
    adapterCaption.setColour (juce::Label::textColourId, Theme::textDim);
    adapterCaption.setBorderSize ({});

    // The box gives its tip to its text label too.
    adapterBox.setTooltip (translateText ("The network adapter the console is on - the one SoundGrid or the console's "
                                          "network is plugged into"));
    // Rebuilding the list when it is opened spares the window from watching for adapters that come
    // and go. The rebuild sends no notification, so it does not trigger onChange.
    adapterBox.onBeforePopup = [this] { refreshAdapters(); };
    adapterBox.onChange = [this] { adapterChosen(); };
    refreshAdapters();
    addAndMakeVisible (adapterCaption);
    addAndMakeVisible (adapterBox);

    relayToggle.setButtonText (translateText ("SuperRack through TENVORA"));
    relayToggle.setColour (juce::ToggleButton::textColourId, Theme::text);
    relayToggle.setColour (juce::ToggleButton::tickColourId, Theme::accent);
    relayToggle.setTooltip (translateText ("The console takes one Waves rack at a time. With this on, SuperRack connects to "
                                           "TENVORA as it would to the console - choose the port ending in (TENVORA) in "
                                           "SuperRack - and TENVORA passes everything on, following along"));
    relayToggle.onClick = [this] {
        host.proLink.setRelayEnabled (relayToggle.getToggleState());
        // The client sends no change message for its relay switch: the relay line
        // follows the click at once.
        changeListenerCallback (nullptr);
    };
    addAndMakeVisible (relayToggle);

    relayStatus.setFont (Theme::font (12.0f, false, 0.0f));
    relayStatus.setBorderSize ({});
    addAndMakeVisible (relayStatus);

    closeButton.setSymbolEnlarged();
    closeButton.setTooltip (translateText ("Close"));
    closeButton.setTitle (translateText ("Close"));
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    // Two sources feed the same labels: the client has the link and the relay, the host has the
    // touched parameter.
    host.proLink.addChangeListener (this);
    host.addChangeListener (this);

    setSize (520, 270);
    // Fills in the first state, since change messages report only later changes. The argument is
    // unused, so null will do.
    changeListenerCallback (nullptr);
}

ProLinkComponent::~ProLinkComponent()
{
    host.proLink.removeChangeListener (this);
    host.removeChangeListener (this);
}

//==============================================================================
void ProLinkComponent::refreshAdapters()
{
    // The choice is read from the client, not from the box, so it survives the clearing of the
    // items.
    const auto chosen = host.proLink.getAdapter();

    adapters.clear();
    for (const auto& adapter : listNetworkAdapters())
        adapters.emplace_back (adapter.name, adapter.displayName);

    // An adapter chosen before and unplugged now stays selectable under its name.
    const bool listed = std::any_of (adapters.begin(), adapters.end(), [&] (const auto& a) { return a.first == chosen; });
    if (chosen.isNotEmpty() && ! listed)
        adapters.emplace_back (chosen, translateWith ("%1 (not connected)", chosen));

    // With a notification, clearing would reach adapterChosen with nothing selected and set the
    // client back to all adapters.
    adapterBox.clear (juce::dontSendNotification);
    adapterBox.addItem (translateText ("All network adapters"), 1);
    // Ids follow the position in adapters, also past an entry skipped for having no display text:
    // with entry 1 skipped, entries 0 and 2 get ids 2 and 4. adapterChosen relies on this. Id 0 is
    // not used, as the combo box takes it to mean that nothing is selected.
    for (size_t i = 0; i < adapters.size(); ++i)
        if (adapters[i].second.isNotEmpty())
            adapterBox.addItem (adapters[i].second, 2 + (int) i);

    // Id 1, all adapters, remains when the client has no adapter chosen.
    int selected = 1;
    for (size_t i = 0; i < adapters.size(); ++i)
        if (adapters[i].first == chosen)
            selected = 2 + (int) i;
    adapterBox.setSelectedId (selected, juce::dontSendNotification);
}

void ProLinkComponent::adapterChosen()
{
    // Undoes the numbering of refreshAdapters: id 3 is adapters[1]. Id 1, and 0 for no selection,
    // give the empty name, which stands for all adapters. The test for id > 1 comes first so that
    // the subtraction cannot go negative before the cast to an unsigned size.
    const int id = adapterBox.getSelectedId();
    if (id > 1 && (size_t) (id - 2) < adapters.size())
        host.proLink.setAdapter (adapters[(size_t) (id - 2)].first);
    else
        host.proLink.setAdapter ({});
}

// Everything is read again whichever broadcaster called, so the order of messages does not matter
// and several merged into one lose nothing.
void ProLinkComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto& client = host.proLink;
    // Setting the state with a notification would count as a click and run onClick, which would
    // write the value straight back to the client.
    followToggle.setToggleState (client.enabled.load(), juce::dontSendNotification);

    juce::String text;
    juce::Colour colour;
    switch (client.getState())
    {
        case ProLinkClient::State::off:
            text = translateText ("off");
            colour = Theme::textFaint;
            break;
        case ProLinkClient::State::looking:
            text = translateText ("looking for the console...");
            colour = Theme::warning;
            break;
        case ProLinkClient::State::connecting:
            text = translateText ("connecting...");
            colour = Theme::warning;
            break;
        case ProLinkClient::State::connected:
        {
            // The detail comes from the client but the tempo from the play head. The detail and
            // the session name pass through shownText. With a session the line reads like "detail,
            // 120 BPM - session".
            text = translateWith2 ("%1, %2 BPM", shownText (client.getStateDetail()),
                                   tempoText (HostPlayHead::instance().bpm.load()));
            const auto session = client.getSessionName();
            if (session.isNotEmpty())
                text << " - " << shownText (session);

            // Only a parameter of a plugin that runs now.
            if (auto* instance = host.findInstance (host.touchSlotId()))
            {
                const int index = host.touchParameterIndex();
                // The index is checked against the instance found just now; a negative one, or one
                // past its last parameter, leaves the touch part off.
                if (index >= 0 && index < instance->getParameters().size())
                {
                    const auto target = host.touchTargetText();
                    if (target.isNotEmpty())
                        text << " - " << translateWith ("Touch and Turn: %1", target);
                }
            }
            colour = Theme::text;
            break;
        }
    }
    status.setText (text, juce::dontSendNotification);
    status.setColour (juce::Label::textColourId, colour);

    relayToggle.setToggleState (client.relayEnabled.load(), juce::dontSendNotification);
    const auto rack = client.getRelayedRackName();
    juce::String relayText;
    if (client.relayEnabled.load())
        relayText = rack.isNotEmpty() ? translateWith ("%1 connected", shownText (rack)) : translateText ("no rack connected");
    // With the relay off the text is empty, so a rack name still reported shows nothing.
    relayStatus.setText (relayText, juce::dontSendNotification);
    relayStatus.setColour (juce::Label::textColourId, rack.isNotEmpty() ? Theme::text : Theme::textFaint);
}

//==============================================================================
void ProLinkComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::windowBackground);
    g.setColour (Theme::text);
    g.setFont (Theme::font (17.0f, true, 0.0f));
    // The title starts 14 px after the close button, which covers x 16 to 54 at normal widths.
    g.drawText (titleText(), juce::Rectangle<int> (68, 0, juce::jmax (getWidth() - 68, 0), juce::jmin (getHeight(), headerHeight)),
                juce::Justification::centredLeft, true);
}

void ProLinkComponent::resized()
{
    const int width = getWidth(), height = getHeight();
    // The width of a row between margins of 20 px: 480 in a window of 520.
    const int c = juce::jmax (width - 40, 0);
    const int header = juce::jmin (height, headerHeight);

    // 16 px, the button and 16 px again need 70 px; a narrower header shifts it left.
    const int closeX = width < 70 ? 16 - (70 - width) / 2 : 16;
    closeButton.setBounds (closeX, (header - 34) / 2, 38, 34);

    juce::Rectangle<int> area (0, headerHeight, width, juce::jmax (height - headerHeight, 0));
    // Cuts a strip off the top of what is left and insets it. When the height runs out the strips
    // shrink to nothing instead of overlapping. At 270 px the four rows start at y 64, 112, 152
    // and 192, and the last ends at 218.
    const auto row = [&] (int rowHeight) {
        const auto r = area.removeFromTop (rowHeight);
        return juce::Rectangle<int> (20, r.getY(), c, r.getHeight());
    };

    description.setBounds (row (34));

    area.removeFromTop (14);
    auto follow = row (26);
    // Of 480 px the switch takes 190 and the gap 8, which leaves 282 for the status. In a narrow
    // window the switch is cut to the row and the status gets no width.
    followToggle.setBounds (follow.removeFromLeft (juce::jmin (c, 190)));
    follow.removeFromLeft (8);
    status.setBounds (follow);

    area.removeFromTop (14);
    auto adapter = row (26);
    adapterCaption.setBounds (adapter.removeFromLeft (juce::jmin (c, 64)));
    adapterBox.setBounds (adapter);

    area.removeFromTop (14);
    auto relay = row (26);
    relayToggle.setBounds (relay.removeFromLeft (juce::jmin (c, 220)));
    relay.removeFromLeft (8);
    relayStatus.setBounds (relay);
}

// The press alone decides whether this is a window drag, so the drag goes on when the pointer
// leaves the header, and one begun below it never moves the window. Presses on the close button go
// to that child and do not arrive here.
void ProLinkComponent::mouseDown (const juce::MouseEvent& e)
{
    dragging = e.x >= 0 && e.x < getWidth() && e.y >= 0 && e.y < juce::jmin (getHeight(), headerHeight);
    if (! dragging)
        return;
    auto* window = getTopLevelComponent();
    // The dragger moves the window, so it needs the positions relative to the window, here and in
    // mouseDrag alike.
    dragger.startDraggingComponent (window, e.getEventRelativeTo (window));
}

void ProLinkComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;
    auto* window = getTopLevelComponent();
    dragger.dragComponent (window, e.getEventRelativeTo (window), nullptr);
}
