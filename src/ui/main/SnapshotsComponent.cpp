/*
 * Shows the controller's snapshot places in a list and lets the selected one be recalled, stored,
 * cleared, named and annotated beside it. It keeps no copy of the places: the handlers call the
 * controller, whose change message comes back through changeListenerCallback and refreshes the
 * view in updateDetails. The list's selection decides which place the right column acts on, while
 * lastCurrent and lastCount record what was last shown, so that changes made elsewhere are
 * noticed. Rows are reordered by drag and drop, with dropRow holding the gap under the pointer, or
 * -1.
 */
#include "ui/main/SnapshotsComponent.h"

#include "model/TranslateWithArgs.h"
#include "ui/kit/Theme.h"
#include "ui/main/SnapshotBar.h"

namespace
{
void colourButton (juce::TextButton& button, juce::Colour fill, juce::Colour text)
{
    button.setColour (juce::TextButton::buttonColourId, fill);
    button.setColour (juce::TextButton::textColourOffId, text);
    button.setColour (juce::TextButton::textColourOnId, text);
}

void styleEditor (juce::TextEditor& editor)
{
    editor.setFont (Theme::font (13.0f, false));
    editor.setColour (juce::TextEditor::backgroundColourId, Theme::control);
    // The outline stays invisible until the field has the focus and takes the accent colour.
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, Theme::accent);
    editor.setIndents (8, 6);
}

void styleCaption (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (Theme::font (10.0f, true, 0.6f));
    label.setColour (juce::Label::textColourId, Theme::textFaint);
    // Without the label's own inset the caption lines up with the left edge of the field below it.
    label.setBorderSize ({});
}
}

SnapshotsComponent::SnapshotsComponent (HostController& owner)
    : host (owner), list ("Snapshots", this)
{
    lockOverlay = std::make_unique<LockOverlay> (translateText ("Locked"));
    // Added hidden; resized gives it the whole area and raises it over the other children while it
    // is visible.
    addChildComponent (*lockOverlay);

    list.setRowHeight (listRowHeight);
    list.setColour (juce::ListBox::backgroundColourId, Theme::windowBackground);
    list.setColour (juce::ListBox::outlineColourId, Theme::line);
    list.setOutlineThickness (1);
    addAndMakeVisible (list);

    closeButton.setSymbolEnlarged();
    closeButton.setTooltip (translateText ("Close the list"));
    closeButton.setTitle (translateText ("Close the list"));
    closeButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    addButton.setButtonText (translateText ("+ Add place"));
    addButton.setTooltip (translateText ("Adds a place at the end of the list, up to 200"));
    recallButton.setButtonText (translateText ("Recall"));
    storeButton.setButtonText (translateText ("Store here"));
    storeButton.setTooltip (translateText ("Files the settings of every plugin as they are now in this place"));
    clearButton.setButtonText (translateText ("Clear"));
    clearButton.setTooltip (translateText ("Empties this place of the list"));
    for (auto* b : { &addButton, &storeButton, &clearButton })
        colourButton (*b, Theme::control, Theme::text);
    colourButton (recallButton, Theme::accent, juce::Colours::white);
    for (auto* b : { &addButton, &recallButton, &storeButton, &clearButton })
        addAndMakeVisible (*b);

    addButton.onClick = [this] {
        if (host.addSnapshotPlace())
        {
            // The list box has to learn the new row count first, as it ignores a selection beyond
            // the count it knows.
            list.updateContent();
            selectRow ((int) host.snapshotPlaces().size() - 1);
        }
    };
    recallButton.onClick = [this] {
        if (const int sel = selectedRow(); sel >= 0)
            recall (sel);
    };
    storeButton.onClick = [this] {
        // Storing asks for a running engine, while clearing below does not.
        if (const int sel = selectedRow(); sel >= 0 && SnapshotBar::requireRunning (host, *this))
            host.storeSnapshot (sel, false);
    };
    clearButton.onClick = [this] {
        if (const int sel = selectedRow(); sel >= 0)
            host.clearSnapshot (sel);
    };

    nameEditor.setMultiLine (false);
    nameEditor.setInputRestrictions (60);
    nameEditor.setTooltip (translateText ("Snapshot name"));
    // Runs on each edit, so the controller has the new name without any confirming step. The
    // refresh that follows leaves this field alone while it has the focus, so typing is not
    // disturbed.
    nameEditor.onTextChange = [this] {
        if (const int sel = selectedRow(); isStored (sel))
            host.renameSnapshot (sel, nameEditor.getText());
    };
    // Once the focus is gone, updateDetails may fill the field again.
    nameEditor.onReturnKey = [this] { nameEditor.giveAwayKeyboardFocus(); };
    notesEditor.setMultiLine (true, true);
    notesEditor.setReturnKeyStartsNewLine (true);
    notesEditor.setTooltip (translateText ("Snapshot notes"));
    notesEditor.onTextChange = [this] {
        if (const int sel = selectedRow(); isStored (sel))
            host.setSnapshotNotes (sel, notesEditor.getText());
    };
    for (auto* e : { &nameEditor, &notesEditor })
    {
        styleEditor (*e);
        addAndMakeVisible (*e);
    }

    styleCaption (nameCaption, translateText ("NAME"));
    styleCaption (notesCaption, translateText ("NOTES"));
    styleCaption (midiHeading, translateText ("MIDI CONTROL OF PREVIOUS / NEXT"));
    for (auto* l : { &nameCaption, &notesCaption, &midiHeading })
        addAndMakeVisible (*l);

    inputBox.setTooltip (translateText ("The MIDI input the messages are taken from"));
    inputBox.onChange = [this] {
        // Inputs start at id 2, so id 3 is inputs[1]. Id 0 is the combo box's own value for no
        // selection; it and id 1 give an empty identifier, as does an id past the end of the
        // inputs.
        const int id = inputBox.getSelectedId();
        const juce::String chosen = id >= 2 && id - 2 < (int) inputs.size() ? inputs[(size_t) (id - 2)].identifier : juce::String();
        auto& midi = host.snapshotMidi;
        // The controller's own step: stores the choice, reopens the inputs while enabled,
        // and has the settings written and the views told.
        if (chosen != midi.device)
            midi.setDevice (chosen);
    };
    addAndMakeVisible (inputBox);

    setUpMidiRow (previousRow, SnapshotMidi::previousTarget, translateText ("Previous"));
    setUpMidiRow (nextRow, SnapshotMidi::nextTarget, translateText ("Next"));
    setUpSnapshotMidiRow();

    host.snapshotMidi.addChangeListener (this);
    host.addChangeListener (this);

    // Triggers resized, which lays out the children added above. The size equals the list window's
    // default.
    setSize (700, 640);
    list.updateContent();
    lastCount = (int) host.snapshotPlaces().size();
    // With no current place the first row is selected instead.
    selectRow (juce::jmax (host.currentPlace(), 0));
    // On an empty list selectRow returns without a selection change, so the fields and buttons get
    // their disabled state from this call.
    updateDetails();
    refreshMidiRows();
}

