// The two engine buttons of the top bar: the transport with its swipe-to-stop knob,
// and the rehearsal button with its notices.
#include "ui/main/MainComponent.h"

#include "controller/HostController.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/ConfirmComponent.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

MainComponent::TransportButton::TransportButton (HostController& h) : juce::Button ("Start"), host (h)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

MainComponent::TransportButton::~TransportButton()
{
    stopTimer();
}

// The distance the knob's left edge can move: the width less 5 px on either side, less the knob's
// own side. A button of 120 x 40 gives 110 - 30 = 80. The floor of 1 keeps the division in
// mouseDrag defined when the button is not wider than high or has no size yet.
float MainComponent::TransportButton::travel() const
{
    return juce::jmax (1.0f, (float) (getWidth() - 10) - (float) (getHeight() - 10));
}

// Painting and the hit test share this square, so the knob is grabbed where it is drawn. At 120 x
// 40 it is 30 px wide and its x runs from 5 at progress 0 to 85 at progress 1, which leaves the
// same 5 px margin on the right.
juce::Rectangle<float> MainComponent::TransportButton::knobBounds() const
{
    const float k = (float) juce::jmax (0, getHeight() - 10);
    return { 5.0f + travel() * progress, 5.0f, k, k };
}

// Ends a grab and a spring-back alike. swipePress is left alone, so the rest of a press under way
// stays in the swipe branches and never reaches the base class as a click.
void MainComponent::TransportButton::resetSwipe()
{
    stopTimer();
    knobHeld = false;
    if (progress != 0.0f)
    {
        progress = 0.0f;
        repaint();
    }
}

void MainComponent::TransportButton::clicked()
{
    // starting() is tested first, so a click during the start cancels it. A click while the engine
    // runs matches neither case and does nothing: stopping then takes the swipe.
    if (host.starting())
        host.captureStateAndTearDown();
    else if (! host.running())
        host.startEngine (false);
}

void MainComponent::TransportButton::mouseDown (const juce::MouseEvent& e)
{
    // The kind of press is settled here and kept in swipePress until mouseUp. A press that began
    // as a click therefore also ends as one in the base class, even if the engine finishes
    // starting in between.
    if (! host.running() || host.starting())
    {
        swipePress = false;
        juce::Button::mouseDown (e);
        return;
    }

    // Running: a tap does nothing; only the knob, grabbed within 2 px, can be swiped.
    swipePress = true;
    // A spring-back still under way would pull the knob from under the pointer. progress is kept,
    // so the knob can be caught halfway.
    stopTimer();
    const auto knob = knobBounds();
    const float k = knob.getWidth();
    knobHeld = e.position.x >= knob.getX() - 2.0f && e.position.x < knob.getX() - 2.0f + k + 4.0f
            && e.position.y >= 3.0f && e.position.y < k + 7.0f;
    // Where on the knob the pointer took hold, so that the knob does not jump to it. Grabbed at x
    // 15 with the knob at 5, the offset is 10; with a travel of 80, dragging to x 55 gives (55 -
    // 10 - 5) / 80 = 0.5.
    grabOffset = e.position.x - knob.getX();
    repaint();
}

void MainComponent::TransportButton::mouseDrag (const juce::MouseEvent& e)
{
    if (! swipePress)
    {
        juce::Button::mouseDrag (e);
        return;
    }
    if (! knobHeld)
        return;

    progress = juce::jlimit (0.0f, 1.0f, (e.position.x - grabOffset - 5.0f) / travel());
    repaint();
    // The stop comes as soon as the end is reached, without waiting for the release. The reset
    // goes first: it clears knobHeld, so further drag events of the same press return early and
    // cannot stop the engine twice.
    if (progress >= 1.0f)
    {
        resetSwipe();
        host.captureStateAndTearDown();
    }
}

void MainComponent::TransportButton::mouseUp (const juce::MouseEvent& e)
{
    if (! swipePress)
    {
        juce::Button::mouseUp (e);
        return;
    }
    swipePress = false;
    if (knobHeld)
    {
        // The knob springs back.
        knobHeld = false;
        startTimer (16);
    }
}

// Each tick keeps 70% of the way left. That alone would approach zero without arriving soon, so
// anything under 0.005 snaps to it and ends the timer: from 0.5 this takes 13 ticks of 16 ms,
// about 0.2 s.
void MainComponent::TransportButton::timerCallback()
{
    progress *= 0.7f;
    if (progress < 0.005f)
    {
        progress = 0.0f;
        stopTimer();
    }
    repaint();
}

namespace
{
// The largest font from start down in 0.5 px steps to smallest at which the text fits
// the width, else the fallback size.
juce::Font fittingFont (const juce::String& text, float width, float start, float smallest, float fallback)
{
    // The 0.001 of slack keeps the smallest size itself in the search. The fallback below is
    // returned unmeasured, so at that size the text may still be wider than the room.
    for (float size = start; size >= smallest - 0.001f; size -= 0.5f)
    {
        auto font = Theme::font (size, false);
        if (font.getStringWidthFloat (text) <= width)
            return font;
    }
    return Theme::font (fallback, false);
}
}

