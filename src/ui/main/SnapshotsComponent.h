#pragma once

#include "controller/HostController.h"
#include "ui/kit/LockOverlay.h"
#include "ui/kit/SymbolButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

// The content of the snapshot list window: every snapshot place in a scrolling list
// and, beside it, the selected place's name, notes, Recall, Store and Clear, the MIDI
// message that recalls it, and the MIDI input and messages that step to the previous
// and next stored place. Places are added at the end and reordered by dragging a row.
// It has its own header with the title and a close button, and dragging the header
// moves the window, which has no title bar.
//
// It keeps no snapshot data: it shows the controller's places and the snapshot MIDI's
// settings and changes them only through their operations. Message thread only.
class SnapshotsComponent : public juce::Component,
                           public juce::DragAndDropContainer,
                           public juce::DragAndDropTarget,
                           public juce::ListBoxModel,
                           public juce::ChangeListener
{
public:
    // One MIDI learn row: its name, what its message is (or the learning prompt), and
    // its Learn and Clear buttons, all children of the component.
    struct MidiRow
    {
        juce::Label caption;
        juce::Label text;
        juce::TextButton learnButton;
        juce::TextButton clearButton;
    };

    static constexpr int listRowHeight = 30;
    static constexpr int headerHeight = 64;
    // How far beyond the list's top and bottom a dragged place may still be dropped.
    static constexpr int dropBand = 40;
    inline static const juce::String dragPrefix { "snapshot-place:" };

    explicit SnapshotsComponent (HostController& host);
    ~SnapshotsComponent() override;

    // What the close button does; the window hides itself.
    std::function<void()> onClose;

    // The insertion index a dragged place would go to at a point of this component;
    // -1 outside the list and its bands, or without places.
    int insertionIndexAt (juce::Point<int> point) const;
    int getDropRow() const noexcept { return dropRow; }

    // juce::ListBoxModel
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    void returnKeyPressed (int lastRowSelected) override;
    void selectedRowsChanged (int lastRowSelected) override;
    juce::var getDragSourceDescription (const juce::SparseSet<int>& rowsToDescribe) override;

    // juce::DragAndDropTarget
    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragMove (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // The MIDI rows and the input box brought up to date with the snapshot MIDI; the
    // place row alone with the selected place.
    void refreshMidiRows();
    void refreshSnapshotMidiRow();

    // Read by the tests and the window.
    juce::ListBox& getList() noexcept { return list; }
    LockOverlay& getLockOverlay() noexcept { return *lockOverlay; }

private:
    void setUpMidiRow (MidiRow& row, SnapshotMidi::Target target, const juce::String& caption);
    void setUpSnapshotMidiRow();
    void styleMidiRow (MidiRow& row, const juce::String& caption, const juce::String& learnTip);
    void layOutMidiRow (MidiRow& row, int y, int columnRight);
    void showRowState (MidiRow& row, bool learning, const MidiTrigger& message);
    void updateDetails();
    void selectRow (int row);
    int selectedRow() const;
    bool isStored (int place) const;
    void recall (int row);
    void repaintListArea();
    juce::Rectangle<int> notesHintArea() const;

    int dropRow = -1;
    HostController& host;
    std::unique_ptr<LockOverlay> lockOverlay;
    juce::ListBox list;

public:
    // The children, which the tests read and press.
    SymbolButton closeButton { "xmark", 15.0f, true };

private:
    juce::ComponentDragger dragger;
    bool draggingWindow = false;

public:
    juce::TextButton addButton, recallButton, storeButton, clearButton;
    juce::TextEditor nameEditor, notesEditor;
    juce::Label nameCaption, notesCaption, midiHeading;
    juce::ComboBox inputBox;
    std::vector<MidiInputs::Device> inputs;
    MidiRow previousRow, nextRow, placeRow;

private:
    int lastCurrent = -2;
    int lastCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SnapshotsComponent)
};
