/*
 * Shows a searchable list of plugins grouped by manufacturer and hands the chosen one, or none, to
 * a completion function. The catalogue supplies the plugins, by an answer to reload() or by a
 * change message while the picker is open; both paths store them and call rebuildRows(), which
 * turns them and the search text into the flat row list that the list box paints. A click or the
 * Return key leads to chooseRow(), which closes the sheet before it calls the completion. The
 * format and the alive flag decide whether a late answer still counts.
 */
#include "ui/strips/PluginPickerComponent.h"

#include "catalogue/PluginCatalog.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/SheetWindow.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"

namespace
{
const juce::String enDash = juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x93 "));

bool touch() { return Theme::TouchscreenFriendly; }

// Asks for the mode at each call, so rows painted after a change of mode take the new size.
juce::Font rowFont() { return Theme::font (touch() ? 17.0f : 13.0f, false); }
}

PluginPickerComponent::PluginPickerComponent (std::optional<PluginComponent> currentPlugin,
                                              std::function<void (std::optional<PluginComponent>)> completion)
    : current (std::move (currentPlugin)), onChosen (std::move (completion))
{
    // Set before the switch and reload() below read the format.
    format = PluginComponent::vst3;
    loading = true;

    // Audio Units do not exist on this platform: the switch is there but never shown.
    addChildComponent (formatSwitch);
    formatSwitch.setSelected (format == PluginComponent::vst3);
    formatSwitch.setTooltip (translateText ("Show Audio Unit or VST3 plugins"));
    formatSwitch.setTitle (translateText ("Plugin format"));
    // The switch's second half stands for VST3, matching the setSelected() calls, which pass true
    // for that format.
    formatSwitch.onChange = [this] (bool second) { setFormat (second ? PluginComponent::vst3 : PluginComponent::audioUnit); };

    rescanButton.setLabel (translateText ("Rescan"));
    rescanButton.setTooltip (translateText ("Load every VST3 plugin once to list it. With a few hundred plugins this takes "
                                            "tens of minutes; they appear here as they're found."));
    rescanButton.setTitle (translateText ("Rescan VST3 plugins"));
    rescanButton.onClick = [this] {
        auto& catalogue = PluginCatalog::getInstance();
        // One button both starts and stops: during a scan a click stops it and sends a change
        // message, so that the catalogue's listeners update as well; otherwise it starts a scan of
        // the format shown.
        if (catalogue.isScanning())
        {
            catalogue.stopVst3Scan();
            catalogue.sendChangeMessage();
        }
        else
        {
            catalogue.startScan (format);
        }
        reload();
    };
    addAndMakeVisible (rescanButton);

    searchField.setPasswordCharacter (0);
    searchField.setFont (rowFont());
    searchField.setTextToShowWhenEmpty (translateText (juce::String (juce::CharPointer_UTF8 ("Search plugin or manufacturer\xe2\x80\xa6"))),
                                        Theme::textFaint);
    // Leaves the first 30 px free for the magnifying glass that paint() draws there.
    searchField.setIndents (30, 0);
    // The field's own background is see-through, so that the rounded one drawn by paint() shows
    // behind the text.
    searchField.setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    searchField.setJustification (juce::Justification::centredLeft);
    searchField.setTitle (translateText ("Search plugins"));
    searchField.onTextChange = [this] { rebuildRows(); };
    searchField.onReturnKey = [this] { chooseFirstPluginRow(); };
    searchField.onEscapeKey = [this] { closeSheet(); };
    addAndMakeVisible (searchField);

    closeButton.setButtonText (translateText ("Close"));
    closeButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    closeButton.setColour (juce::TextButton::textColourOffId, Theme::textDim);
    closeButton.onClick = [this] { closeSheet(); };
    addAndMakeVisible (closeButton);

    PluginCatalog::getInstance().addChangeListener (this);

    // The model is set before the first reload(), whose rebuildRows() has the list ask for its row
    // count.
    list.setModel (this);
    list.setRowHeight (listRowHeight());
    list.getViewport()->setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);
    // The row under the mouse becomes the selected one, which paintListBoxItem() shows as a
    // highlight; selecting alone chooses nothing.
    list.setMouseMoveSelectsRows (true);
    list.setColour (juce::ListBox::backgroundColourId, Theme::windowBackground);
    addAndMakeVisible (list);

    reload();
}

