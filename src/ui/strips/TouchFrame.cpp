/*
 * Lays out, paints and drives the bar above a plugin's editor and keeps the frame's size in step
 * with both. refresh() is the centre: it asks sidechain, tempo and midi what to show, sets the bar
 * height, visibility and texts, then sizes the frame through minimumWidth() and calls resized().
 * Both of these measure the visible buttons, so texts and visibility must be set first. An editor
 * that resizes itself comes in through componentMovedOrResized(), a change of the control lock
 * through changeListenerCallback().
 */
#include "ui/strips/TouchFrame.h"

#include "model/TranslateWithArgs.h"
#include "ui/kit/ControlLock.h"
#include "ui/kit/Theme.h"
#include "ui/strips/BarLook.h"

#include <cmath>

namespace
{
// A blank and the small downward triangle: the value opens a menu.
const juce::String menuMark = juce::String::fromUTF8 (" \xe2\x96\xbe");

bool isTrue (const std::function<bool()>& f)
{
    // Calling an empty std::function throws, so a callback that was not given counts as false.
    return f && f();
}

void setButtonColours (juce::TextButton& button, juce::Colour background, juce::Colour text)
{
    button.setColour (juce::TextButton::buttonColourId, background);
    // The on and off colours are set alike, so the toggle state never shows.
    button.setColour (juce::TextButton::buttonOnColourId, background);
    button.setColour (juce::TextButton::textColourOffId, text);
    button.setColour (juce::TextButton::textColourOnId, text);
}

// The bar's buttons: w wide, centred in the slice taken from the area (never more than
// what remains), at the given height and centred vertically in the area.
void placeButton (juce::TextButton& button, juce::Rectangle<int> slice, int w, int h)
{
    button.setBounds (slice.withSizeKeepingCentre (w, h));
}
}

PluginEditorWindow::TouchFrame::TouchFrame (PluginEditorWindow& owner, juce::Component& editorComponent,
                                            const juce::String& windowTitle, SidechainControl sidechainControl,
                                            SidechainControl tempoControl, MidiControl midiControl)
    : window (owner),
      editor (editorComponent),
      title (windowTitle),
      sidechain (std::move (sidechainControl)),
      tempo (std::move (tempoControl)),
      midi (std::move (midiControl)),
      barLook (std::make_unique<BarLook>()),
      lockOverlay (translateText ("Locked")),
      minimiseButton ("arrow.down.right.and.arrow.up.left", 17.0f, true),
      closeButton ("xmark", 17.0f, true)
{
    for (auto* button : { &sidechainButton, &tempoButton, &midiButton, &learnButton })
    {
        // setLookAndFeel() takes no ownership: the four buttons share the one look that barLook
        // owns, and the destructor detaches it from them.
        button->setLookAndFeel (barLook.get());
        setButtonColours (*button, Theme::control, Theme::text);
    }
    sidechainButton.setTooltip (translateText ("Which of the device's inputs the plugin's sidechain listens to"));
    tempoButton.setTooltip (translateText (
        "The tempo the plugin follows, against TENVORA's: the same, in triplets, twice as fast or half as fast"));
    midiButton.setTooltip (translateText (
        "Control the plugin's parameters from MIDI: on or off, from which input, and what each message moves"));
    learnButton.setTooltip (translateText ("Touch a parameter in the plugin, then move a control, play a key or "
                                           "bend the pitch wheel: that message moves the parameter"));

    sidechainButton.onClick = [this] {
        if (sidechain.onClick)
            sidechain.onClick (sidechainButton);
    };
    tempoButton.onClick = [this] {
        if (tempo.onClick)
            tempo.onClick (tempoButton);
    };
    midiButton.onClick = [this] {
        if (midi.onClick)
            midi.onClick (midiButton);
    };
    learnButton.onClick = [this] {
        if (midi.onLearnClick)
            midi.onLearnClick();
    };
    minimiseButton.onClick = [this] { window.setMinimised (true); };
    closeButton.onClick = [this] { window.closeButtonPressed(); };

    for (auto* caption : { &tempoCaption, &sidechainCaption })
    {
        caption->setColour (juce::Label::textColourId, Theme::textDim);
        caption->setBorderSize ({});
    }
    tempoCaption.setText (translateText ("Tempo"), juce::dontSendNotification);
    sidechainCaption.setText (translateText ("Sidechain"), juce::dontSendNotification);

    minimiseButton.setTooltip (translateText ("Minimize"));
    closeButton.setTooltip (translateText ("Close"));
    for (auto* symbol : { &minimiseButton, &closeButton })
    {
        symbol->setSymbolEnlarged();
        symbol->setVisible (true);
    }

    // Bottom to top: the editor covers the bar's buttons nowhere, and the overlay
    // covers everything.
    for (juce::Component* child : std::initializer_list<juce::Component*> {
             &midiButton, &learnButton, &tempoCaption, &tempoButton, &sidechainCaption, &sidechainButton })
        addChildComponent (child);
    addChildComponent (minimiseButton);
    addChildComponent (closeButton);
    editor.setVisible (true);
    // addChildComponent() leaves the visible flag as it is, so refresh() and applyLockState()
    // decide what shows.
    addChildComponent (editor);
    addChildComponent (lockOverlay);

    ControlLock::getInstance().addChangeListener (this);
    // The listener hears only of later changes, so a frame built while the controls are already
    // locked has to read the state once itself.
    applyLockState();
    editor.addComponentListener (this);

    refresh();
}