void MainComponent::TransportButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const bool running = host.running();
    const bool starting = host.starting();
    const auto bounds = getLocalBounds().toFloat();

    // The start wears the stop colour too, because a click during it tears the engine down.
    auto base = (running || starting) ? Theme::danger : Theme::accent;

    if (! running || starting)
    {
        if (down)
            base = base.darker (0.2f);
        else if (highlighted)
            base = base.brighter (0.08f);
        g.setColour (base);
        g.fillRoundedRectangle (bounds, 9.0f);

        const auto caption = translateText (starting ? juce::String (juce::CharPointer_UTF8 ("Starting\xe2\x80\xa6")) : juce::String ("Start"));
        const auto font = fittingFont (caption, w - 16.0f, 15.0f, 12.0f, 11.5f);
        // The icon is judged by the caption at 15 px, not at the fitted size. In a width of 120
        // the room is 104, so captions up to 80 px get the icon and stay at 15 px; the text
        // shrinks only once the icon has been dropped.
        const bool icon = Theme::font (15.0f, false).getStringWidthFloat (caption) + 24.0f <= w - 16.0f;
        const float textWidth = font.getStringWidthFloat (caption);
        const float total = (icon ? 24.0f : 0.0f) + textWidth;
        float x = (w - total) / 2.0f;
        if (icon)
        {
            drawSymbol (g, starting ? "stop.circle.fill" : "play.circle.fill", { x, 0.0f, 18.0f, h }, 16.0f, juce::Colours::white, false);
            x += 24.0f;
        }
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText (caption, juce::Rectangle<float> (x, 0.0f, juce::jmax (0.0f, w - x), h), juce::Justification::centredLeft, false);
        return;
    }

    // Running: a track to swipe the knob along.
    juce::Path track;
    track.addRoundedRectangle (bounds, 9.0f);
    g.setColour (Theme::danger.withMultipliedBrightness (0.5f));
    g.fillPath (track);
    {
        // The clip gives the square-cornered fill the track's rounded ends. The scope restores the
        // state before the label and the knob are drawn.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (track);
        g.setColour (base);
        g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, travel() * progress, h));
    }

    // The 0.05 keeps a mere touch of the knob from changing the label. During the spring-back
    // knobHeld is already false, so the label is back to the swipe hint.
    const auto label = translateText (knobHeld && progress > 0.05f ? "release to cancel" : "swipe to stop");
    const juce::Rectangle<float> labelArea (h + 8.0f, 0.0f, juce::jmax (0.0f, w - h - 16.0f), h);
    g.setColour (juce::Colours::white);
    g.setFont (fittingFont (label, labelArea.getWidth(), 15.0f, 11.0f, 10.5f));
    g.drawText (label, labelArea, juce::Justification::centred, false);

    const auto knob = knobBounds();
    g.setColour (juce::Colours::white.withAlpha (0.94f));
    g.fillRoundedRectangle (knob, 4.0f);
    drawSymbol (g, "chevron.right", juce::Rectangle<float> (16.0f, 16.0f).withCentre (knob.getCentre()), 14.0f,
                Theme::danger.darker (0.55f), false);
}

//==============================================================================
MainComponent::RehearsalButton::RehearsalButton() : juce::Button ({})
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void MainComponent::RehearsalButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // The look follows shownOn alone; the host is not asked while painting.
    auto fill = shownOn ? Theme::rehearsal : Theme::control;
    if (down)
        fill = fill.brighter (0.15f);
    else if (highlighted)
        fill = fill.brighter (0.07f);
    g.setColour (fill);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 5.0f);

    g.setColour (shownOn ? juce::Colour (0xff291f00u) : Theme::textDim);
    g.setFont (Theme::font (21.0f, true));
    g.drawText ("R", getLocalBounds(), juce::Justification::centred, false);
}

// Switching off needs no notice. Switching on works only with a fully started engine; otherwise
// the mode stays as it is and just the explanation appears.
void MainComponent::toggleRehearsal()
{
    if (host.rehearsalMode())
    {
        host.setRehearsalMode (false);
        return;
    }

    ConfirmComponent::Options options;
    options.title = translateText ("Rehearsal mode");
    options.confirmText = translateText ("OK");
    options.destructive = false;
    options.hideCancel = true;

    if (host.running() && ! host.starting())
    {
        // The rebuild follows 0.05 s later.
        host.setRehearsalMode (true);
        if (host.rehearsalNoticeOff)
            return;
        // The mode is on by now, so this notice only informs and its OK decides nothing.
        options.message = translateText ("In rehearsal mode the engine keeps running while you add, replace and move plugins and "
                                         "change the routing. Every change puts the processing together again: the sound dips for a "
                                         "moment, and a plugin that has to be loaded takes processor time, which can cause dropouts. "
                                         "Do not use it in a show.");
        options.checkboxText = translateText ("Don't show this again");
        // Captures the host rather than this component, so the host has to outlive the dialog. The
        // flag is set before the handler runs, so the handler already reads the new value.
        options.onCheckbox = [&h = host] {
            h.rehearsalNoticeOff = true;
            if (h.onRehearsalNoticeOff)
                h.onRehearsalNoticeOff();
        };
        ConfirmComponent::show (*this, std::move (options));
        return;
    }

    options.message = translateText ("Rehearsal mode works only while the engine is running. Start the engine first. Stopping the "
                                     "engine turns rehearsal mode off.");
    ConfirmComponent::show (*this, std::move (options));
}
