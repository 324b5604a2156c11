/*
 * Keeps a row of optional snapshot bodies and moves plugin settings between them and the strips
 * reached through Context. storeSnapshot reads the states out of the strips and recallSnapshot
 * puts them back, matching strips by index and plugins by position and identity. Both make the
 * place current and clear the modified flag, which checkSnapshotDirty raises once
 * parametersTouched is set after the grace time. A place is known by its index alone, so moving or
 * clearing one adjusts current as well. applyFromSession and captureInto exchange the row with a
 * session.
 */
#include "controller/SnapshotPlaces.h"

#include <algorithm>

SnapshotPlaces::SnapshotPlaces (Context& ownerContext)
    : context (ownerContext), snapshotPlaces ((size_t) minPlaces)
{
}

bool SnapshotPlaces::isStored (int place) const
{
    return place >= 0 && place < (int) snapshotPlaces.size() && snapshotPlaces[(size_t) place].has_value();
}

juce::String SnapshotPlaces::defaultName (int place)
{
    return "Snapshot " + juce::String (place + 1);
}

bool SnapshotPlaces::addSnapshotPlace()
{
    if ((int) snapshotPlaces.size() >= maxPlaces)
        return false;

    // The empty place goes at the end, so current and the other indices stay valid.
    snapshotPlaces.emplace_back();
    context.notifyChange (true);
    return true;
}

// The pointer leads into the row, so it must not be kept across adding, moving, clearing or
// storing.
const SnapshotPlaces::Snapshot* SnapshotPlaces::placeAt (int place) const
{
    return isStored (place) ? &*snapshotPlaces[(size_t) place] : nullptr;
}

void SnapshotPlaces::storeSnapshot (int place, bool evenWhenStopped)
{
    if (place < 0 || place >= (int) snapshotPlaces.size() || (! context.running() && ! evenWhenStopped))
        return;

    Snapshot body;
    if (auto& stored = snapshotPlaces[(size_t) place])
    {
        // Storing over a place renews only the plugin settings; name, notes and trigger are
        // carried over.
        body.name = stored->name;
        body.notes = stored->notes;
        body.midi = stored->midi;
        // The old states go before the new ones are made, so their memory is reused.
        stored.reset();
    }
    else
    {
        body.name = defaultName (place);
    }

    const auto& strips = context.channels();
    auto& lists = body.channels.edit();
    lists.reserve (strips.size());

    for (const auto& strip : strips)
    {
        auto& states = lists.emplace_back();
        // The empty list stays, so that list c still belongs to strip c on recall.
        if (strip.excludedFromSnapshots)
            continue;
        states.reserve (strip.slots.size());

        for (const auto& slot : strip.slots)
        {
            // Empty slots leave no entry, so entry j is the strip's j-th plugin, which is how
            // recallSnapshot counts.
            if (slot.isEmpty())
                continue;

            RoutingSession::PluginState state;
            state.key = pluginKey (*slot.plugin);
            state.bypass = slot.bypass;

            if (auto* instance = context.findInstance (slot.id))
            {
                juce::MemoryBlock now;
                instance->getStateInformation (now);
                state.state = SharedBlock (std::move (now));
            }
            else
            {
                state.state = slot.state;
            }

            states.push_back (std::move (state));
        }
    }

    snapshotPlaces[(size_t) place] = std::move (body);
    current = place;
    dirty = false;
    // Changes made before this moment are already in the stored states and must not mark the place
    // modified.
    context.parametersTouched() = false;
    context.notifyChange (true);
}

