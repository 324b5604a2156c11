/*
 * Draws one row of load figures and refreshes it by polling. A 100 ms timer and the change
 * messages of the host and the load source lead to the same two steps: the reset button's
 * visibility is decided again and the row is repainted. Painting first gathers the figures into
 * one Reading, then hands it to a static painter that walks the row from left to right. The gaps
 * and slots of that walk and the sum in getPreferredWidth() describe the same row, so they must
 * change together.
 */
#include "ui/main/CpuMeterComponent.h"

#include "controller/HostController.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/Theme.h"

#include <cmath>

namespace
{
// Rounded up, because the texts are drawn into slots of exactly this width: 23.2 px becomes 24,
// where 23 would cut the last letter.
int widthOf (const juce::Font& font, const juce::String& text) { return (int) std::ceil (font.getStringWidthFloat (text)); }
}

CpuMeterComponent::CpuMeterComponent (HostController& h) : host (h)
{
    host.addChangeListener (this);

    resetButton.setSymbolEnlarged();
    resetButton.setTooltip (translateText ("Reset the dropout counter and the worst DSP reading"));
    resetButton.setTitle (translateText ("Reset dropout counter"));
    resetButton.onClick = [this] { host.resetLoadStatistics(); };
    // Added hidden; updateResetButton() at the end of the constructor decides whether it shows.
    addChildComponent (resetButton);

    startTimer (100);
    setTooltip (translateText (
        "CPU is the load of the machine as a whole, across all its cores - not just this app. DSP is what matters for the "
        "audio: the share of each block's time the processing takes, so 100% is the point at which the next block is late. "
        "The thin mark is the worst block; it turns amber, never red, because a long block is not yet a broken sound. "
        "Dropouts counts the deadline misses Core Audio reports while a signal was passing, after the first seconds of a "
        "run; the light flashes on a fresh one and the count stays red until it is reset. Resetting also clears the worst "
        "DSP reading. P/P beside the DSP bar means the channels are processed in parallel, on several threads."));
    updateResetButton();
}

CpuMeterComponent::~CpuMeterComponent()
{
    stopTimer();
    // The broadcaster is a plain pointer, so it must outlive this component or be replaced through
    // setLoadSource() before it goes.
    if (load.broadcaster != nullptr)
        load.broadcaster->removeChangeListener (this);
    host.removeChangeListener (this);
}

void CpuMeterComponent::setLoadSource (LoadSource source)
{
    // The old broadcaster has to be left before load is overwritten, as its pointer is lost
    // afterwards. A source with a null broadcaster just ends the listening.
    if (load.broadcaster != nullptr)
        load.broadcaster->removeChangeListener (this);
    load = std::move (source);
    if (load.broadcaster != nullptr)
        load.broadcaster->addChangeListener (this);
    repaint();
}

//==============================================================================
juce::Font CpuMeterComponent::countFont()
{
    return juce::Font().withPointHeight (12.0f);
}

int CpuMeterComponent::getPreferredWidth()
{
    const auto labels = Theme::font (12.0f, true, 0.0f);
    const auto count = countFont();
    // The 258 px are the fixed parts of paintReading(): margin 12, CPU 8 + 58 + 16, DSP 8 + 58 +
    // 8, P/P 20 + 8, light 9 + 5 and 4 before the digits make 214. The last 44 are a 10 px gap,
    // the 22 px reset button and its 12 px margin.
    return widthOf (labels, "CPU") + widthOf (labels, "DSP") + widthOf (count, translateText ("dropouts")) + widthOf (count, "8888") + 258;
}

double CpuMeterComponent::cpuLoad() const
{
    // An empty std::function throws when called, so a component without a source reads as 0.
    if (! load.coreLoads)
        return 0.0;
    const auto cores = load.coreLoads();
    if (cores.empty())
        return 0.0;
    double sum = 0.0;
    for (const double c : cores)
        sum += c;
    // Loads of 50, 100, 0 and 50 percent add up to 200, over 4 cores give 50, and so return 0.5.
    return sum / (double) cores.size() / 100.0;
}