PluginEditorWindow::TouchFrame::~TouchFrame()
{
    ControlLock::getInstance().removeChangeListener (this);
    // The frame holds the editor by reference and does not delete it; the editor must still exist
    // here.
    editor.removeComponentListener (this);
    for (auto* button : { &sidechainButton, &tempoButton, &midiButton, &learnButton })
        button->setLookAndFeel (nullptr);
}

bool PluginEditorWindow::TouchFrame::sidechainShows() const
{
    return isTrue (sidechain.isAvailable);
}

bool PluginEditorWindow::TouchFrame::tempoShows() const
{
    return isTrue (tempo.isAvailable);
}

bool PluginEditorWindow::TouchFrame::midiShows() const
{
    // Judged by the text callback itself, which is why refresh() can call midi.getText() without
    // testing it again.
    return (bool) midi.getText;
}

void PluginEditorWindow::TouchFrame::setFrameTitle (const juce::String& newTitle)
{
    if (title == newTitle)
        return;
    title = newTitle;
    repaint();
}

// The order matters: barHeight and the buttons' visibility and texts come first, because
// minimumWidth() and resized() work from them.
void PluginEditorWindow::TouchFrame::refresh()
{
    const bool touch = window.inTouchscreenMode();
    const bool withSidechain = sidechainShows();
    const bool withTempo = tempoShows();
    const bool withMidi = midiShows();

    barHeight = touch ? 56 : (withSidechain || withTempo || withMidi) ? 34 : 0;

    // Learn depends on the MIDI control: without it the button stays hidden, whatever
    // isLearnAvailable says.
    const bool withLearn = withMidi && isTrue (midi.isLearnAvailable);
    midiButton.setVisible (withMidi);
    learnButton.setVisible (withLearn);
    if (withMidi)
        midiButton.setButtonText (midi.getText() + menuMark);
    if (withLearn && midi.getLearnText)
    {
        learnButton.setButtonText (midi.getLearnText());
        if (isTrue (midi.isLearning))
            setButtonColours (learnButton, Theme::accent, juce::Colour (0xffffffffu));
        else
            setButtonColours (learnButton, Theme::control, Theme::text);
    }

    minimiseButton.setVisible (touch);
    closeButton.setVisible (touch);

    // In touchscreen mode the name goes into the button's text instead of a caption. Outside it
    // this is provisional: resized() hides the captions again when the bar is too narrow.
    sidechainCaption.setVisible (withSidechain && ! touch);
    sidechainButton.setVisible (withSidechain);
    tempoCaption.setVisible (withTempo && ! touch);
    tempoButton.setVisible (withTempo);

    if (withSidechain && sidechain.getText)
        sidechainButton.setButtonText ((touch ? translateText ("Sidechain") + ": " : juce::String())
                                       + sidechain.getText() + menuMark);
    if (withTempo && tempo.getText)
        tempoButton.setButtonText ((touch ? translateText ("Tempo") + ": " : juce::String()) + tempo.getText()
                                   + menuMark);

    setSize (minimumWidth(), editor.getHeight() + barHeight);
    // setSize() calls resized() only when the size changes, but a new text or another visible
    // button needs a new layout at the same size too.
    resized();
    repaint();
}

int PluginEditorWindow::TouchFrame::buttonWidth (const juce::String& text)
{
    const auto textWidth = (int) std::ceil (Theme::font (12.0f, true, 0.0f).getStringWidthFloat (text));
    // A text 50.3 px wide counts as 51 and gives 79; one of 30.2 px would give 59 and is raised to
    // 64.
    return juce::jmax (64, textWidth + 28);
}