void SnapshotPlaces::recallSnapshot (int place)
{
    if (! isStored (place) || context.starting() || ! context.running())
        return;

    // Taken by value: setPluginBypass may end in callbacks that change the places.
    const auto body = *snapshotPlaces[(size_t) place];
    auto& strips = context.channels();

    // The shorter side sets the end; strips without a stored list keep their settings.
    for (size_t c = 0; c < strips.size() && c < body.channels.size(); ++c)
    {
        if (strips[c].excludedFromSnapshots)
            continue;

        const auto& stored = body.channels[c];
        size_t j = 0;

        // Matched by position among the slots that hold a plugin, and only where the
        // identity is the same: a stored entry whose plugin is gone is skipped.
        for (size_t s = 0; s < strips[c].slots.size(); ++s)
        {
            auto& slot = strips[c].slots[s];
            if (slot.isEmpty())
                continue;

            // With A, B, C on the strip and A, X, C stored, A and C are restored and B is left
            // alone, because j moves on after a mismatch too.
            if (j < stored.size() && isKeyOf (stored[j].key, *slot.plugin))
            {
                const auto& entry = stored[j];
                // Copied now, as the slot reference may not survive setPluginBypass.
                const int slotId = slot.id;

                if (entry.bypass.has_value() && *entry.bypass != slot.bypass)
                    context.setPluginBypass ((int) c, slotId, *entry.bypass);

                // The slot's copy is renewed along with the instance, so a later store that finds
                // no instance still gets the recalled state.
                if (! entry.state.isEmpty())
                {
                    // The bypass call may have replaced the slot list; find the slot again.
                    const int index = strips[c].indexOfSlot (slotId);
                    if (index >= 0)
                        strips[c].slots[(size_t) index].state = entry.state.block();

                    if (auto* instance = context.findInstance (slotId))
                        instance->setStateInformation (entry.state.getData(), (int) entry.state.getSize());
                }
            }

            ++j;
        }
    }

    current = place;
    dirty = false;
    context.parametersTouched() = false;
    context.setDirtyGraceUntil (context.now() + recallGraceSeconds);
    context.notifyChange (true);
}

void SnapshotPlaces::renameSnapshot (int place, const juce::String& name)
{
    if (! isStored (place))
        return;

    const auto trimmed = name.trim();
    // A blank name falls back to the default, so place 2 becomes "Snapshot 3".
    snapshotPlaces[(size_t) place]->name = trimmed.isEmpty() ? defaultName (place) : trimmed;
    context.notifyChange (true);
}

void SnapshotPlaces::setSnapshotNotes (int place, const juce::String& notes)
{
    if (! isStored (place))
        return;

    snapshotPlaces[(size_t) place]->notes = notes;
    context.notifyChange (true);
}

void SnapshotPlaces::clearSnapshot (int place)
{
    if (! isStored (place))
        return;

    snapshotPlaces[(size_t) place].reset();
    if (place == current)
    {
        current = -1;
        dirty = false;
    }
    context.notifyChange (true);
}

void SnapshotPlaces::moveSnapshot (int from, int to)
{
    const int n = (int) snapshotPlaces.size();
    if (from < 0 || from >= n || to < 0 || to > n)
        return;

    // Taking the place out shifts the later ones down, so moving 1 to insertion point 4 puts it at
    // index 3.
    if (from < to)
        --to;
    // Reached for both insertion points beside the place, from and from + 1.
    if (to == from)
        return;

    auto moved = std::move (snapshotPlaces[(size_t) from]);
    snapshotPlaces.erase (snapshotPlaces.begin() + from);
    snapshotPlaces.insert (snapshotPlaces.begin() + to, std::move (moved));

    // current follows its own body: when 1 goes to 3, a current 2 becomes 1; when 3 goes to 1, a
    // current 1 becomes 2.
    if (current == from)
        current = to;
    else if (from < current && current <= to)
        --current;
    else if (to <= current && current < from)
        ++current;

    context.notifyChange (true);
}

void SnapshotPlaces::stepSnapshot (int delta)
{
    // Empty places are passed over and the ends do not wrap. With no current place (-1), a step of
    // +1 starts at place 0 and a step of -1 finds nothing.
    for (int p = current + delta; p >= 0 && p < (int) snapshotPlaces.size(); p += delta)
    {
        if (isStored (p))
        {
            recallSnapshot (p);
            return;
        }
    }
}

std::vector<int> SnapshotPlaces::snapshotOrder() const
{
    std::vector<int> order;
    for (int p = 0; p < (int) snapshotPlaces.size(); ++p)
        if (snapshotPlaces[(size_t) p].has_value())
            order.push_back (p);
    return order;
}

