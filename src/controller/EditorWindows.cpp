/*
 * Keeps plugin editor windows in a map keyed by slot id and builds the callbacks behind their
 * control bars. open() reuses the mapped window if it shows the slot's current instance, otherwise
 * it has the factory make one; closeStale() and closeAll() take a window out of the map before
 * deleting it. The bar callbacks hold ids rather than slots and go through slotIn() or
 * slotAnywhere() on each call. Around a rebuild, noteShowing() must run before the old windows
 * close, and reopenNoted() after the new instances are in place.
 */
#include "controller/EditorWindows.h"

#include "controller/MenuItems.h"
#include "controller/TempoSources.h"
#include "model/TranslateWithArgs.h"

#include <cmath>
#include <limits>

namespace
{
// Equal within the smallest normal double, or within the double epsilon relative to
// the larger of the two.
bool ratiosEqual (double a, double b)
{
    // The relative bound absorbs rounding: 0.1 + 0.2 against 0.3 differs by about 5.6e-17, under
    // epsilon times 0.3 (about 6.7e-17), so they count as equal. The absolute bound covers values
    // so near zero that the relative one vanishes. A NaN fails both tests and matches no entry.
    const double difference = std::abs (a - b);
    return difference <= std::numeric_limits<double>::min()
        || difference <= std::numeric_limits<double>::epsilon() * std::max (std::abs (a), std::abs (b));
}

// The label of the last entry with the slot's ratio, else the first entry's.
juce::String ratioLabel (double ratio)
{
    // The ratio list must hold at least one entry, because front() is read before the loop.
    const auto ratios = TempoSources::tempoRatios();
    juce::String label = ratios.front().label;
    for (const auto& entry : ratios)
        if (ratiosEqual (entry.ratio, ratio))
            label = entry.label;
    return label;
}
}

EditorWindows::EditorWindows (Context& owner) : context (owner) {}

// Closing here, rather than leaving it to the map's own destructor, deletes each window while this
// object's members still exist for the callbacks, which capture it by raw pointer.
EditorWindows::~EditorWindows() { closeAll(); }

const PluginSlot* EditorWindows::slotIn (int channel, int slotId) const
{
    // The range is tested before the cast, since -1 would become a huge index. The pointer
    // returned aims into the strip's slots, so use it at once and do not keep it across a change
    // to them.
    const auto& channels = context.channels();
    if (channel < 0 || channel >= (int) channels.size())
        return nullptr;
    for (const auto& slot : channels[(size_t) channel].slots)
        if (slot.id == slotId)
            return &slot;
    return nullptr;
}

const PluginSlot* EditorWindows::slotAnywhere (int slotId) const
{
    // The MIDI callbacks use this search because they carry no channel: a slot moved to another
    // strip is still found by its id.
    for (const auto& channel : context.channels())
        for (const auto& slot : channel.slots)
            if (slot.id == slotId)
                return &slot;
    return nullptr;
}

//==============================================================================
void EditorWindows::open (int channel, int slotId)
{
    auto* instance = context.findInstance (slotId);
    if (instance == nullptr)
        return;
    // The instance was found by slot id alone. This lookup also proves that the channel is in
    // range, which the indexing for the title below relies on.
    const auto* slot = slotIn (channel, slotId);
    if (slot == nullptr)
        return;

    auto found = windows.find (slotId);
    // A slot can run a new instance while its old window still shows the former one, so the
    // instances are compared by address and a window for another instance is replaced.
    if (found == windows.end() || &found->second->shownProcessor() != instance)
    {
        const auto& factory = EditorWindow::factory();
        if (! factory)
            return;

        auto made = factory (*instance, context.channels()[(size_t) channel].titleFor (*slot), sidechainControl (channel, slotId),
                             tempoControl (channel, slotId), midiControl (slotId));
        // When the factory makes nothing, the map is left as it was, including an older window of
        // the slot.
        if (made == nullptr)
            return;

        // The new window is stored first; the one it replaces goes after.
        std::unique_ptr<EditorWindow> previous;
        if (found != windows.end())
            previous = std::exchange (found->second, std::move (made));
        else
            found = windows.emplace (slotId, std::move (made)).first;
        previous.reset();
    }

    // Reached by new and existing windows alike; a new window first learns the touchscreen mode
    // here.
    found->second->showWindow (touchscreen);
}

void EditorWindows::closeStale()
{
    for (auto it = windows.begin(); it != windows.end();)
    {
        // A null instance counts as stale too, so a slot that runs nothing loses its window.
        auto* instance = context.findInstance (it->first);
        if (instance != nullptr && instance == &it->second->shownProcessor())
        {
            ++it;
            continue;
        }
        // Out of the map before it goes, so that nothing the deletion sets off finds it.
        auto stale = std::move (it->second);
        it = windows.erase (it);
        stale.reset();
    }
}

