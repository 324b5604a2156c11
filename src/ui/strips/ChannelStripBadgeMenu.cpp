// The badge's menu of a channel strip: copy and paste of the channel's plugins, the
// exclusion from snapshots and the channel's colour.
#include "ui/strips/ChannelStripComponent.h"

#include "controller/HostController.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/ConfirmComponent.h"
#include "ui/kit/Theme.h"
#include "ui/strips/ColourSquares.h"

namespace
{
// The ids start at 1 because a JUCE menu reports 0 when it is closed without a choice.
enum BadgeMenuItem
{
    copyItem = 1,
    pasteItem = 2,
    excludeItem = 3,
    colourItem = 100
};
}

void ChannelStripComponent::showBadgeMenu()
{
    const auto& strip = host.channels[(size_t) channel];
    // Shared by the colour squares and the menu's callback, so the position and square size can
    // still be read after the menu has deleted its items.
    auto place = std::make_shared<ColourSquaresPlace>();
    place->squareSize = Theme::TouchscreenFriendly ? 30 : 20;

    juce::PopupMenu menu;
    menu.addItem (copyItem, translateText ("Copy plugins"), strip.hasAnyPlugin());
    // Offered whatever the engine does: outside rehearsal mode the running graph keeps
    // its plugins until the next start.
    menu.addItem (pasteItem, translateText ("Paste plugins"), ! host.slotClipboard().empty());
    menu.addSeparator();
    menu.addItem (excludeItem, translateText ("Exclude from snapshots"), true, strip.excludedFromSnapshots);
    menu.addSeparator();

    juce::PopupMenu colours;
    colours.addCustomItem (colourItem, std::make_unique<ColourSquares> (displayColour(), place), nullptr);
    menu.addSubMenu (translateText ("Colour"), colours);

    juce::Component::SafePointer<ChannelStripComponent> safe (this);
    // The menu returns at once and answers later, when the strip may be gone, hence the safe
    // pointer.
    menu.showMenuAsync (juce::PopupMenu::Options().withMousePosition(), [safe, place] (int result) {
        if (safe != nullptr && result != 0)
            safe->badgeMenuChosen (result, place);
    });
}

void ChannelStripComponent::badgeMenuChosen (int result, const std::shared_ptr<ColourSquaresPlace>& place)
{
    auto& strip = host.channels[(size_t) channel];
    switch (result)
    {
        case copyItem:
            host.copyPlugins (channel);
            break;

        case pasteItem:
            // The question comes up only when the clipboard carries MIDI control; otherwise the
            // plugins are pasted at once.
            if (! host.clipboardHasMidiControl())
            {
                paste (true);
                break;
            }
            {
                // The answer also comes later, so both buttons check that the strip still exists.
                // The paste itself happens only then.
                juce::Component::SafePointer<ChannelStripComponent> safe (this);
                ConfirmComponent::Options question;
                question.title = translateText ("Copy the MIDI control too?");
                question.message = translateText ("These plugins are controlled from MIDI. A copy with the same MIDI control moves its parameters along with the original's whenever those messages come.");
                question.confirmText = translateText ("Copy MIDI control");
                question.destructive = false;
                question.onConfirm = [safe] { if (safe != nullptr) safe->paste (true); };
                question.secondText = translateText ("Without MIDI control");
                question.onSecond = [safe] { if (safe != nullptr) safe->paste (false); };
                ConfirmComponent::show (*this, std::move (question));
            }
            break;

        case excludeItem:
            // The flag is read again here, so the choice flips its present state and not the one
            // the menu showed.
            host.setExcludedFromSnapshots (channel, ! strip.excludedFromSnapshots);
            break;

        case colourItem:
        {
            // Empty bounds give no position to measure from, and a width of zero would be divided
            // by below.
            if (place == nullptr || place->screenBounds.isEmpty())
                break;
            // The menu says only that the chooser was clicked: where is read from the
            // pointer, in the chooser's own units (its screen size differs from them
            // when the menu is drawn at another scale).
            const auto pointer = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
            const auto offset = pointer - place->screenBounds.getPosition();
            const int s = place->squareSize;
            // The chooser is 8 * s + 72 units wide. With s at 20 that is 232; drawn 348 px wide,
            // the scale is about 0.667, and a click 90 px from its left edge lies at 60 units. The
            // width's scale serves both directions.
            const double scale = (double) (8 * s + 72) / (double) place->screenBounds.getWidth();
            const juce::Point<int> local (juce::roundToInt (offset.x * scale), juce::roundToInt (offset.y * scale));
            const int square = ColourSquares::squareAt (local, s);
            // A negative index means that no square was hit, and the channel keeps its colour.
            if (square < 0)
                break;
            // A strip that takes its input from above colours the channel above: channel 5 passes
            // the colour to 4. It goes one step up only, and channel 0, with none above it,
            // colours itself.
            const int target = strip.inputFromAbove && channel > 0 ? channel - 1 : channel;
            host.setChannelColour (target, square);
            break;
        }

        default:
            break;
    }
}

// The direct paste and both answers of the question end here, differing only in withMidi.
void ChannelStripComponent::paste (bool withMidi)
{
    host.pastePlugins (channel, withMidi);
}
