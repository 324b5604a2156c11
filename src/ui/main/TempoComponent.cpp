/*
 * Shows the tempo that the shared play head holds and turns presses into taps or a source menu.
 * The box keeps no tempo of its own: painting and the tooltip read the controller and the play
 * head afresh, and change messages from the controller and its ProLink client cause the repaint. A
 * tap goes to the controller, and the flash starts only when a different tap count is seen in the
 * change callback; the timer then ends it. The menu's choices also go straight to the controller.
 */
#include "ui/main/TempoComponent.h"

#include "controller/HostController.h"
#include "engine/HostPlayHead.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/Theme.h"

#include <cmath>

TempoComponent::TempoComponent (HostController& h) : host (h)
{
    host.addChangeListener (this);
    host.proLink.addChangeListener (this);
}

TempoComponent::~TempoComponent()
{
    // Both broadcasters hold a plain pointer to this listener, so it has to leave both lists
    // before it is destroyed.
    host.proLink.removeChangeListener (this);
    host.removeChangeListener (this);
    stopTimer();
}

int TempoComponent::getPreferredWidth()
{
    // The two fonts must stay the same as those in paint, or the measured width no longer fits the
    // drawn text. The 20 added below is the 10 px margin that paint leaves on each side.
    const auto digits = (int) std::ceil (Theme::font (15.0f, true, 0.0f).getStringWidthFloat ("888"));
    const auto caption = (int) std::ceil (Theme::font (9.0f, true, 0.6f).getStringWidthFloat ("BPM"));
    return juce::jmax (digits, caption) + 20;
}

// For example, 120.5 is written as "120" and 121.5 as "122".
juce::String TempoComponent::tempoText (double bpm)
{
    // Halves go to the even neighbour, as the framework's rounding does.
    return juce::String (juce::roundToInt (bpm));
}

bool TempoComponent::liveExternalTempo() const
{
    return host.proLink.getState() == ProLinkClient::State::connected || host.clockTickRecent();
}

//==============================================================================
void TempoComponent::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        showSourceMenu();
    else
        host.tapTempo();
}

void TempoComponent::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    Theme::drawPanel (g, { 0.0f, 0.0f, w, h }, 9.0f, Theme::panel);

    if (flashing)
    {
        g.setColour (Theme::accent);
        // The half-pixel inset keeps the stroke, which is centred on this edge, from being cut off
        // by the component's bounds, and jmax keeps a tiny box from giving a negative size.
        g.drawRoundedRectangle ({ 0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f) }, 9.0f, 1.5f);
    }

    const float textWidth = juce::jmax (w - 20.0f, 0.0f);
    const float textHeight = juce::jmax (h - 6.0f, 0.0f);
    // The caption takes up to 11 px and the number gets the rest. At a height of 40, textHeight is
    // 34, so the number starts at 14 and is 23 high, leaving 3 px below it.
    const float caption = juce::jmin (textHeight, 11.0f);
    const bool live = liveExternalTempo();

    g.setFont (Theme::font (9.0f, true, 0.6f));
    g.setColour (live ? Theme::textDim : Theme::textFaint);
    g.drawText ("BPM", juce::Rectangle<float> (10.0f, 3.0f, textWidth, caption), juce::Justification::centred, false);

    g.setFont (Theme::font (15.0f, true, 0.0f));
    g.setColour (live ? Theme::text : Theme::textFaint);
    g.drawText (tempoText (HostPlayHead::instance().bpm.load()), juce::Rectangle<float> (10.0f, caption + 3.0f, textWidth, textHeight - caption),
                juce::Justification::centred, false);
}

juce::String TempoComponent::getTooltip()
{
    // The console is asked before the clock, so its text wins when both are live.
    if (host.proLink.getState() == ProLinkClient::State::connected)
        return translateWith ("The tempo the plugins follow, tapped on %1", host.proLink.getStateDetail());
    if (host.clockTickRecent())
        return translateText ("The tempo the plugins follow, from the MIDI clock");
    const auto& source = host.tempoSource();
    if (source == "off" || source == "prolink")
        return translateText ("The tempo the plugins follow. Tap it three times or more to set it; right-click to follow "
                              "ProLink or a MIDI clock");
    return translateText ("The tempo the plugins follow - no MIDI clock is coming in");
}

void TempoComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Any change of either broadcaster arrives here, so the count tells a tap from the rest. Taps
    // whose messages were merged into one give a single flash, and a tap during a flash restarts
    // the timer.
    if (host.tapCount() != lastTapCount)
    {
        lastTapCount = host.tapCount();
        flashing = true;
        startTimer (flashMs);
    }
    repaint();
}

void TempoComponent::timerCallback()
{
    // A JUCE timer repeats until it is stopped, and one call is enough to end the flash.
    stopTimer();
    flashing = false;
    repaint();
}

//==============================================================================
juce::PopupMenu TempoComponent::buildSourceMenu()
{
    juce::PopupMenu menu;
    const auto source = host.tempoSource();
    juce::Component::SafePointer<TempoComponent> safe (this);
    // Each item acts on the controller only while the box is still there.
    const auto setSource = [safe] (juce::String s) {
        return [safe, s] {
            if (safe != nullptr)
                safe->host.setTempoSource (s);
        };
    };

    menu.addSectionHeader (translateText ("Tempo from"));
    menu.addItem ("ProLink", true, source == "prolink", setSource ("prolink"));
    menu.addItem (translateText ("Taps only"), true, source == "off", setSource ("off"));
    menu.addSeparator();
    menu.addSectionHeader (translateText ("MIDI clock"));
    menu.addItem (translateText ("All inputs"), true, source == "all", setSource ("all"));
    for (const auto& input : host.midiInputs().availableInputs())
        menu.addItem (input.name, true, source == input.identifier, setSource (input.identifier));
    menu.addSeparator();
    menu.addSectionHeader (translateText ("Tap the tempo from MIDI"));
    const bool learning = host.learningTapTrigger();
    // The same item starts and stops learning; it is ticked and reworded while learning runs.
    menu.addItem (learning ? translateText ("Play a note or move a controller... (stop learning)") : translateText ("Learn"), true,
                  learning, [safe] {
                      if (safe != nullptr)
                          safe->host.toggleTapTempoLearn();
                  });
    const auto trigger = host.tapTempoTrigger();
    if (trigger.kind != MidiTrigger::none)
        menu.addItem (translateWith ("Clear (%1)", MidiTrigger::describe (trigger)), true, false, [safe] {
            if (safe != nullptr)
                safe->host.setTapTempoTrigger (MidiTrigger {});
        });
    return menu;
}

void TempoComponent::showSourceMenu()
{
    buildSourceMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this));
}
