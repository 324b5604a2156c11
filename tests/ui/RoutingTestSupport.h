#pragma once

// What the routing box tests share: a real host controller on the device of a JACK
// dummy server (or a scripted device) with the channel counts a case needs, boxes in
// a window of their own, and the open list read back from the screen's windows.
#include "KitTestSupport.h"

#include "controller/HostController.h"
#include "engine/SystemAudioDevices.h"
#include "support/JackServer.h"
#include "support/MessageLoop.h"
#include "support/ScriptedDeviceType.h"
#include "support/TempHome.h"
#include "support/XvfbTools.h"
#include "ui/strips/RoutingComboBox.h"

#include <memory>
#include <vector>

namespace routing_test
{
using testing_support::runMessageLoopUntil;

// A top-level window holding the boxes under test, in front so that its popup menus
// and call-out boxes stay open.
class BoxWindow : public juce::Component
{
public:
    BoxWindow()
    {
        setOpaque (true);
        setBounds (100, 100, 700, 300);
        addToDesktop (0);
        setVisible (true);
        toFront (true);
    }
    void paint (juce::Graphics& g) override { g.fillAll (Theme::panel); }
};

// The controller's device list, refreshed; the entry with the id, if listed.
inline std::optional<DeviceEntry> listedDevice (HostController& host, const juce::String& id)
{
    bool done = false;
    host.refreshDevicesThen ([&done] { done = true; });
    if (! runMessageLoopUntil ([&done] { return done; }))
        return std::nullopt;
    for (const auto& entry : host.devices())
        if (entry.id == id)
            return entry;
    return std::nullopt;
}

// A controller and its boxes; the device is chosen by the fixture that owns the rig.
struct BoxRig
{
    BoxRig() : host (std::make_unique<HostController>()) {}

    ~BoxRig()
    {
        juce::PopupMenu::dismissAllActiveMenus();
        boxes.clear();
        window.reset();
        const auto alive = host->aliveToken();
        host.reset();
        runMessageLoopUntil ([&alive] { return alive.use_count() == 1; });
    }

    ::testing::AssertionResult showWindow()
    {
        window = std::make_unique<BoxWindow>();
        if (! runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }))
            return ::testing::AssertionFailure() << "the test window never came to the front";
        return ::testing::AssertionSuccess();
    }

    // A box of the strip's size, at a place of its own in the window.
    RoutingComboBox& addBox (int channel, bool output)
    {
        auto* box = boxes.add (new RoutingComboBox (*host, channel, output));
        const int index = boxes.size() - 1;
        box->setBounds (20 + 100 * (index % 6), 20 + 40 * (index / 6), 84, 22);
        if (window != nullptr)
            window->addAndMakeVisible (box);
        box->refresh();
        return *box;
    }

    // What the strips do on every change message.
    void refreshAll()
    {
        for (auto* box : boxes)
            box->refresh();
    }

    kit_test::ScopedThemeLook look;
    testing_support::TempHome home;
    std::unique_ptr<HostController> host;
    std::unique_ptr<BoxWindow> window;
    juce::OwnedArray<RoutingComboBox> boxes;
};

// A rig on the device of a JACK dummy server with the given channel counts, as the
// controller lists it after a device scan.
struct JackServerHolder
{
    JackServerHolder (int inputs, int outputs) : jack ({ .inputs = inputs, .outputs = outputs }) {}
    testing_support::JackServer jack;
};

// The server is a base constructed before the rig and ended after it.
struct JackRig : JackServerHolder, BoxRig
{
    JackRig (int inputs, int outputs) : JackServerHolder (inputs, outputs) {}

    ::testing::AssertionResult start()
    {
        if (! jack.start())
            return ::testing::AssertionFailure() << jack.error();
        const auto entry = listedDevice (*host, "JACK:system");
        if (! entry.has_value())
            return ::testing::AssertionFailure() << "the JACK server's device was not listed";
        host->selectDevice (*entry);
        const auto& chosen = host->selectedDevice();
        if (! chosen.has_value() || chosen->inputChannels != jack.options().inputs || chosen->outputChannels != jack.options().outputs)
            return ::testing::AssertionFailure() << "the JACK device was not selected with its channel counts";
        return showWindow();
    }
};