bool CpuMeterComponent::parallel() const
{
    // While running, the workers that exist decide, so with the setting on but no worker the row
    // shows P/P as off.
    if (host.running())
        return host.routingEngine().workerCount() >= 1;
    return host.routingEngine().parallel.load();
}

//==============================================================================
void CpuMeterComponent::drawBar (juce::Graphics& g, juce::Rectangle<float> r, double v, double m)
{
    g.setColour (Theme::meterTrack);
    g.fillRoundedRectangle (r, 3.0f);

    // The clamped value sets only the length; the colour below is chosen from the raw one. A load
    // of 1.3 fills the bar and is drawn as over.
    const double value = juce::jlimit (0.0, 1.0, v);
    if (value > 0.0)
    {
        g.setColour (v >= 0.9 ? Theme::meterOver : (v >= 0.75 ? Theme::warning : Theme::meterNormal));
        // At least 2 px wide, so that a small load stays visible: 0.01 of 58 px would be just 0.58
        // px.
        g.fillRoundedRectangle (r.withWidth (juce::jmax ((float) value * r.getWidth(), 2.0f)), 3.0f);
    }

    const double mark = juce::jlimit (0.0, 1.0, m);
    if (mark > 0.0)
    {
        // A long block is not yet a broken sound: the mark is never red.
        g.setColour (m >= 0.75 ? Theme::warning : Theme::meterNormal);
        // Held 2 px short of the right end so the whole mark stays inside the bar: in a 58 px bar
        // a full mark starts at 56.
        const float x = r.getX() + juce::jmin (r.getWidth() - 2.0f, (float) mark * r.getWidth());
        g.fillRoundedRectangle ({ x, r.getY(), 2.0f, r.getHeight() }, 1.0f);
    }
}

CpuMeterComponent::Reading CpuMeterComponent::read() const
{
    Reading r;
    r.cpu = cpuLoad();
    r.running = host.running();
    r.dsp = r.running ? host.dspLoad() : 0.0;
    r.worst = r.running ? host.worstBlockLoad() : 0.0;
    r.parallel = parallel();
    r.freshDropout = host.dropoutRecent();
    r.dropouts = host.dropouts();
    return r;
}

void CpuMeterComponent::paint (juce::Graphics& g)
{
    // One Reading serves the whole pass, so the label, bar and mark agree even if the engine stops
    // meanwhile.
    paintReading (g, getWidth(), getHeight(), read());
}

