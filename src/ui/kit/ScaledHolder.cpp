/*
 * Keeps one child under an affine transform that is recomputed in resized(). Both modes store the
 * scale in use, so interfaceScaleOf() can report it to code deeper in the tree, such as a sheet
 * sizing itself like its parent.
 */
#include "ui/kit/ScaledHolder.h"

#include "ui/kit/Theme.h"

ScaledHolder::ScaledHolder (std::unique_ptr<juce::Component> c, int width, int height)
    : content (std::move (c)), naturalWidth (width), naturalHeight (height)
{
    content->setBounds (0, 0, naturalWidth, naturalHeight);
    addAndMakeVisible (*content);
}

ScaledHolder::ScaledHolder (std::unique_ptr<juce::Component> c, float initialScale)
    : content (std::move (c)), scaleMode (true), scale (juce::jmax (initialScale, 0.01f))
{
    addAndMakeVisible (*content);
}

void ScaledHolder::setScale (float newScale, bool apply)
{
    scale = juce::jmax (newScale, 0.01f);
    if (apply)
        resized();
}

void ScaledHolder::paint (juce::Graphics& g)
{
    g.fillAll (Theme::windowBackground);
}

void ScaledHolder::resized()
{
    const float w = (float) getWidth(), h = (float) getHeight();
    if (scaleMode)
    {
        // Rounding to whole pixels would leave a gap, so the transform uses the rounded size: 1000
        // px at scale 1.5 gives 667 units, stretched by 1000 / 667 instead of 1.5.
        const int gw = juce::jmax (1, juce::roundToInt (w / scale));
        const int gh = juce::jmax (1, juce::roundToInt (h / scale));
        content->setTransform (juce::AffineTransform::scale (w / (float) gw, h / (float) gh));
        content->setBounds (0, 0, gw, gh);
        return;
    }

    if (naturalWidth <= 0 || naturalHeight <= 0)
        return;
    // The tighter side decides: 400 x 300 in 800 x 900 gives scale 2 and a 150 px margin above and
    // below.
    scale = juce::jmax (0.01f, juce::jmin (h / (float) naturalHeight, w / (float) naturalWidth));
    content->setTransform (juce::AffineTransform::scale (scale)
                               .translated ((w - scale * (float) naturalWidth) / 2.0f, (h - scale * (float) naturalHeight) / 2.0f));
}

float interfaceScaleOf (juce::Component* component)
{
    // The nearest holder wins, and nested scales are not multiplied. A null component skips the
    // loop.
    for (auto* c = component; c != nullptr; c = c->getParentComponent())
        if (auto* holder = dynamic_cast<ScaledHolder*> (c))
            return holder->getScale();
    return 1.0f;
}
