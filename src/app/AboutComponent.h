#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The About window's content: the logo, the version and what the program is for, a
// link to the web site, the credit for the technologies it uses, and Close. At most
// one About window exists; the process-wide holder owns it.
class AboutComponent final : public juce::Component
{
public:
    static constexpr int defaultWidth = 480;
    static constexpr int defaultHeight = 252;

    AboutComponent();
    ~AboutComponent() override;

    // Opens the About window unless it is open, and brings it to the front with the
    // keyboard focus.
    static void show();
    // Opens it, or closes it when it is open.
    static void toggle();
    // Closes it once the click or key that asked for it has been handled.
    static void closeWindow();

    // "Version 1.3.0  ·  A VST3 host for live use"; the version is empty without an
    // application object.
    static juce::String versionText();

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::HyperlinkButton& getLink() noexcept { return link; }
    juce::TextButton& getCloseButton() noexcept { return closeButton; }
    bool hasLogo() const noexcept { return logo != nullptr; }

private:
    // A link that opens its address the program's safe way, never through a shell.
    struct Link final : public juce::HyperlinkButton
    {
        using juce::HyperlinkButton::HyperlinkButton;
        void clicked() override;
    };

    std::unique_ptr<juce::Drawable> logo;
    Link link;
    juce::TextButton closeButton;

    JUCE_DECLARE_NON_COPYABLE (AboutComponent)
};