void EditorWindows::closeAll()
{
    // Takes the first entry afresh on each round instead of holding an iterator, so a deletion
    // that changes the map cannot upset the loop.
    while (! windows.empty())
    {
        auto window = std::move (windows.begin()->second);
        windows.erase (windows.begin());
        window.reset();
    }
}

void EditorWindows::updateTitles (int channel)
{
    const auto& channels = context.channels();
    if (channel < 0 || channel >= (int) channels.size())
        return;
    const auto& strip = channels[(size_t) channel];
    // Goes by the strip's slots and looks up their windows, because the map does not record which
    // channel a window belongs to.
    for (const auto& slot : strip.slots)
    {
        const auto found = windows.find (slot.id);
        if (found == windows.end())
            continue;
        const auto title = strip.titleFor (slot);
        if (found->second->windowTitle() != title)
            found->second->setWindowTitle (title);
    }
}

void EditorWindows::refreshBars()
{
    for (auto& [slotId, window] : windows)
        window->refreshBar();
}

void EditorWindows::applyTouchscreenMode (bool on)
{
    // Stored before the loop so that open() can hand the mode to windows shown later.
    touchscreen = on;
    for (auto& [slotId, window] : windows)
        window->applyTouchscreenMode (on);
}

bool EditorWindows::isShowing (int slotId) const
{
    const auto found = windows.find (slotId);
    // Being in the map is not enough: a window hidden by its close button stays there.
    return found != windows.end() && found->second->windowVisible();
}

const EditorWindow* EditorWindows::windowFor (int slotId) const
{
    const auto found = windows.find (slotId);
    return found != windows.end() ? found->second.get() : nullptr;
}

void EditorWindows::noteShowing (const std::vector<int>& slotIds)
{
    // A second call forgets the places noted by the first, even if they were never reopened.
    noted.clear();
    for (const int slotId : slotIds)
    {
        const auto found = windows.find (slotId);
        if (found != windows.end() && found->second->windowVisible() && found->second->windowOnDesktop())
            noted.emplace_back (slotId, found->second->windowPosition());
    }
}

void EditorWindows::reopenNoted()
{
    // The list is emptied before anything opens, so a repeated call opens nothing and the loop
    // runs over its own copy.
    const auto toOpen = std::exchange (noted, {});
    const auto& channels = context.channels();
    for (const auto& [slotId, position] : toOpen)
    {
        for (int c = 0; c < (int) channels.size(); ++c)
        {
            // The channel is searched for again because the slot may have moved since it was
            // noted; a slot found in no channel is passed over.
            if (channels[(size_t) c].indexOfSlot (slotId) < 0)
                continue;
            open (c, slotId);
            // open() can return without making a window, for example when the slot has no
            // instance, so the map is asked again before moving it.
            if (const auto found = windows.find (slotId); found != windows.end())
                found->second->moveWindowTo (position);
            break;
        }
    }
}

//==============================================================================
juce::String EditorWindows::tempoTextFor (const PluginSlot& slot, const juce::String& sourceLabel)
{
    // With a two-word label and the source "ProLink", the text is the whole label while the slot
    // has no source, "ProLink" at ratio 1.0, and "ProLink" plus the label's first word at other
    // ratios.
    const auto label = ratioLabel (slot.tempoRatio);
    if (slot.tempoSource.isEmpty())
        return label;
    if (ratiosEqual (slot.tempoRatio, 1.0))
        return sourceLabel;
    const auto shortLabel = label.containsChar (' ') ? label.upToFirstOccurrenceOf (" ", false, false) : label;
    return sourceLabel + " " + shortLabel;
}

juce::String EditorWindows::tempoText (int channel, int slotId) const
{
    const auto* slot = slotIn (channel, slotId);
    if (slot == nullptr)
        return {};
    // The empty string passed for a slot without a source is never shown, since tempoTextFor()
    // returns the ratio label before using it.
    return tempoTextFor (*slot, slot->tempoSource.isEmpty() ? juce::String() : context.tempoSourceLabel (slot->tempoSource));
}

