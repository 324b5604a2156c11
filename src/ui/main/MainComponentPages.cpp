// The page bar, and the questions the main view asks on its own account: what to do
// with a plugin that would not load.
#include "ui/main/MainComponent.h"

#include "controller/HostController.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/Theme.h"

MainComponent::PageBar::PageBar (MainComponent& o) : owner (o)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

// Segments are laid out from the left inside a 3 px inset, with 4 px gaps. At a width of 1000 with
// two pages, 994 px are available and each segment gets (994 - 4) / 2 = 495 px, starting at 3 and
// at 502.
void MainComponent::PageBar::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const int pages = owner.getPageCount();
    Theme::drawPanel (g, getLocalBounds().toFloat(), 9.0f, Theme::panel);

    const int available = juce::jmax (0, w - 6);
    // Integer division can leave a few pixels unused at the right. On a very narrow bar the result
    // is negative, and the clamp in the loop turns it into an empty segment.
    const int segment = (available - (pages - 1) * 4) / pages;
    int x = 3;
    int left = available;
    const auto font = Theme::font (11.0f, true, 1.0f);
    for (int page = 0; page < pages; ++page)
    {
        const int sw = juce::jmax (0, juce::jmin (segment, left));
        const juce::Rectangle<int> area (x, 3, sw, juce::jmax (0, h - 6));
        left -= sw;
        x += sw;
        // Widths and gaps are both taken out of what is left, so the segments do not run past the
        // inset.
        const int gap = juce::jmax (0, juce::jmin (4, left));
        left -= gap;
        x += gap;

        const bool current = page == owner.getCurrentPage();
        if (current)
        {
            g.setColour (Theme::accent.withAlpha ((juce::uint8) 0x24));
            g.fillRoundedRectangle (area.toFloat(), 5.0f);
        }
        const int spp = owner.getStripsPerPage();
        // Labels count strips from 1 while pages count from 0: with 8 strips per page, page 1
        // reads 9 to 16. The cap at 24 matters for a page that is not full.
        const int first = page * spp + 1;
        const int last = juce::jmin (spp * (page + 1), 24);
        g.setColour (current ? Theme::accent : Theme::textDim);
        g.setFont (font);
        g.drawText (juce::String (first) + juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x93 ")) + juce::String (last), area,
                    juce::Justification::centred, true);
    }
}

// The whole width is split evenly between the pages, without regard to the inset and gaps that
// paint uses, so a press in a gap still picks a neighbouring page. At a width of 1000 with three
// pages, x = 700 gives 2.1 and so page 2.
void MainComponent::PageBar::mouseDown (const juce::MouseEvent& e)
{
    const int pages = owner.getPageCount();
    // Guards the division below.
    if (getWidth() <= 0)
        return;
    const int page = (int) ((float) e.x / (float) getWidth() * (float) pages);
    // A position at or beyond the right edge would give a page past the end, so both ends are
    // clamped.
    owner.showPage (page < 0 ? 0 : juce::jmin (page, pages - 1));
}

//==============================================================================
void MainComponent::showLoadFailureIfNeeded()
{
    const auto& pending = host.pendingLoadFailure();
    if (! pending.has_value())
    {
        // Forgetting the slot lets a later failure of the same plugin slot be asked about again.
        lastFailureSlotId = 0;
        return;
    }
    // refreshFromHost comes through here repeatedly while one failure is pending; the remembered
    // id keeps it from raising the question each time.
    if (pending->slotId == lastFailureSlotId)
        return;

    lastFailureSlotId = pending->slotId;
    // Brings the strip concerned into view behind the question. Channels count from 0: channel 13
    // with 12 strips per page is on page 1, and the message calls it 14.
    showPage (pending->channel / stripsPerPage);

    // The system's own message is appended to both wordings below. A plugin that failed when it
    // was chosen gets the text without a channel number, while one that kept a channel from
    // starting is reported with it.
    const auto reported = "\n\n" + translateWith ("The system reported: %1", pending->message);
    juce::String message;
    if (pending->whenChosen)
        message = translateText (juce::CharPointer_UTF8 (
                      "This plugin wouldn\xe2\x80\x99t load. The usual reason is missing authorisation - an iLok that isn\xe2\x80\x99t plugged "
                      "in, or a license that has lapsed. Plug the dongle in and try again, or take the plugin out of the channel."))
                + reported;
    else
        message = translateWithInt (juce::CharPointer_UTF8 (
                      "Channel %1 couldn\xe2\x80\x99t start because this plugin wouldn\xe2\x80\x99t load. The usual reason is missing "
                      "authorisation - an iLok that isn\xe2\x80\x99t plugged in, or a license that has lapsed. Plug the dongle in and try "
                      "again, or take the plugin out of the channel to start without it."),
                      pending->channel + 1)
                + reported;

    // The answer acts on whatever failure is pending when it comes.
    juce::Component::SafePointer<MainComponent> self (this);
    // Result 1 is Try Again and 2 is Remove Plugin; every other result counts as Cancel and
    // dismisses the failure.
    failureBox.show (translateWith (juce::CharPointer_UTF8 ("Couldn\xe2\x80\x99t load \xe2\x80\x9c%1\xe2\x80\x9d"), pending->pluginName),
                     message, translateText ("Try Again"), translateText ("Remove Plugin"), translateText ("Cancel"),
                     [self] (int result) {
                         // The main view may have been destroyed while the question was open.
                         if (self == nullptr)
                             return;
                         // Answered: a failure pending after this is a new one, to be asked.
                         self->lastFailureSlotId = 0;
                         auto& h = self->host;
                         if (result == 1)
                         {
                             h.retryLoadFailure();
                         }
                         else if (result == 2)
                         {
                             // With nothing pending any more, the start still goes on.
                             if (h.pendingLoadFailure().has_value())
                                 h.removeFailedPlugin();
                             else if (! h.running())
                                 h.startEngine (false);
                         }
                         else
                         {
                             h.dismissLoadFailure();
                         }
                     },
                     this, juce::MessageBoxIconType::WarningIcon);
}