SnapshotsComponent::~SnapshotsComponent()
{
    // Deleting the list ends any MIDI learning of snapshots; hiding it does not.
    host.snapshotMidi.stopLearning();
    host.snapshotMidi.removeChangeListener (this);
    host.removeChangeListener (this);
}

//==============================================================================
int SnapshotsComponent::selectedRow() const
{
    return list.getSelectedRow();
}

// Takes any index, including the -1 of an empty selection, so handlers can pass selectedRow()
// straight in.
bool SnapshotsComponent::isStored (int place) const
{
    const auto& places = host.snapshotPlaces();
    return place >= 0 && place < (int) places.size() && places[(size_t) place].has_value();
}

void SnapshotsComponent::selectRow (int row)
{
    if (row < 0 || row >= getNumRows())
        return;
    // The false lets the list scroll to the row, the true drops any other selection. A changed
    // selection comes back through selectedRowsChanged, which refreshes the right column.
    list.selectRow (row, false, true);
}

// Shared by the button, a double click and the Return key, so all three pass the same engine
// check.
void SnapshotsComponent::recall (int row)
{
    if (SnapshotBar::requireRunning (host, *this))
        host.recallSnapshot (row);
}

int SnapshotsComponent::getNumRows()
{
    return (int) host.snapshotPlaces().size();
}

void SnapshotsComponent::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    recall (row);
}

void SnapshotsComponent::returnKeyPressed (int lastRowSelected)
{
    recall (lastRowSelected);
}

void SnapshotsComponent::selectedRowsChanged (int)
{
    updateDetails();
}