void CpuMeterComponent::paintReading (juce::Graphics& g, int width, int height, const Reading& reading)
{
    const float w = (float) width;
    const float h = (float) height;
    Theme::drawPanel (g, { 0.0f, 0.0f, w, h }, 9.0f, Theme::panel);

    auto area = juce::Rectangle<float> (12.0f, 6.0f, juce::jmax (w - 24.0f, 0.0f), juce::jmax (h - 12.0f, 0.0f));
    // Each call cuts the next slot off the left of area, so the order of the calls is the layout,
    // and a call whose result is dropped is a gap. In a row too narrow, the later slots shrink to
    // nothing at the right edge.
    const auto take = [&area] (float sliceWidth) { return area.removeFromLeft (juce::jmin (sliceWidth, area.getWidth())); };
    const auto label = [&g] (const juce::String& text, juce::Rectangle<float> slice) {
        g.drawText (text, slice, juce::Justification::centredLeft, false);
    };
    const auto bar = [&] (double v, double m) {
        const auto slice = take (58.0f);
        const auto r = juce::Rectangle<float> (58.0f, 18.0f).withCentre (slice.getCentre());
        drawBar (g, r, v, m);
    };

    const bool running = reading.running;
    const double dsp = reading.dsp;
    const double worst = reading.worst;
    const auto labels = Theme::font (12.0f, true, 0.0f);

    g.setFont (labels);
    g.setColour (Theme::textDim);
    label ("CPU", take ((float) widthOf (labels, "CPU")));
    take (8.0f);
    bar (reading.cpu, 0.0);
    take (16.0f);

    // From 1.0 on, the worst block took at least the whole block time, and the label turns amber
    // with it.
    g.setColour (running ? (worst >= 1.0 ? Theme::warning : Theme::textDim) : Theme::textFaint);
    label ("DSP", take ((float) widthOf (labels, "DSP")));
    take (8.0f);
    bar (dsp, worst);
    take (8.0f);

    {
        const auto slice = take (20.0f);
        juce::GlyphArrangement glyphs;
        glyphs.addFittedText (Theme::font (9.0f, true, 0.0f), "P/P", slice.getX(), slice.getY(), slice.getWidth(),
                              slice.getHeight(), juce::Justification::centred, 1, 1.0f);
        // The letters become a path because the glow below is a shadow cast by a shape, and the
        // same path is then filled.
        juce::Path outline;
        glyphs.createPath (outline);
        const auto white = juce::Colour (0xffffffffu);
        if (! reading.parallel)
        {
            g.setColour (white.withAlpha (0.2f));
        }
        else if (running)
        {
            // The glow goes down before the fill, otherwise it would lie over the letters.
            juce::DropShadow (white.withAlpha (0.45f), 3, {}).drawForPath (g, outline);
            g.setColour (white.withAlpha (0.78f));
        }
        else
        {
            g.setColour (white.withAlpha (0.45f));
        }
        g.fillPath (outline);
    }
    take (8.0f);

    {
        const auto slice = take (9.0f);
        g.setColour (reading.freshDropout ? Theme::meterOver : Theme::meterTrack);
        g.fillEllipse (juce::Rectangle<float> (9.0f, 9.0f).withCentre (slice.getCentre()));
    }
    take (5.0f);

    const auto count = countFont();
    const auto dropoutsText = translateText ("dropouts");
    g.setFont (count);
    g.setColour (Theme::textFaint);
    label (dropoutsText, take ((float) widthOf (count, dropoutsText)));
    take (4.0f);

    const auto slice = take ((float) widthOf (count, "8888"));
    const int dropouts = reading.dropouts;
    const auto digits = juce::String (dropouts);
    if (dropouts > 0)
    {
        const float glowWidth = Theme::font (12.0f, false, 0.0f).getStringWidthFloat (digits);
        juce::Path glow;
        glow.addRoundedRectangle (juce::Rectangle<float> (slice.getX(), slice.getCentreY() - 6.0f, glowWidth, 12.0f), 4.0f);
        // This draws the shadow alone, not the rectangle, leaving a red haze behind the digits
        // that follow.
        juce::DropShadow (Theme::meterOver.withAlpha (0.8f), 8, {}).drawForPath (g, glow);
        g.setColour (Theme::meterOver);
    }
    else
    {
        g.setColour (Theme::textFaint);
    }
    g.setFont (count);
    label (digits, slice);
}

void CpuMeterComponent::resized()
{
    // The 34 px are the button's 22 and a margin of 12, the space getPreferredWidth() keeps free
    // after the digits.
    resetButton.setBounds (getWidth() - 34, (getHeight() - 22) / 2, 22, 22);
}

void CpuMeterComponent::updateResetButton()
{
    resetButton.setVisible (host.dropouts() > 0 || host.worstBlockLoad() > 0.0);
}

// Both broadcasters arrive here and are treated alike. The parent's layout must give this
// component its preferred width, or the widths would differ again at the next message and cause
// another layout.
void CpuMeterComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateResetButton();
    // Another language can change the row's width: the parent lays it out again.
    if (getWidth() != getPreferredWidth())
        if (auto* parent = getParentComponent())
            parent->resized();
    repaint();
}

void CpuMeterComponent::timerCallback()
{
    // Checked on each tick too, so the button appears with the first dropout or reading even if no
    // change message comes.
    updateResetButton();
    repaint();
}