PluginPickerComponent::~PluginPickerComponent()
{
    // Ends the change messages first; the flag then makes answers still to come drop out, and the
    // list forgets its model before the members are destroyed.
    PluginCatalog::getInstance().removeChangeListener (this);
    *alive = false;
    list.setModel (nullptr);
}

void PluginPickerComponent::updateRescanButton()
{
    if (PluginCatalog::getInstance().isScanning())
    {
        rescanButton.setLabel (translateText ("Stop"));
        rescanButton.setSymbol ("stop.fill");
    }
    else
    {
        rescanButton.setLabel (translateText ("Rescan"));
        rescanButton.setSymbol ("arrow.clockwise");
    }
    rescanButton.repaint();
}

void PluginPickerComponent::reload()
{
    auto& catalogue = PluginCatalog::getInstance();
    loading = ! catalogue.isReady (format);
    // Emptied before the rows are rebuilt, so that plugins of the former format do not stay listed
    // while the answer is awaited.
    plugins.clear();
    rebuildRows();

    const bool showRescan = format == PluginComponent::vst3;
    // Only a real change of visibility needs a new layout.
    if (rescanButton.isVisible() != showRescan)
    {
        rescanButton.setVisible (showRescan);
        resized();
    }
    updateRescanButton();

    // The answer may come later on other platforms: it is dropped when the picker has
    // gone or shows another format by then.
    const int askedFormat = format;
    catalogue.getPlugins (askedFormat, [this, flag = alive, askedFormat] (const std::vector<PluginComponent>& list_) {
        // The flag is tested first: once the picker is gone, reading the format would already
        // touch a deleted object.
        if (! *flag || format != askedFormat)
            return;
        plugins = list_;
        // Asked again, since the catalogue may have become ready between the question and the
        // answer.
        loading = ! PluginCatalog::getInstance().isReady (format);
        rebuildRows();
    });
}

void PluginPickerComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto& catalogue = PluginCatalog::getInstance();
    // Takes the catalogue's present list directly instead of asking through getPlugins(), so
    // plugins found during a scan appear with each change message.
    plugins = catalogue.getList (format);
    loading = ! catalogue.isReady (format);
    updateRescanButton();
    rebuildRows();
}

void PluginPickerComponent::rebuildRows()
{
    auto& catalogue = PluginCatalog::getInstance();
    rows.clear();
    // This row is added before the search is applied, so it stays on top whatever is typed.
    rows.push_back ({ RowKind::noPlugin, translateText ("No Plugin (direct passthrough)"), std::nullopt });

    if (loading)
    {
        auto status = translateText (juce::String (juce::CharPointer_UTF8 ("Scanning installed plugins\xe2\x80\xa6")));
        if (format == PluginComponent::vst3 && catalogue.isScanning())
        {
            // Progress is a fraction: 0.5 shows as 50%.
            status = translateWithInt ("Scanning VST3 plugins: %1%", juce::roundToInt (catalogue.getScanProgress() * 100.0));
            const auto name = catalogue.getScanningPluginName();
            if (name.isNotEmpty())
                status += enDash + name;
        }
        // The status row does not replace the plugins: those already known are listed below it
        // while loading goes on.
        rows.push_back ({ RowKind::status, status, std::nullopt });
    }
    else if (format == PluginComponent::vst3 && plugins.empty())
    {
        rows.push_back ({ RowKind::status,
                          translateText (juce::String (juce::CharPointer_UTF8 ("No VST3 plugins listed yet \xe2\x80\x93 press Rescan"))),
                          std::nullopt });
    }

    // The search comes before the grouping, so a manufacturer without a match gets no heading. One
    // manufacturer with two matches gives four rows when no status is shown: no plugin, the
    // heading and the two plugins.
    for (auto& group : groupPluginsByManufacturer (filterPluginComponents (searchField.getText(), plugins)))
    {
        rows.push_back ({ RowKind::manufacturer, group.manufacturer, std::nullopt });
        for (auto& p : group.plugins)
            rows.push_back ({ RowKind::plugin, p.name, p });
    }

    // Has to follow each change of the rows, or the list would work with an old count; the repaint
    // covers new texts at an unchanged count.
    list.updateContent();
    list.repaint();
}