void SnapshotsComponent::updateDetails()
{
    // changeListenerCallback compares against these two values, so it must do so before it calls
    // this method.
    lastCurrent = host.currentPlace();
    lastCount = (int) host.snapshotPlaces().size();

    const int sel = selectedRow();
    const bool stored = isStored (sel);
    // Null for an empty place or no selection, which blanks both text fields below.
    const auto* snapshot = stored ? host.placeAt (sel) : nullptr;

    nameEditor.setEnabled (stored);
    notesEditor.setEnabled (stored);
    recallButton.setEnabled (stored);
    clearButton.setEnabled (stored);
    storeButton.setEnabled (sel >= 0);
    storeButton.setButtonText (translateText (stored ? "Store over" : "Store here"));
    addButton.setEnabled (lastCount < SnapshotPlaces::maxPlaces);

    // A field being typed into is never overwritten.
    if (! nameEditor.hasKeyboardFocus (true))
        nameEditor.setText (snapshot != nullptr ? snapshot->name : juce::String(), juce::dontSendNotification);
    // Both fields are filled without notification; otherwise onTextChange would write the text
    // straight back to the controller.
    if (! notesEditor.hasKeyboardFocus (true))
        notesEditor.setText (snapshot != nullptr ? snapshot->notes : juce::String(), juce::dontSendNotification);

    refreshSnapshotMidiRow();
    repaint();
}

// The selection follows the current place only when that differs from lastCurrent. A row the user
// picked therefore stays selected through other changes, such as a new name or edited notes.
void SnapshotsComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // The MIDI settings have a broadcaster of their own, and its changes concern just the MIDI
    // rows.
    if (source == &host.snapshotMidi)
    {
        refreshMidiRows();
        return;
    }

    if ((int) host.snapshotPlaces().size() != lastCount)
        list.updateContent();
    // A recall from the bar, from MIDI or from the console moves the selection.
    if (const int current = host.currentPlace(); current != lastCurrent && current >= 0)
        selectRow (current);
    // Needed even when the count is the same, since names, the current place and the modified dot
    // may have changed.
    list.repaint();
    updateDetails();
}

//==============================================================================
void SnapshotsComponent::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    // The list box can paint a row before it has been told that the list became shorter, so the
    // range is checked against the controller.
    const auto& places = host.snapshotPlaces();
    if (row < 0 || row >= (int) places.size())
        return;
    const bool current = row == host.currentPlace();
    const auto& place = places[(size_t) row];

    // The current place's colour wins, so selecting that row does not change its background.
    if (current)
        g.fillAll (Theme::accent.withAlpha (0.22f));
    else if (selected)
        g.fillAll (Theme::control);

    g.setFont (Theme::font (11.0f, true));
    g.setColour (current ? Theme::accent : Theme::textFaint);
    g.drawText (juce::String (row + 1), 10, 0, juce::jmin (width - 20, 26), height, juce::Justification::centredLeft, false);

    int left = 36;
    int right = width - 10;
    if (current && host.snapshotDirty())
    {
        g.setColour (Theme::warning);
        g.fillEllipse ((float) (width - 19), (float) (height - 7) * 0.5f, 7.0f, 7.0f);
        // The dot covers width - 19 to width - 12; the limit for text moves to width - 20 and
        // stays clear of it.
        right -= 10;
    }

    if (place.has_value() && place->midi.isNotEmpty())
    {
        const auto text = MidiTrigger::describe (MidiTrigger::fromString (place->midi));
        const auto font = Theme::font (11.0f, false);
        // The trigger text gets at most half of the free space, which leaves the name the rest. In
        // a row 260 px wide without the dot that is (250 - 36) / 2 = 107 px.
        const int boxWidth = juce::jmin (font.getStringWidth (text) + 6, juce::jmax (0, right - left) / 2);
        g.setFont (font);
        g.setColour (Theme::textFaint);
        g.drawText (text, right - boxWidth, 0, boxWidth, height, juce::Justification::centredRight, true);
        right -= boxWidth;
    }

    g.setFont (Theme::font (13.0f, false));
    g.setColour (place.has_value() ? Theme::text : Theme::textFaint);
    g.drawText (place.has_value() ? place->name : juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")), left, 0,
                juce::jmax (0, right - left), height, juce::Justification::centredLeft, true);
}

void SnapshotsComponent::paint (juce::Graphics& g)
{
    g.fillAll (Theme::windowBackground);
    g.setFont (Theme::font (17.0f, true));
    g.setColour (Theme::text);
    // The close button ends at 16 + 38 = 54, so the title starts 14 px to the right of it.
    g.drawText (translateText ("Snapshots"), 68, 0, juce::jmax (0, getWidth() - 68), juce::jmin (getHeight(), headerHeight),
                juce::Justification::centredLeft, true);
}

juce::Rectangle<int> SnapshotsComponent::notesHintArea() const
{
    return notesEditor.getBounds().reduced (12);
}