int PluginEditorWindow::TouchFrame::totalButtonWidth() const
{
    int total = 0;
    // isVisible() is the button's own flag, not whether it is on the screen, so the sum is right
    // before the window shows.
    for (auto* button : { &sidechainButton, &tempoButton, &midiButton, &learnButton })
        if (button->isVisible())
            total += buttonWidth (button->getButtonText());
    return total;
}

int PluginEditorWindow::TouchFrame::visibleButtonCount() const
{
    int count = 0;
    for (auto* button : { &sidechainButton, &tempoButton, &midiButton, &learnButton })
        if (button->isVisible())
            ++count;
    return count;
}

namespace
{
int gapsFor (int buttonCount)
{
    // Four buttons give 40, which is what resized() takes outside touchscreen mode: 8 after Learn,
    // 16 after MIDI and 16 after sidechain. None or one gives 16.
    return buttonCount >= 2 ? 8 * buttonCount + 8 : 16;
}
}

int PluginEditorWindow::TouchFrame::minimumWidth() const
{
    if (barHeight <= 0)
        return editor.getWidth();
    const int margin = window.inTouchscreenMode() ? 276 : 32;
    // The buttons are counted at 0.7 of their natural width, the smallest scale resized() uses.
    // Outside touchscreen mode, two buttons of 300 px together need 210 + 24 + 32 = 266; at that
    // width resized() has 242 px inside its margins and scales by (242 - 24) / 300, about 0.73.
    // The touchscreen margin of 276 covers the 260 px that resized() sets aside for the edges, the
    // two symbol buttons with their gaps, and the title.
    const int needed = (int) std::ceil (0.7 * totalButtonWidth()) + gapsFor (visibleButtonCount()) + margin;
    return juce::jmax (editor.getWidth(), needed);
}

void PluginEditorWindow::TouchFrame::resized()
{
    lockOverlay.setBounds (getLocalBounds());

    const int bar = juce::jmin (getHeight(), juce::jmax (barHeight, 1));
    // Only the touchscreen layout below narrows this to where the buttons begin.
    titleRightEdge = getWidth();

    const int W = totalButtonWidth();
    const int n = visibleButtonCount();
    const bool withSidechain = sidechainButton.isVisible();
    const bool withTempo = tempoButton.isVisible();
    const bool withMidi = midiButton.isVisible();
    const bool withLearn = learnButton.isVisible();

    const auto scaled = [] (const juce::TextButton& button, double s) {
        // The cast rounds down, so the scaled buttons together never take more than their scaled
        // total.
        return (int) (buttonWidth (button.getButtonText()) * s);
    };

    if (window.inTouchscreenMode())
    {
        juce::Rectangle<int> area (8, 6, juce::jmax (getWidth() - 16, 0), juce::jmax (bar - 12, 0));
        closeButton.setBounds (area.removeFromRight (juce::jmin (44, area.getWidth())));
        area.removeFromRight (8);
        minimiseButton.setBounds (area.removeFromRight (juce::jmin (44, area.getWidth())));
        area.removeFromRight (8);

        // Keeps 140 px for the title and 8 px for each button's gap, and shrinks the buttons to
        // fit the rest. A frame 600 px wide has 480 left here; three buttons of 400 px together
        // get (480 - 140 - 24) / 400 = 0.79.
        const double s = W <= 0 ? 1.0
                                : juce::jlimit (0.7, 1.0, (juce::jmax (area.getWidth() - 140, 0) - 8.0 * n) / W);
        // Placed from the right edge inwards, so on the screen they read tempo, sidechain, MIDI,
        // Learn from left to right.
        for (auto* button : { &learnButton, &midiButton, &sidechainButton, &tempoButton })
        {
            if ((button == &learnButton && ! withLearn) || (button == &midiButton && ! withMidi)
                || (button == &sidechainButton && ! withSidechain) || (button == &tempoButton && ! withTempo))
                continue;
            const int w = scaled (*button, s);
            placeButton (*button, area.removeFromRight (juce::jmin (area.getWidth(), w)), w, 38);
            area.removeFromRight (8);
        }
        titleRightEdge = area.getRight();
    }
    else
    {
        juce::Rectangle<int> area (12, 4, juce::jmax (getWidth() - 24, 0), juce::jmax (bar - 8, 0));
        const int gaps = gapsFor (n);
        const int needed = W + (withSidechain ? 76 : 0) + (withTempo ? 50 : 0) + gaps;
        const bool isShort = area.getWidth() < needed;
        // The captions go first, and the buttons shrink only if that is not enough. With all four
        // buttons at 400 px together, needed is 400 + 76 + 50 + 40 = 566: an area of 500 loses the
        // captions but keeps the scale at 1, one of 400 scales by 360 / 400 = 0.9.
        const double s = isShort && W > 0 ? juce::jlimit (0.7, 1.0, (double) (area.getWidth() - gaps) / W) : 1.0;

        sidechainCaption.setVisible (withSidechain && ! isShort);
        tempoCaption.setVisible (withTempo && ! isShort);

        // Both helpers cut their slice from the shared area, so the order of the calls below is
        // the order on the screen.
        const auto fromRight = [&] (juce::TextButton& button, int gapAfter) {
            const int w = scaled (button, s);
            placeButton (button, area.removeFromRight (juce::jmin (area.getWidth(), w)), w, 22);
            area.removeFromRight (gapAfter);
        };
        const auto fromLeft = [&] (juce::TextButton& button) {
            const int w = scaled (button, s);
            placeButton (button, area.removeFromLeft (juce::jmin (area.getWidth(), w)), w, 22);
        };

        if (withLearn)
            fromRight (learnButton, 8);
        if (withMidi)
            fromRight (midiButton, 16);
        if (withSidechain)
        {
            if (! isShort)
                sidechainCaption.setBounds (area.removeFromLeft (76));
            fromLeft (sidechainButton);
            area.removeFromLeft (16);
        }
        if (withTempo)
        {
            if (! isShort)
                tempoCaption.setBounds (area.removeFromLeft (50));
            fromLeft (tempoButton);
        }
    }

    // Done even while the lock has the editor out of the frame, so it comes back in the right
    // place. The move reaches componentMovedOrResized() with wasResized false and is ignored
    // there.
    editor.setTopLeftPosition (0, barHeight);
}