void PluginPickerComponent::chooseRow (const Row& row)
{
    // Headings and status lines cannot be chosen; a click on them leaves the sheet open.
    if (row.kind != RowKind::noPlugin && row.kind != RowKind::plugin)
        return;

    // Closing the sheet may delete this picker: keep what the completion needs.
    auto completion = onChosen;
    // An empty choice tells the completion that no plugin is wanted. Both copies are locals, so
    // nothing after closeSheet() reads a member.
    auto choice = row.kind == RowKind::plugin ? row.plugin : std::nullopt;
    closeSheet();
    if (completion)
        completion (choice);
}

void PluginPickerComponent::chooseFirstPluginRow()
{
    // Return in the search field takes the topmost match. It skips the "No Plugin" row, so a
    // search without matches does nothing rather than clearing the slot.
    for (const auto& row : rows)
        if (row.kind == RowKind::plugin)
        {
            // A copy, because closing the sheet may delete the picker and its rows while
            // chooseRow() still uses the row; for the same reason the loop is left at once.
            const auto chosen = row;
            chooseRow (chosen);
            return;
        }
}

void PluginPickerComponent::closeSheet()
{
    // Outside a dialog window there is nothing to close and the call has no effect.
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (0);
}

void PluginPickerComponent::setFormat (int newFormat)
{
    // Changed before reload(), so that an answer still on its way for the former format fails the
    // test there and is dropped.
    format = newFormat;
    formatSwitch.setSelected (format == PluginComponent::vst3);
    reload();
}

bool PluginPickerComponent::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Escape with Shift, Ctrl or Alt held is not taken; returning false lets the key travel on to
    // the parent components.
    if (key.isKeyCode (juce::KeyPress::escapeKey) && ! mods.isShiftDown() && ! mods.isCtrlDown() && ! mods.isAltDown())
    {
        closeSheet();
        return true;
    }
    return false;
}

int PluginPickerComponent::getNumRows()
{
    return (int) rows.size();
}

void PluginPickerComponent::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    chooseRowNumber (row);
}

void PluginPickerComponent::returnKeyPressed (int lastRowSelected)
{
    chooseRowNumber (lastRowSelected);
}

void PluginPickerComponent::chooseRowNumber (int row)
{
    // The list may report -1 when no row is selected, as for Return without a selection.
    if (row >= 0 && row < (int) rows.size())
    {
        const auto chosen = rows[(size_t) row];
        chooseRow (chosen);
    }
}

void PluginPickerComponent::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (Theme::windowBackground);

    g.setColour (Theme::text);
    g.setFont (Theme::font (touch() ? 17.0f : 13.0f, true));
    g.drawText (translateText ("Select Plugin"), juce::Rectangle<int> (16, 0, juce::jmax (w - 32, 0), juce::jmin (h, 48)),
                juce::Justification::centredLeft, true);

    // The background and symbol follow the field's bounds, so they move with whatever resized()
    // gives it.
    const auto field = searchField.getBounds().toFloat();
    g.setColour (Theme::control);
    g.fillRoundedRectangle (field, 5.0f);
    drawSymbol (g, "magnifyingglass", field.withWidth (30.0f), 12.0f, Theme::textFaint, false);
}