void SnapshotsComponent::paintOverChildren (juce::Graphics& g)
{
    // The hint lies over the disabled notes editor, whose background would hide it.
    if (const int sel = selectedRow(); sel >= 0 && ! isStored (sel))
    {
        g.setFont (Theme::font (12.0f, false));
        g.setColour (Theme::textFaint);
        g.drawFittedText (translateText ("This place is empty. Store files the settings of every plugin as they are now in it."),
                          notesHintArea(), juce::Justification::centred, 3);
    }

    if (dropRow >= 0)
    {
        // dropRow counts gaps: 0 lies above the first row, and the number of rows lies below the
        // last. Taking off the scrolled distance turns a position in the content into one on
        // screen, so gap 5 in a list scrolled by two rows is drawn three rows below the viewport's
        // top.
        auto* viewport = list.getViewport();
        const int top = getLocalPoint (viewport, juce::Point<int> (0, 0)).y;
        const int boundary = top + dropRow * listRowHeight - viewport->getViewPositionY();
        g.setColour (Theme::accent);
        g.fillRoundedRectangle ((float) (list.getX() + 2), (float) (boundary - 1), (float) juce::jmax (0, list.getWidth() - 4), 3.0f,
                                1.5f);
    }
}

//==============================================================================
void SnapshotsComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    // Keeps a size from going below zero when the component is smaller than its fixed parts.
    const auto cut = [] (int v) { return juce::jmax (0, v); };

    lockOverlay->setBounds (getLocalBounds());
    if (lockOverlay->isVisible())
        lockOverlay->toFront (false);

    const int header = juce::jmin (h, headerHeight);
    closeButton.setBounds (16, (header - 34) / 2, 38, 34);

    // Left column: the list and the add button under it.
    list.setBounds (14, 78, 270, cut (h - 92 - 36));
    // In a height of 640 px the list runs from 78 to 590 and this button from 598 to 626, 14 px
    // above the bottom edge.
    addButton.setBounds (14, h - 42, 270, 28);

    // Right column, from the top.
    const int x = 300, columnWidth = cut (w - 314), right = x + columnWidth;
    nameCaption.setBounds (x, 78, columnWidth, 14);
    nameEditor.setBounds (x, 96, columnWidth, 30);
    layOutMidiRow (placeRow, 134, right);
    notesCaption.setBounds (x, 174, columnWidth, 14);

    // From the bottom: the MIDI section, and 12 px above it the button row.
    const int sectionTop = h - 14 - 128;
    midiHeading.setBounds (x, sectionTop, columnWidth, 14);
    inputBox.setBounds (x, sectionTop + 20, columnWidth, 26);
    layOutMidiRow (previousRow, sectionTop + 54, right);
    layOutMidiRow (nextRow, sectionTop + 86, right);

    // At 640 px the MIDI section starts at 498 and the buttons at 456.
    const int buttonsTop = sectionTop - 12 - 30;
    recallButton.setBounds (x, buttonsTop, juce::jmin (90, columnWidth), 30);
    storeButton.setBounds (x + 98, buttonsTop, juce::jlimit (0, 100, columnWidth - 98), 30);
    clearButton.setBounds (x + 206, buttonsTop, juce::jlimit (0, 70, columnWidth - 206), 30);

    // The notes take the height that is left, as the rest of the column is fixed: at 640 px this
    // is 456 - 12 - 192 = 252.
    notesEditor.setBounds (x, 192, columnWidth, cut (buttonsTop - 12 - 192));
}

// Fills a row from the right: the clear button, the learn button 6 px before it, then the text in
// what remains after the 64 px caption. With the column ending at 686, the clear button starts at
// 626, the learn button at 550, and the text runs from 364 to 540. The limits keep the buttons
// from starting left of the column at 300.
void SnapshotsComponent::layOutMidiRow (MidiRow& row, int y, int columnRight)
{
    const int x = 300;
    const int clearLeft = juce::jmax (x, columnRight - 60);
    const int learnLeft = juce::jmax (x, clearLeft - 6 - 70);
    row.caption.setBounds (x, y, juce::jmin (64, juce::jmax (0, columnRight - x)), 26);
    row.clearButton.setBounds (clearLeft, y, juce::jmax (0, columnRight - clearLeft), 26);
    row.learnButton.setBounds (learnLeft, y, juce::jmax (0, juce::jmin (70, clearLeft - 6 - learnLeft)), 26);
    const int textLeft = x + 64;
    row.text.setBounds (textLeft, y, juce::jmax (0, learnLeft - 10 - textLeft), 26);
}

