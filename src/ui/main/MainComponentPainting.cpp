// What the main view draws itself, under and over its children: the background, the
// logo with the version and the console-link word, the engine-state tint and frame,
// the device panel with its captions and texts, the status lines, and the joins
// between chained strips.
#include "ui/main/MainComponent.h"

#include "catalogue/PluginCatalog.h"
#include "controller/HostController.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/ScaledHolder.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

#include <cmath>

// Later drawing covers earlier drawing, so the background and the tint come first, and the child
// components are painted over all of it. State is read from the controller at each call, so a
// change shows once the area is repainted.
void MainComponent::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    g.fillAll (Theme::windowBackground);

    // The top bar takes the engine's state colour.
    if (host.rehearsalMode())
        g.setColour (Theme::rehearsal.withAlpha ((juce::uint8) 0x29));
    else if (host.running())
        g.setColour (Theme::danger.withAlpha ((juce::uint8) 0x2e));
    else
        g.setColour (juce::Colours::transparentBlack);
    // Rehearsal takes precedence over running, as it does for the frame in paintOverChildren. With
    // neither, the colour is transparent and this fill leaves the background as it is.
    g.fillRect (0, 0, w, topBarHeight);

    const float lx = logoX();
    if (logo != nullptr)
        logo->drawWithin (g, { lx, 11.0f, logoWidth, 32.0f }, juce::RectanglePlacement::centred, 1.0f);

    if (host.proLink.enabled.load())
    {
        g.setColour (juce::Colours::white);
        g.setFont (Theme::font (9.244445f, true));
        // The word lies inside the logo and moves with it: its box starts 24.64 px in and is 50.03
        // px wide, which ends at the logo's right edge of 74.67.
        g.drawText ("ProLink", juce::Rectangle<float> (lx + 24.64f, 28.92f, 50.026665f, 11.093334f),
                    juce::Justification::centredLeft, false);
    }

    {
        const auto font = Theme::font (13.0f, false);
        const auto text = versionText();
        const float x = lx + logoWidth + 8.0f;
        // The measured width gets 2 px to spare and is cut at the window's right edge, down to
        // zero in a very narrow window. The box ends at y = 43, level with the bottom of the logo,
        // which is why the text is aligned to the bottom.
        const float width = juce::jmin (font.getStringWidthFloat (text) + 2.0f, juce::jmax (0.0f, (float) w - x));
        g.setColour (Theme::textDim);
        g.setFont (font);
        g.drawText (text, juce::Rectangle<float> (x, 27.0f, width, 16.0f), juce::Justification::bottomLeft, false);
    }

    Theme::drawPanel (g, { 16.0f, 62.0f, (float) juce::jmax (0, w - 32), 63.0f }, 14.0f, Theme::panel);

    drawCaption (g, translateText ("Device"), { 30, 68, 320, 51 }, juce::Justification::topLeft);
    // Captions take their x from the boxes and buttons they belong to, so they follow the layout
    // set for those components.
    drawCaption (g, translateText ("Sample Rate"), { sampleRateBox.getX(), 68, 130, 13 }, juce::Justification::topLeft);
    drawCaption (g, translateText ("Latency (Buffer)"), { bufferSizeBox.getX(), 68, 150, 13 }, juce::Justification::topLeft);
    const std::pair<const char*, juce::Component*> sessionCaptions[] = { { "Load", &openButton }, { "Save As", &saveAsButton },
                                                                         { "Save", &saveButton } };
    // The caption area reaches 8 px past the button on both sides, which leaves room for words
    // wider than the button.
    for (const auto& [text, button] : sessionCaptions)
        drawCaption (g, translateText (text), { button->getX() - 8, 68, button->getWidth() + 16, 13 }, juce::Justification::centredTop);

    if (host.routingEngine().delayCompensation)
    {
        const auto font = Theme::font (11.0f, true);
        const juce::String text ("DC ON");
        const float bw = font.getStringWidthFloat (text) + 20.0f;
        const float left = (float) bufferSizeBox.getRight() + 12.0f;
        const float right = (float) openButton.getX() - 12.0f;
        // The badge is centred between the buffer box and the Load button, less 12 px on each
        // side. If the box ends at 700 and the button starts at 900, the space runs from 712 to
        // 888, and a 60 px badge starts at 770.
        const juce::Rectangle<float> badge (left + (right - left - bw) / 2.0f, (float) bufferSizeBox.getY(), bw,
                                            (float) bufferSizeBox.getHeight());
        g.setColour (Theme::warning.withAlpha (0.14f));
        g.fillRoundedRectangle (badge, 5.0f);
        g.setColour (Theme::warning.withAlpha (0.6f));
        // The half-pixel inset puts the 1 px outline on whole pixels and inside the filled shape.
        g.drawRoundedRectangle (badge.getX() + 0.5f, badge.getY() + 0.5f, badge.getWidth() - 1.0f, badge.getHeight() - 1.0f, 5.0f, 1.0f);
        g.setColour (Theme::warning);
        g.setFont (font);
        g.drawText (text, badge, juce::Justification::centred, true);
    }

    if (scanShowing)
    {
        auto& catalog = PluginCatalog::getInstance();
        const int percent = juce::roundToInt (catalog.getScanProgress() * 100.0);
        const double t = juce::Time::getMillisecondCounterHiRes() / 1000.0;
        // The text pulses once a second between 0.45 and full opacity: the sine is 0 at whole
        // seconds and 1 halfway between them. The phase comes from the clock, so the pulse moves
        // as far as this area keeps being repainted.
        const float alpha = (float) std::abs (std::sin (juce::MathConstants<double>::pi * t)) * 0.55f + 0.45f;
        g.setColour (Theme::warning.withMultipliedAlpha (alpha));
        g.setFont (Theme::font (10.0f, false));
        g.drawText (translateWith ("scanning vst... %1%", juce::String (percent)), scanTextArea, juce::Justification::centredLeft, false);
    }

    g.setColour (Theme::line);
    // The dividers stand 19 px left of the boxes they precede and move with them.
    g.fillRect (sampleRateBox.getX() - 19, 74, 1, 38);
    g.fillRect (bufferSizeBox.getX() - 19, 74, 1, 38);

    g.setColour (Theme::textFaint);
    g.setFont (Theme::font (10.0f, false));
    g.drawText (sessionName(), sessionNameArea, juce::Justification::centred, true);

    // The status lines sit at the bottom, limited to the component's height. drawNotice cuts its
    // line off the top of this rectangle, so the notice comes above the error, and an error alone
    // takes the first line.
    auto lines = juce::Rectangle<int> (0, h - juce::jmin (h, statusLinesHeight()), w, juce::jmin (h, statusLinesHeight()));
    if (host.noticeMessage.isNotEmpty())
        drawNotice (g, lines, host.noticeMessage, Theme::warning, "exclamationmark.circle.fill");
    if (host.errorMessage.isNotEmpty())
        drawNotice (g, lines, host.errorMessage, Theme::danger, "exclamationmark.triangle.fill");
}

