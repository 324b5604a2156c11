#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Shows one owned child under a scale. Fit mode (sheets): the child keeps its natural
// size and is scaled to fit the holder, centred. Scale mode (the main window): the
// child is laid out at the holder's size divided by the scale and fills the holder.
class ScaledHolder : public juce::Component
{
public:
    ScaledHolder (std::unique_ptr<juce::Component> content, int naturalWidth, int naturalHeight);
    ScaledHolder (std::unique_ptr<juce::Component> content, float scale);

    // Stores the scale (at least 0.01); lays the child out at once when apply is true.
    // In fit mode the next layout replaces it by the fit scale.
    void setScale (float newScale, bool apply);

    float getScale() const noexcept { return scale; }
    juce::Component* getContent() const noexcept { return content.get(); }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    std::unique_ptr<juce::Component> content;
    int naturalWidth = 0, naturalHeight = 0;
    bool scaleMode = false;
    float scale = 1.0f;
};

// The scale of the first ScaledHolder from the component up through its parents
// (itself included); 1 when there is none.
float interfaceScaleOf (juce::Component* component);