//==============================================================================
// Moving the window by its header.

void SnapshotsComponent::mouseDown (const juce::MouseEvent& e)
{
    // Decided once, at the press: a drag begun below the header does not move the window, and one
    // begun in it carries on when the pointer leaves the strip.
    draggingWindow = e.x >= 0 && e.x < getWidth() && e.y >= 0 && e.y < juce::jmin (getHeight(), headerHeight);
    if (draggingWindow)
        dragger.startDraggingComponent (getTopLevelComponent(), e);
}

void SnapshotsComponent::mouseDrag (const juce::MouseEvent& e)
{
    if (draggingWindow)
        dragger.dragComponent (getTopLevelComponent(), e, nullptr);
}

//==============================================================================
// Reordering by dragging a row.

juce::var SnapshotsComponent::getDragSourceDescription (const juce::SparseSet<int>& rows)
{
    // An empty description keeps the list from starting a drag. Otherwise the row travels as text,
    // the prefix followed by its number, and itemDropped reads it back.
    if (rows.isEmpty())
        return {};
    return dragPrefix + juce::String (rows[0]);
}

bool SnapshotsComponent::isInterestedInDragSource (const SourceDetails& details)
{
    // The prefix tells the rows of this list from other things being dragged.
    return details.description.toString().startsWith (dragPrefix);
}

// Finds the gap a drop would go into, from 0 to the number of places, or -1 when the point is too
// far off. The point comes in relative to this component, is converted to the viewport and gets
// the scrolled distance added. The upper half of row 2 gives gap 2, its lower half gap 3.
int SnapshotsComponent::insertionIndexAt (juce::Point<int> point) const
{
    const int count = (int) host.snapshotPlaces().size();
    if (count == 0 || point.x < list.getX() || point.x >= list.getRight())
        return -1;
    // A strip of dropBand pixels above and below the list still counts, which makes the first and
    // last gaps easier to hit.
    if (point.y < list.getY() - dropBand || point.y >= list.getBottom() + dropBand)
        return -1;

    const auto* viewport = list.getViewport();
    const int inView = viewport->getLocalPoint (this, point).y;
    const int position = inView + viewport->getViewPositionY();
    if (position < 0)
        return 0;
    const int row = position / listRowHeight;
    if (row >= count)
        return count;
    return row + (position - row * listRowHeight >= listRowHeight / 2 ? 1 : 0);
}

void SnapshotsComponent::repaintListArea()
{
    // At the first or last gap the insertion bar can reach past the list's edge, so a margin is
    // repainted along with it.
    repaint (list.getBounds().expanded (2, 4));
}

void SnapshotsComponent::itemDragEnter (const SourceDetails&)
{
    // Starts without a gap; itemDragMove finds the one under the pointer.
    if (dropRow != -1)
    {
        dropRow = -1;
        repaintListArea();
    }
}

void SnapshotsComponent::itemDragExit (const SourceDetails&)
{
    if (dropRow != -1)
    {
        dropRow = -1;
        repaintListArea();
    }
}

void SnapshotsComponent::itemDragMove (const SourceDetails& details)
{
    const int index = insertionIndexAt (details.localPosition);
    // Repaints when the pointer reaches another gap, not on each small movement.
    if (index != dropRow)
    {
        dropRow = index;
        repaintListArea();
    }
    auto* viewport = list.getViewport();
    const auto inViewport = viewport->getLocalPoint (this, details.localPosition);
    // Within 24 px of an edge the list scrolls by up to 10 px at a time, so that a row can be
    // dragged to places out of sight.
    viewport->autoScroll (inViewport.x, inViewport.y, 24, 10);
}

void SnapshotsComponent::itemDropped (const SourceDetails& details)
{
    const int index = insertionIndexAt (details.localPosition);
    // Reset before the early return below, or a drop outside the list would leave the insertion
    // bar on screen.
    dropRow = -1;
    repaintListArea();

    const auto description = details.description.toString();
    const int from = description.startsWith (dragPrefix) ? description.substring (dragPrefix.length()).getIntValue() : 0;
    if (index < 0)
        return;

    host.moveSnapshot (from, index);
    list.updateContent();
    // The gap is counted with the row still in its old position, so a move down ends one lower
    // than the gap's number: row 1 dropped into gap 4 becomes row 3. A move up needs no
    // correction: row 4 dropped into gap 1 becomes row 1. Gaps 2 and 3 both leave row 2 where it
    // was.
    selectRow (from < index ? index - 1 : index);
}