juce::String MainComponent::sessionName() const
{
    // The Windows rule (the text between the last backslash and the last dot after it)
    // is, with this system's separator, the file's name without its last extension.
    const auto name = host.sessionFile().getFileNameWithoutExtension();
    // With no session file the name comes out empty and the translated placeholder takes its
    // place.
    return name.isNotEmpty() ? name : translateText ("untitled session");
}

// Capitals are made here, after translation, so callers pass the text in its normal case and the
// translation keys stay unaffected.
void MainComponent::drawCaption (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, juce::Justification justification)
{
    g.setColour (Theme::textFaint);
    g.setFont (Theme::font (10.0f, true, 0.4f));
    g.drawText (text.toUpperCase(), area, justification, false);
}

// The area is changed for the caller: the line drawn is removed from it, and what remains is where
// the next one goes.
void MainComponent::drawNotice (juce::Graphics& g, juce::Rectangle<int>& area, const juce::String& text, juce::Colour colour,
                                const juce::String& symbol)
{
    // In a window too short for a full line the rest of the area is used, possibly nothing; the
    // sizes below are clamped for that case.
    const auto line = area.removeFromTop (juce::jmin (statusLineHeight, area.getHeight()));
    g.setColour (colour.withAlpha ((juce::uint8) 0x24));
    g.fillRect (line);
    g.setColour (colour);
    g.fillRect (line.withHeight (juce::jmin (2, line.getHeight())));

    // The content starts below the 2 px strip of full colour and 10 px in from the sides. With 18
    // px for the symbol and 8 px of space, the text begins 36 px from the left.
    auto inner = juce::Rectangle<int> (line.getX() + 10, line.getY() + 2, juce::jmax (0, line.getWidth() - 20),
                                       juce::jmax (0, line.getHeight() - 2));
    drawSymbol (g, symbol, inner.removeFromLeft (18).toFloat(), 13.0f, colour, false);
    inner.removeFromLeft (8);
    g.setColour (Theme::text);
    g.setFont (Theme::font (12.5f, false));
    // Long messages may wrap to two lines and be squeezed to 90 percent of their width before they
    // are shortened.
    g.drawFittedText (text, inner, juce::Justification::centredLeft, 2, 0.9f);
}