//==============================================================================
// The list as the screen shows it.

// One row of an open popup menu window.
struct ShownItem
{
    juce::String title;               // the item's text, as the menu gives it to screen readers
    juce::Rectangle<int> bounds;      // in the menu window
    ColumnHeader* header = nullptr;   // a column heading
    bool divider = false;             // the MONO / STEREO divider
    bool ticked = false;
    juce::Component* component = nullptr;
};

// The open popup menu windows, oldest (the list itself) first.
inline std::vector<juce::Component*> menuWindows()
{
    std::vector<juce::Component*> found;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->isShowing())
            if (auto* handler = c->getAccessibilityHandler(); handler != nullptr && handler->getRole() == juce::AccessibilityRole::popupMenu)
                found.push_back (c);
    return found;
}

inline std::vector<ShownItem> shownItems (juce::Component& menu)
{
    std::vector<ShownItem> items;
    for (auto* child : menu.getChildren())
    {
        ShownItem item;
        item.component = child;
        item.bounds = child->getBounds();
        if (child->getNumChildComponents() == 1)
        {
            item.header = dynamic_cast<ColumnHeader*> (child->getChildComponent (0));
            item.divider = dynamic_cast<ColumnDivider*> (child->getChildComponent (0)) != nullptr;
        }
        if (auto* handler = child->getAccessibilityHandler())
        {
            item.title = handler->getTitle();
            item.ticked = handler->getCurrentState().isChecked();
        }
        if (item.header != nullptr)
            item.title = item.header->getText();
        items.push_back (item);
    }
    return items;
}

// The items column by column, left to right, each column top to bottom.
inline std::vector<std::vector<ShownItem>> shownColumns (juce::Component& menu)
{
    auto items = shownItems (menu);
    std::vector<std::vector<ShownItem>> columns;
    std::vector<int> xs;
    for (const auto& item : items)
    {
        auto at = std::find (xs.begin(), xs.end(), item.bounds.getX());
        // A widened heading keeps its column's x.
        if (at == xs.end())
        {
            xs.push_back (item.bounds.getX());
            columns.emplace_back();
            at = std::prev (xs.end());
        }
        columns[(size_t) std::distance (xs.begin(), at)].push_back (item);
    }
    std::vector<size_t> order (columns.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort (order.begin(), order.end(), [&xs] (size_t a, size_t b) { return xs[a] < xs[b]; });
    std::vector<std::vector<ShownItem>> sorted;
    for (auto i : order)
    {
        auto column = columns[i];
        std::sort (column.begin(), column.end(), [] (const ShownItem& a, const ShownItem& b) { return a.bounds.getY() < b.bounds.getY(); });
        sorted.push_back (column);
    }
    return sorted;
}

inline juce::StringArray titlesOf (const std::vector<ShownItem>& column)
{
    juce::StringArray titles;
    for (const auto& item : column)
        titles.add (item.divider ? juce::String ("|") : item.title);
    return titles;
}

// Opens the box's list and waits until its window shows with its rows laid out.
inline juce::Component* openList (RoutingComboBox& box)
{
    // Without a window manager the keyboard focus does not come back to the window by
    // itself when an earlier menu closes, and a menu of a process without the focus
    // closes at once.
    if (auto* top = box.getTopLevelComponent(); top != nullptr && top->getPeer() != nullptr)
    {
        auto* peer = top->getPeer();
        if (! peer->isFocused())
            top->toFront (true);
        runMessageLoopUntil ([peer] { return peer->isFocused() && juce::Process::isForegroundProcess(); });
    }
    box.showPopup();
    juce::Component* menu = nullptr;
    runMessageLoopUntil ([&menu] {
        const auto windows = menuWindows();
        menu = windows.empty() ? nullptr : windows.front();
        return menu != nullptr && menu->getNumChildComponents() > 0;
    });
    return menu;
}

// Whether a routing box in any window still takes its list for open.
inline bool anyListActive (juce::Component& c)
{
    if (auto* box = dynamic_cast<RoutingComboBox*> (&c); box != nullptr && box->isPopupActive())
        return true;
    for (auto* child : c.getChildren())
        if (anyListActive (*child))
            return true;
    return false;
}

inline bool anyListActive()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (anyListActive (*desktop.getComponent (i)))
            return true;
    return false;
}