// n counts stored places only, while the result is a place index, or -1 when n is out of range or
// no place can be added. With 0, 2 and 5 stored, n = 1 gives 2; with insert, a new empty place
// takes index 2 and the stored one moves to 3.
int SnapshotPlaces::placeForConsoleIndex (int n, bool insert)
{
    const auto order = snapshotOrder();
    const int k = (int) order.size();

    if (n < 0 || n > k)
        return -1;

    if (n < k)
    {
        if (! insert)
            return order[(size_t) n];

        if (! addSnapshotPlace())
            return -1;

        // order dates from before the move, so its entry n is the index of the empty place
        // afterwards.
        moveSnapshot ((int) snapshotPlaces.size() - 1, order[(size_t) n]);
        return order[(size_t) n];
    }

    // One past the last stored place: the first empty place after it.
    const int after = k > 0 ? order.back() + 1 : 0;
    if (after < (int) snapshotPlaces.size())
        return after;

    return addSnapshotPlace() ? (int) snapshotPlaces.size() - 1 : -1;
}

void SnapshotPlaces::setSnapshotTrigger (int place, const juce::String& triggerText)
{
    if (! isStored (place))
        return;

    if (triggerText.isNotEmpty())
    {
        // Clearing comes first, so the text set below is the only copy left among the places.
        clearTriggerText (triggerText);
        context.releaseStepTrigger (triggerText);
    }

    snapshotPlaces[(size_t) place]->midi = triggerText;
    context.notifyChange (true);
}

void SnapshotPlaces::clearTriggerText (const juce::String& triggerText)
{
    for (auto& place : snapshotPlaces)
        if (place.has_value() && place->midi == triggerText)
            place->midi.clear();
}

bool SnapshotPlaces::isTriggerTextUsed (const juce::String& triggerText) const
{
    return std::any_of (snapshotPlaces.begin(), snapshotPlaces.end(),
                        [&] (const auto& place) { return place.has_value() && place->midi == triggerText; });
}

void SnapshotPlaces::setExcludedFromSnapshots (int channel, bool excluded)
{
    auto& strips = context.channels();
    if (channel < 0 || channel >= (int) strips.size())
        return;

    strips[(size_t) channel].excludedFromSnapshots = excluded;
    context.notifyChange (true);
}

void SnapshotPlaces::checkSnapshotDirty()
{
    // Touches without a current place or within the grace time are discarded, so they cannot mark
    // a place modified later.
    if (current < 0 || context.now() < context.dirtyGraceUntil())
    {
        context.parametersTouched() = false;
        return;
    }

    // exchange reads and clears in one step, so a touch set by another thread just afterwards is
    // kept for the next call.
    if (context.parametersTouched().exchange (false) && ! dirty)
    {
        dirty = true;
        context.sendChangeMessage();
    }
}

void SnapshotPlaces::applyFromSession (const RoutingSession& session)
{
    const int count = std::clamp (session.snapshotCount, minPlaces, maxPlaces);
    // Every place is emptied first, so nothing of the former row remains. Of two entries for the
    // same place the later one wins.
    snapshotPlaces.assign ((size_t) count, std::nullopt);

    for (const auto& s : session.snapshots)
        if (s.place >= 0 && s.place < count)
            snapshotPlaces[(size_t) s.place] = Snapshot { s.name, s.notes, s.midi, s.channels };

    // Compared unsigned, as the file's number may be anything.
    const auto wanted = (unsigned int) session.currentSnapshot;
    // A negative number turns huge when unsigned (-1 gives 4294967295) and fails the range test,
    // which leaves no current place.
    current = wanted < (unsigned int) count && snapshotPlaces[wanted].has_value() ? (int) wanted : -1;
    dirty = false;
    context.parametersTouched() = false;
}

void SnapshotPlaces::captureInto (RoutingSession& session) const
{
    session.snapshots.clear();
    session.snapshots.reserve (snapshotPlaces.size());

    // Only stored places are written, each with its index; snapshotCount lets applyFromSession
    // rebuild the empty ones.
    for (int p = 0; p < (int) snapshotPlaces.size(); ++p)
        if (const auto& body = snapshotPlaces[(size_t) p])
            session.snapshots.push_back ({ p, body->name, body->notes, body->midi, body->channels });

    session.snapshotCount = (int) snapshotPlaces.size();
    session.currentSnapshot = current;
}