// Drawn after the children so that the strips and bars cannot cover the frame.
void MainComponent::paintOverChildren (juce::Graphics& g)
{
    if (! host.running() && ! host.rehearsalMode())
        return;

    // A frame in the engine's state colour around everything below the top bar; its
    // radius stays 10 screen pixels at any interface scale.
    const float s = juce::jmax (0.01f, interfaceScaleOf (getParentComponent()));
    g.setColour (host.rehearsalMode() ? Theme::rehearsal : Theme::danger);
    // The 2 px line is centred on this rectangle, so the 1 px inset keeps it whole at the sides
    // and the bottom. Its top edge covers y = 52 to 54, the last two rows of the top bar.
    g.drawRoundedRectangle ({ 1.0f, 53.0f, (float) juce::jmax (0, getWidth() - 2), (float) juce::jmax (0, getHeight() - 54) },
                            10.0f / s, 2.0f);
}

// Under the strips: what joins a strip to the one below that takes its output, so that
// the two read as one.
void MainComponent::paintJoins (juce::Graphics& g)
{
    const bool compensation = host.routingEngine().delayCompensation;
    // Strips are taken in neighbouring pairs, and the last one has no partner below. Strip i is
    // drawn from channel i, so the controller's channels must cover every strip.
    for (int i = 0; i + 1 < strips.size(); ++i)
    {
        // The link is stored on the lower channel, which takes its input from the one above. A
        // pair with a hidden strip, such as one split across two pages, gets no join.
        const auto& lower = host.channels[(size_t) i + 1];
        auto* a = strips[i];
        auto* b = strips[i + 1];
        if (! lower.inputFromAbove || ! a->isVisible() || ! b->isVisible())
            continue;

        const float top = (float) a->getBottom();
        // With strips 51 px high at a pitch of 59, the gap to fill is 8 px.
        const float gap = (float) (b->getY() - a->getBottom());
        if (gap <= 0.0f)
            continue;
        const float x = (float) a->getX();
        const float width = (float) a->getWidth();
        // The badge bounds are relative to the strip, so the strip's x is added wherever they are
        // used below.
        const auto badge = a->getBadgeBounds();
        const auto& upper = host.channels[(size_t) i];

        g.setColour (Theme::panel);
        g.fillRect (x, top, width, gap);

        // Colours 1 to 8 are channel colours; any other value gets the faint accent. The upper
        // strip's colour is carried down through the gap.
        g.setColour (upper.colour >= 1 && upper.colour <= 8 ? Theme::channelColours (upper.colour).fill
                                                            : Theme::accent.withAlpha ((juce::uint8) 0x24));
        g.fillRect (x + badge.getX(), top, badge.getWidth(), gap);

        g.setColour (Theme::accent.withAlpha ((juce::uint8) 0x8c));
        g.fillRect (x, top, 1.0f, gap);
        g.fillRect (x + width - 1.0f, top, 1.0f, gap);

        if (compensation && lower.compensated)
        {
            // The markers run along both edges of the badge column and describe the lower channel,
            // hence i + 1. The slowest channel gets the danger colour.
            g.setColour ((host.isSlowestChannel (i + 1) ? Theme::danger : Theme::warning).withAlpha ((juce::uint8) 0xd9));
            g.fillRect (x + badge.getX(), top, 2.5f, gap);
            g.fillRect (x + badge.getRight() - 2.5f, top, 2.5f, gap);
        }

        // Both channels have to be excluded for the side bars to continue through the gap. They
        // come last because their 3 px cover the 1 px accent edges drawn above.
        if (upper.excludedFromSnapshots && lower.excludedFromSnapshots)
        {
            g.setColour (Theme::danger.withAlpha ((juce::uint8) 0xe6));
            g.fillRect (x, top, 3.0f, gap);
            g.fillRect (x + width - 3.0f, top, 3.0f, gap);
        }
    }
}