void PluginEditorWindow::TouchFrame::paint (juce::Graphics& g)
{
    g.fillAll (Theme::windowBackground);
    if (barHeight == 0)
        return;

    const int bar = juce::jmin (getHeight(), barHeight);
    g.setColour (Theme::panel);
    g.fillRect (0, 0, getWidth(), bar);
    const int lineHeight = juce::jmin (1, bar);
    g.setColour (Theme::line);
    g.fillRect (0, bar - lineHeight, getWidth(), lineHeight);

    if (window.inTouchscreenMode())
    {
        g.setColour (Theme::text);
        g.setFont (Theme::font (17.0f, true, 0.0f));
        // The text starts at 16 and ends 8 px before the title's right edge; below 24 the width
        // would be negative, so it becomes 0. A title that is too long is cut with an ellipsis.
        g.drawText (title, juce::Rectangle<int> (16, 0, titleRightEdge >= 24 ? titleRightEdge - 24 : 0, bar),
                    juce::Justification::centredLeft, true);
    }
}

void PluginEditorWindow::TouchFrame::mouseDown (const juce::MouseEvent& e)
{
    // Only the bar's own background moves the window: its buttons and the editor keep
    // their presses.
    dragging = e.eventComponent == this && barHeight > 0 && e.y < barHeight;
    if (dragging)
        dragger.startDraggingComponent (&window, e);
}

void PluginEditorWindow::TouchFrame::mouseDrag (const juce::MouseEvent& e)
{
    // The flag from mouseDown() decides, not the present position, so a drag goes on when the
    // pointer leaves the bar. No constrainer is passed, so nothing limits where the window goes.
    if (dragging)
        dragger.dragComponent (&window, e, nullptr);
}

void PluginEditorWindow::TouchFrame::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    if (&component != &editor || ! wasResized)
        return;
    const int width = minimumWidth();
    const int height = editor.getHeight() + barHeight;
    // When the frame already fits, as after refresh() has sized it, there is nothing to pass on to
    // the window.
    if (getWidth() == width && getHeight() == height)
        return;
    // The window fits itself to its content and follows.
    setSize (width, height);
    resized();
}

void PluginEditorWindow::TouchFrame::changeListenerCallback (juce::ChangeBroadcaster*)
{
    applyLockState();
}

// Can be called repeatedly: the parent checks add or remove the editor only when the state really
// differs. The frame goes on listening to the editor while it is out, so a resize during the lock
// still changes the frame's size.
void PluginEditorWindow::TouchFrame::applyLockState()
{
    const bool locked = ControlLock::getInstance().locked;
    editor.setVisible (! locked);
    // A plugin's own editor is a native window embedded in ours, and on this platform
    // the framework leaves it on the screen when its component is only hidden: out of
    // the frame, its window is taken off the screen until it comes back, just under
    // the overlay.
    if (locked && editor.getParentComponent() == this)
        removeChildComponent (&editor);
    else if (! locked && editor.getParentComponent() != this)
        addChildComponent (editor, getIndexOfChildComponent (&lockOverlay));
}