juce::PopupMenu EditorWindows::tempoMenu (int channel, int slotId)
{
    juce::PopupMenu menu;
    const auto* slot = slotIn (channel, slotId);
    if (slot == nullptr)
        return menu;

    // These copies decide which items are ticked when the menu is built; the actions carry ids and
    // values instead of the slot pointer.
    const auto source = slot->tempoSource;
    const double ratio = slot->tempoRatio;
    const auto alive = context.aliveToken();
    // Each action acts on the slot found when it runs, and not at all once the
    // controller has gone.
    const auto setSource = [this, alive, channel, slotId] (juce::String newSource)
    {
        // The action owns a copy of the token and tests it before reaching context through this,
        // because the menu can outlive the controller.
        return [this, alive, channel, slotId, newSource]
        {
            if (alive->load())
                context.setPluginTempoSource (channel, slotId, newSource);
        };
    };

    // Ids begin at 1 because a JUCE menu reports 0 when it is dismissed without a choice.
    int nextId = 1;
    menu.addSectionHeader (translateText ("Tempo from"));
    // An empty source stands for the app's own tempo, both for the tick and for the value set.
    addActionItem (menu, nextId, translateText ("App tempo"), source.isEmpty(), setSource ({}));
    addActionItem (menu, nextId, "ProLink", source == "prolink", setSource ("prolink"));
    // The input's name is displayed but its identifier is stored and compared. A source whose
    // input is not listed leaves this section without a tick.
    for (const auto& input : context.midiInputs())
        addActionItem (menu, nextId, translateWith ("MIDI clock: %1", input.name), source == input.identifier,
                       setSource (input.identifier));

    menu.addSeparator();
    menu.addSectionHeader (translateText ("Against that"));
    for (const auto& entry : TempoSources::tempoRatios())
    {
        const double entryRatio = entry.ratio;
        addActionItem (menu, nextId, entry.label, ratiosEqual (ratio, entryRatio),
                       [this, alive, channel, slotId, entryRatio]
                       {
                           if (alive->load())
                               context.setPluginTempoRatio (channel, slotId, entryRatio);
                       });
    }
    return menu;
}

juce::String EditorWindows::learnText (int slotId) const
{
    // Only the slot being learned gets a prompt; other slots, and states besides 1 and 2, show the
    // plain word.
    if (context.learnSlotId() == slotId)
    {
        switch (context.learnState())
        {
            case 1: return translateText ("Touch a parameter...");
            case 2: return translateText ("Now move the control...");
            default: break;
        }
    }
    return translateText ("Learn");
}

bool EditorWindows::learning (int slotId) const { return context.learnSlotId() == slotId && context.learnState() != 0; }

//==============================================================================
EditorWindow::SidechainControl EditorWindows::sidechainControl (int channel, int slotId)
{
    EditorWindow::SidechainControl control;
    // Capturing this is sound because the windows that hold these callbacks are deleted in this
    // object's destructor.
    control.isAvailable = [this, channel, slotId]
    {
        const auto* slot = slotIn (channel, slotId);
        return slot != nullptr && slot->sidechainCapable;
    };
    control.getText = [this, channel, slotId]
    {
        const auto* slot = slotIn (channel, slotId);
        return slot != nullptr ? context.describeSidechain (*slot) : juce::String();
    };
    control.onClick = [this, channel, slotId] (juce::Component& anchor)
    {
        if (slotIn (channel, slotId) != nullptr)
            context.showSidechainMenu (channel, slotId, anchor);
    };
    return control;
}

EditorWindow::SidechainControl EditorWindows::tempoControl (int channel, int slotId)
{
    EditorWindow::SidechainControl control;
    control.isAvailable = [this, channel, slotId] { return slotIn (channel, slotId) != nullptr; };
    control.getText = [this, channel, slotId] { return tempoText (channel, slotId); };
    control.onClick = [this, channel, slotId] (juce::Component& anchor)
    {
        if (slotIn (channel, slotId) == nullptr)
            return;
        // The menu opens without blocking, so its actions run after this callback has returned.
        // The check above keeps an empty menu from opening for a slot that has gone.
        tempoMenu (channel, slotId).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&anchor));
    };
    return control;
}

EditorWindow::MidiControl EditorWindows::midiControl (int slotId)
{
    EditorWindow::MidiControl control;
    control.getText = [this, slotId]
    {
        const auto* slot = slotAnywhere (slotId);
        return slot != nullptr ? context.midiStatusText (*slot) : juce::String();
    };
    control.onClick = [this, slotId] (juce::Component& anchor)
    {
        if (slotAnywhere (slotId) != nullptr)
            context.showMidiMenu (slotId, anchor);
    };
    // Learn depends on the slot's MIDI being enabled, while the MIDI button's own text needs only
    // that the slot exists.
    control.isLearnAvailable = [this, slotId]
    {
        const auto* slot = slotAnywhere (slotId);
        return slot != nullptr && slot->midiEnabled;
    };
    control.getLearnText = [this, slotId] { return slotAnywhere (slotId) != nullptr ? learnText (slotId) : juce::String(); };
    control.isLearning = [this, slotId] { return slotAnywhere (slotId) != nullptr && learning (slotId); };
    control.onLearnClick = [this, slotId]
    {
        if (slotAnywhere (slotId) != nullptr)
            context.toggleParameterLearn (slotId);
    };
    return control;
}