// Closes every menu and waits until the boxes have heard of it: a box hears it a
// message later and then closes every open menu, which would take the next list too.
inline void closeMenus()
{
    juce::PopupMenu::dismissAllActiveMenus();
    runMessageLoopUntil ([] { return menuWindows().empty() && ! anyListActive(); });
}

// The open menus as the root window shows them, saved in the build's screenshot folder
// under the name given.
inline juce::Image captureMenus (const juce::String& fileName)
{
    juce::Rectangle<int> area;
    for (auto* menu : menuWindows())
        area = area.isEmpty() ? menu->getScreenBounds() : area.getUnion (menu->getScreenBounds());
    if (area.isEmpty())
        return {};

    // A window just opened may not be drawn on the screen yet: most of every menu's
    // middle row shows the menu's background colour once it is.
    juce::Image screen;
    bool stillOpen = true;
    const auto drawn = runMessageLoopUntil ([&screen, &stillOpen] {
        screen = testing_support::captureScreen();
        if (! screen.isValid())
            return false;
        const auto windows = menuWindows();
        stillOpen = ! windows.empty();
        for (auto* menu : windows)
        {
            const auto b = menu->getScreenBounds();
            int lit = 0;
            for (int x = b.getX(); x < b.getRight(); ++x)
                if (kit_test::close (screen.getPixelAt (x, b.getCentreY()), Theme::control, 3))
                    ++lit;
            if (lit < b.getWidth() / 2)
                return false;
        }
        return true;
    });
    if (! drawn || ! stillOpen)
        return {};
    const auto picture = screen.getClippedImage (area.expanded (6).getIntersection (screen.getBounds()));
    kit_test::savePng (picture, kit_test::outputFile (fileName));
    return picture;
}

// The shown row with the title in the newest open menu window, nothing if absent.
inline const ShownItem* findShown (const std::vector<ShownItem>& items, const juce::String& title)
{
    for (const auto& item : items)
        if (item.title == title)
            return &item;
    return nullptr;
}

// Waits until the newest open menu window has a row with the title.
inline juce::Component* waitForMenuWith (const juce::String& title)
{
    juce::Component* found = nullptr;
    runMessageLoopUntil ([&] {
        const auto windows = menuWindows();
        found = windows.empty() ? nullptr : windows.back();
        return found != nullptr && findShown (shownItems (*found), title) != nullptr;
    });
    return found;
}

// A real click (the pointer moved there by xdotool) on the row with the title in the
// newest open menu. A popup menu ignores clicks in its first 250 ms, so the click
// comes only after that since the menu was found.
inline bool clickMenuItem (const juce::String& title)
{
    auto* menu = waitForMenuWith (title);
    if (menu == nullptr)
        return false;
    const auto openedAt = juce::Time::getMillisecondCounter();
    runMessageLoopUntil ([openedAt] { return juce::Time::getMillisecondCounter() > openedAt + 400; });
    const auto items = shownItems (*menu);
    const auto* item = findShown (items, title);
    if (item == nullptr)
        return false;
    return kit_test::clickOnScreen (item->component->getScreenBounds().getCentre());
}

// Moves the real pointer off the test windows.
inline void parkPointer() { kit_test::xdotool ({ "mousemove", "1", "1" }); }

// An item of the box's own list (the model of what the menu shows), nothing if absent.
inline const juce::PopupMenu::Item* listItem (RoutingComboBox& box, int id)
{
    for (juce::PopupMenu::MenuItemIterator it (*box.getRootMenu(), true); it.next();)
        if (it.getItem().itemID == id)
            return &it.getItem();
    return nullptr;
}
}
