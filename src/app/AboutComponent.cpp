/*
 * Builds and draws the content of the About window and manages the single window that shows it.
 * show() creates a dialog, hands it to the process-wide holder and gives it a new component to
 * own. The Close button, the dialog's own close callback and toggle() all go through
 * closeWindow(), which empties the holder later, from the message loop. paint() draws the rows
 * while resized() places the link and the button among them, so a change to a row's height has to
 * be made in both.
 */
#include "app/AboutComponent.h"

#include "app/AboutDialog.h"
#include "app/UpdateCheck.h"
#include "model/Constants.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/Theme.h"

#include <TenvoraResources.h>

#include <algorithm>

namespace
{
// The logo picture is 1015 x 435 pixels; drawn 46 high it is this wide.
constexpr float logoHeight = 46.0f;
// 46 * 1015 / 435 is about 107.3 pixels.
constexpr float logoWidth = logoHeight * 1015.0f / 435.0f;
constexpr int margin = 24;
constexpr int top = 20;
}

juce::String AboutComponent::versionText()
{
    auto* app = juce::JUCEApplicationBase::getInstance();
    const auto version = app != nullptr ? app->getApplicationVersion() : juce::String();
    // The middle dot is written as its UTF-8 bytes and has to go through fromUTF8, since a plain
    // char literal given to juce::String is expected to be ASCII.
    return translateWith ("Version %1", version) + juce::String::fromUTF8 ("  \xc2\xb7  ") + translateText ("A VST3 host for live use");
}

AboutComponent::AboutComponent()
    : logo (juce::Drawable::createFromImageData (TenvoraResources::Logo_png, (size_t) TenvoraResources::Logo_pngSize)),
      link (UpdateCheck::hostName (webSiteAddress), juce::URL (webSiteAddress))
{
    // The first false is the font's weight argument; the second keeps the text at this size
    // instead of scaling it to the button's height.
    link.setFont (Theme::font (13.0f, false), false, juce::Justification::centredLeft);
    link.setColour (juce::HyperlinkButton::textColourId, Theme::accent);
    link.setTooltip (translateWith ("Open %1", UpdateCheck::hostName (webSiteAddress)));
    addAndMakeVisible (link);

    closeButton.setButtonText (translateText ("Close"));
    closeButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    closeButton.setColour (juce::TextButton::textColourOffId, Theme::textDim);
    closeButton.onClick = [] { closeWindow(); };
    addAndMakeVisible (closeButton);

    // Comes last because it calls resized(), which places the link and the button.
    setSize (defaultWidth, defaultHeight);
}

AboutComponent::~AboutComponent() = default;

void AboutComponent::Link::clicked()
{
    // Replaces the base class's handler without calling it, as that would launch the URL itself.
    // toString (false) leaves out any GET parameters.
    UpdateCheck::openInBrowser (getURL().toString (false));
}

//==============================================================================
void AboutComponent::show()
{
    if (! isAboutWindowOpen())
    {
        auto* dialog = new AboutDialog (translateWith ("About %1", productName), Theme::windowBackground);
        dialog->onClose = [] { closeWindow(); };
        setAboutWindow (dialog);
        // Set before the content, because the window's size is worked out from the content plus
        // whatever title bar and border the window draws itself.
        dialog->setUsingNativeTitleBar (true);
        // The dialog deletes the component along with itself, and true makes it take the size the
        // component's constructor has set.
        dialog->setContentOwned (new AboutComponent(), true);
        dialog->setResizable (false, false);
        dialog->centreWithSize (dialog->getWidth(), dialog->getHeight());
        dialog->setVisible (true);
    }
    aboutWindowHolder->toFront (true);
}

void AboutComponent::toggle()
{
    if (! isAboutWindowOpen())
        show();
    else
        closeWindow();
}

// The window still exists when this returns and goes only once the message loop runs. The lambda
// captures nothing, so it does not depend on the component that asked.
void AboutComponent::closeWindow()
{
    // Deleted from the message loop, so that the button or key that asked for it is
    // not deleted while it is still being handled.
    juce::MessageManager::callAsync ([] { setAboutWindow (nullptr); });
}

//==============================================================================
void AboutComponent::resized()
{
    const int w = std::max (0, getWidth() - 2 * margin);
    const int h = std::max (0, getHeight() - 2 * top);

    // 84 is the logo's 46, the gap of 10, the version line's 20 and 8 more, as paint() counts
    // them. At the default size the link spans y 104 to 124, and the separator is drawn at 124.
    const int linkTop = std::min (h, 84);
    link.setBounds (margin, top + linkTop, 140, std::min (h - linkTop, 20));

    const int closeWidth = std::min (w, 70);
    const int closeHeight = std::min (h, 26);
    closeButton.setBounds (margin + w - closeWidth, top + h - closeHeight, closeWidth, closeHeight);
}

void AboutComponent::paint (juce::Graphics& g)
{
    const float w = (float) std::max (0, getWidth() - 2 * margin);
    // r is the height still free and y the top of the next row; both move by what take() grants,
    // so in a window that is too short the later rows shrink to nothing instead of running past
    // the bottom margin.
    float r = (float) std::max (0, getHeight() - 2 * top);
    float y = (float) top;
    // Each row takes what is left of the height at most.
    const auto take = [&r] (float wanted)
    {
        const float got = std::min (r, wanted);
        r -= got;
        return got;
    };

    g.fillAll (Theme::windowBackground);

    if (logo != nullptr)
    {
        const float height = take (logoHeight);
        logo->drawWithin (g, { (float) margin, y, logoWidth, height }, juce::RectanglePlacement::centred, 1.0f);
        y += height;
    }

    y += take (10.0f);

    g.setColour (Theme::textDim);
    g.setFont (Theme::font (12.0f, false));
    const float lineHeight = take (20.0f);
    g.drawText (versionText(), juce::Rectangle<float> ((float) margin, y, w, lineHeight), juce::Justification::centredLeft, false);
    y += lineHeight;

    // The link's row; the link itself is a child placed by resized().
    y += take ((float) link.getHeight() + 8.0f);

    const float separator = take (1.0f);
    g.setColour (Theme::line);
    g.fillRect (juce::Rectangle<float> ((float) margin, y, w, separator));
    y += separator;

    y += take (12.0f);

    juce::AttributedString credit;
    credit.append (vstTrademarkText, Theme::font (11.5f, false), Theme::textFaint);
    credit.setLineSpacing (2.0f);
    credit.setJustification (juce::Justification::left);
    credit.setWordWrap (juce::AttributedString::byWord);
    // Leaves room for the Close button and a gap of 8 above it. At the default height 95 pixels
    // remain here, so the credit gets 95 - 26 - 8 = 61 and ends at y 198, with the button starting
    // at 206.
    credit.draw (g, { (float) margin, y, w, std::max (0.0f, r - (float) closeButton.getHeight() - 8.0f) });
}
