/*
 * Paints one plugin slot of a channel, looking it up in the host controller each time instead of
 * holding a pointer to it. refresh() ties the cell to a position and remembers the id of the slot
 * found there; findSlot() later resolves that id for painting. A drag is announced through one
 * static id that all cells compare with their own.
 */
#include "ui/strips/PluginCell.h"

#include "controller/HostController.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/Theme.h"
#include "ui/strips/FitText.h"

int PluginCell::draggingSlotId = 0;

PluginCell::PluginCell (HostController& h, int channelIndex)
    : host (h), channel (channelIndex)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

PluginSlot* PluginCell::findSlot() const
{
    if (channel < 0 || channel >= (int) host.channels.size())
        return nullptr;
    auto& slots = host.channels[(size_t) channel].slots;
    // The id is searched first, so a slot that has moved within the chain is still found; the
    // position serves only when no slot has the id.
    for (auto& slot : slots)
        if (slot.id == slotId)
            return &slot;
    if (position >= 0 && position < (int) slots.size())
        return &slots[(size_t) position];
    return nullptr;
}

void PluginCell::refresh (int newPosition, bool moreThanOne)
{
    position = newPosition;
    // The channel has to exist when this is called; only the position is checked. A position out
    // of range leaves the former slot id in place.
    const auto& slots = host.channels[(size_t) channel].slots;
    if (position >= 0 && position < (int) slots.size())
        slotId = slots[(size_t) position].id;

    setTitle (translateWithInts ("Plugin %1 for channel %2", position + 1, channel + 1));
    if (const auto* slot = findSlot())
    {
        auto description = slot->displayName();
        if (host.findInstance (slot->id) != nullptr)
            description += translateText (" - click to open its window");
        setDescription (description);
    }
    else
    {
        setDescription ({});
    }

    compact = moreThanOne && quickControlCount == 0;
    repaint();
}

void PluginCell::paint (juce::Graphics& g)
{
    const auto* slot = findSlot();
    if (slot == nullptr)
        return;

    const float w = (float) getWidth();
    // Centres the 28 px row in the cell: a height of 40 puts it at y = 6.
    const float y0 = (float) ((getHeight() - 28) / 2);
    const juce::Rectangle<float> row (0.0f, y0, w, 28.0f);

    // The cell whose plugin is being dragged away is drawn lifted.
    const bool dragged = draggingSlotId != 0 && draggingSlotId == slotId;
    if (dragged)
    {
        juce::Path shape;
        shape.addRoundedRectangle (row.toNearestInt().toFloat(), 5.0f);
        juce::DropShadow (Theme::accent.withAlpha ((juce::uint8) 0x80), 10, {}).drawForPath (g, shape);
    }
    g.setColour (dragged ? Theme::control.brighter (0.25f) : Theme::control);
    g.fillRoundedRectangle (row, 5.0f);
    if (dragged)
    {
        g.setColour (Theme::accent);
        // Inset by half a pixel, and never of negative width, however narrow the cell.
        g.drawRoundedRectangle ({ 0.5f, y0 + 0.5f, juce::jmax (w - 1.0f, 0.0f), 27.0f }, 5.0f, 1.5f);
    }

    const float margin = compact ? 7.0f : 10.0f;
    const juce::Rectangle<float> area (margin, y0, juce::jmax (w - 2.0f * margin, 0.0f), 28.0f);

    const bool loading = host.probeSlots().count (slot->id) > 0;
    g.setColour (loading || slot->bypass ? Theme::textFaint : Theme::text);
    const auto font = Theme::font (13.0f, false);
    g.setFont (font);
    g.drawText (fitText (font, slot->displayName(), area.getWidth()), area, juce::Justification::centredLeft, false);
}