void PluginPickerComponent::resized()
{
    const bool t = touch();
    const int w = getWidth(), h = getHeight();
    const int iw = juce::jmax (w - 32, 0);

    const int headerHeight = juce::jmin (h, 48);
    int rest = h - headerHeight;
    int y = headerHeight;
    // Hands out height from the top and never more than is left, so a window that is too low
    // shrinks the later parts to nothing instead of giving them negative sizes. At a height of 560
    // outside touchscreen mode the header, tools, gaps and field use 48 + 30 + 6 + 34 + 8 = 126,
    // which leaves the list 434 - 8 = 426.
    const auto take = [&rest, &y] (int wanted) {
        const int got = juce::jlimit (0, juce::jmax (rest, 0), wanted);
        rest -= got;
        y += got;
        return got;
    };

    const int closeWidth = t ? 80 : 60;
    const int closeHeight = juce::jmin (t ? 34 : 26, headerHeight);
    // Right-aligned with a 16 px margin when it fits, else centred on the space between the
    // margins, which it then overlaps on both sides.
    const int closeX = iw >= closeWidth ? w - 16 - closeWidth : 16 + (iw - closeWidth) / 2;
    closeButton.setBounds (closeX, (headerHeight - closeHeight) / 2, closeWidth, closeHeight);

    const int toolY = y;
    const int toolHeight = take (t ? 40 : 30);
    int x = 16;
    // A hidden switch takes no room, and the rescan button moves to the left margin.
    if (formatSwitch.isVisible())
    {
        const int sh = juce::jmin (t ? 34 : 24, toolHeight);
        formatSwitch.setBounds (x, toolY + (toolHeight - sh) / 2, t ? 140 : 110, sh);
        x += (t ? 140 : 110) + 8;
    }
    const int bh = juce::jmin (t ? 34 : 24, toolHeight);
    rescanButton.setBounds (x, toolY + (toolHeight - bh) / 2, t ? 120 : 92, bh);

    take (6);
    const int fieldY = y;
    searchField.setBounds (16, fieldY, iw, take (t ? 42 : 34));
    take (8);
    // The list starts at 8 and its row text 8 px further in, which lines the text up with the
    // search field at 16.
    list.setBounds (8, y, juce::jmax (w - 10, 0), juce::jmax (rest - 8, 0));
}

void PluginPickerComponent::paintListBoxItem (int rowNumber, juce::Graphics& g, int width, int height, bool rowIsSelected)
{
    // A list box may ask for rows beyond the last one to be painted.
    if (rowNumber < 0 || rowNumber >= (int) rows.size())
        return;

    const auto& row = rows[(size_t) rowNumber];
    const int rw = width, rh = height;
    const int tw = juce::jmax (rw - 16, 0);
    const bool t = touch();

    juce::Rectangle<int> textArea (8, 0, tw, rh);
    switch (row.kind)
    {
        case RowKind::noPlugin:
        case RowKind::plugin:
            // Only rows that can be chosen get a background and a highlight; headings and status
            // lines show the list's own colour.
            g.setColour (rowIsSelected ? Theme::control : Theme::panel);
            g.fillRect (0, 0, rw, rh);
            g.setColour (row.kind == RowKind::noPlugin ? Theme::textDim : Theme::text);
            g.setFont (rowFont());
            break;
        case RowKind::status:
            g.setColour (Theme::textFaint);
            g.setFont (rowFont());
            break;
        case RowKind::manufacturer:
            g.setColour (Theme::textFaint);
            g.setFont (Theme::font (t ? 14.0f : 11.0f, true));
            // Pushed down by 6 px, so that a heading sits closer to its own plugins than to the
            // group above.
            textArea = { 8, 6, tw, rh - 6 };
            break;
    }

    // Both optionals are checked before they are read. Without a current plugin no row is ticked,
    // not even the "No Plugin" one.
    if (row.kind == RowKind::plugin && current.has_value() && row.plugin.has_value() && row.plugin->isSamePlugin (*current))
    {
        const int cw = juce::jmin (tw, 20);
        drawSymbol (g, "checkmark", juce::Rectangle<int> (rw - 8 - cw, 0, cw, rh).toFloat(), 12.0f, Theme::accent, true);
        // The text gives up the tick's width, so a long name is cut short before it instead of
        // running under it.
        textArea.setWidth (juce::jmax (0, textArea.getWidth() - cw));
        g.setColour (Theme::text);
    }

    g.drawText (row.text, textArea, juce::Justification::centredLeft, true);
}

void showPluginPicker (juce::Component& parent, std::optional<PluginComponent> current,
                       std::function<void (std::optional<PluginComponent>)> onChosen)
{
    const auto title = translateText ("Select Plugin");
    const bool t = Theme::TouchscreenFriendly;
    // The sheet is made larger in touchscreen mode, where the rows and controls are bigger too.
    showSheet (parent, std::make_unique<PluginPickerComponent> (std::move (current), std::move (onChosen)),
               t ? 540 : 480, t ? 660 : 560, title);
}
