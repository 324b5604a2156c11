// The application's command table, what each command does, and the menus of the main
// window's Menu button.
#include "app/TenvoraApplication.h"

#include "app/AboutComponent.h"
#include "app/CommandTable.h"
#include "app/InterfaceLanguage.h"
#include "app/MainWindow.h"
#include "controller/HostController.h"
#include "model/Constants.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/ControlLock.h"
#include "ui/kit/InterfaceFlags.h"
#include "ui/main/MainComponent.h"
#include "ui/main/SnapshotListWindow.h"
#include "ui/main/ProLinkWindow.h"

// Links the command table to the running program in both directions. The command manager collects
// the ids here, asks getCommandInfo for the current name, tick and keys of each, and hands a
// chosen menu item or key press to perform. Perform changes the controller, the window or the
// theme and usually keeps the new value in the settings; commandStatusChanged then has names and
// ticks read again. The menus are put together from the same command ids, plus items for language,
// tempo source and console link that carry their own actions and do not pass through perform.
void TenvoraApplication::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    for (const auto id : CommandTable::allCommands())
        commands.add (id);
}

// Computes the state afresh from the controller, the window, the theme and the settings on each
// call; no tick is cached here. The table supplies the default texts, and the switch overrides
// them where they depend on state. It must work before the controller and window exist, hence the
// null checks in the cases.
void TenvoraApplication::getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& result)
{
    using namespace CommandTable;
    const auto* entry = find (id);
    // An id that is not in the table leaves the result untouched.
    if (entry == nullptr)
        return;

    const auto* host = hostController.get();
    // A start still under way counts as busy, so the command already reads Stop then. Perform
    // tests the same two conditions, which keeps the name and the action in step.
    const bool engineBusy = host != nullptr && (host->running() || host->starting());
    const bool locked = ControlLock::getInstance().locked;
    auto* settings = getSettings();

    juce::String name = translateText (juce::String::fromUTF8 (entry->name));
    juce::String description = translateText (juce::String::fromUTF8 (entry->description));
    bool ticked = false;
    bool disabled = false;

    switch (id)
    {
        case startStop:
            name = engineBusy ? translateText ("Stop") : translateText ("Start");
            break;
        case parallelProcessing:
            ticked = host != nullptr && host->routingEngine().parallel.load();
            break;
        case hoverHelp:
            ticked = Theme::HoverHelp;
            break;
        case touchscreenFriendly:
            ticked = Theme::TouchscreenFriendly;
            break;
        case about:
            name = translateWith ("About %1", productName);
            break;
        case pagesOf8:
        case pagesOf12:
        case pageOf24:
        {
            // The three page commands share one branch: the id gives an index into pageSizes, and
            // name, description and tick all follow from the size found there. With no window none
            // of them is ticked.
            const int size = pageSizes[pageSizeIndexForCommand (id)];
            name = pageSizeName (size);
            description = pageSizeDescription (size);
            ticked = mainWindow != nullptr && mainWindow->mainComponent().getStripsPerPage() == size;
            break;
        }
        case delayCompensation:
            ticked = host != nullptr && host->routingEngine().delayCompensation;
            break;
        case startOnLaunch:
            // The tick shows the stored setting itself, because this choice has no live state in
            // the controller to read.
            ticked = settings != nullptr && settings->getBoolValue ("StartOnLaunch", false);
            break;
        case autoRouting:
            ticked = host != nullptr && host->autoRouting();
            break;
        case snapshots:
            ticked = host != nullptr && host->snapshotsEnabled();
            break;
        case snapshotList:
            disabled = host == nullptr || ! host->snapshotsEnabled();
            break;
        case periodicAutosave:
            ticked = host != nullptr && host->periodicAutosave();
            break;
        case lockControls:
            name = locked ? translateText ("Unlock Controls") : translateText ("Lock Controls");
            break;
        default:
            break;
    }

    int flags = 0;
    if (ticked)
        flags |= juce::ApplicationCommandInfo::isTicked;
    if (disabled)
        flags |= juce::ApplicationCommandInfo::isDisabled;
    // setInfo replaces the flags as a whole, so tick and disabled state are gathered first and
    // passed together. The default keys are not part of setInfo and are set separately.
    result.setInfo (name, description, entry->category, flags);
    result.defaultKeypresses = defaultKeys (id);
}

// Returns true when the command counts as handled, also when it was swallowed or had nothing to
// do, and false when this target could not take it. The order of the checks matters: lock first,
// then the commands that need no controller, then the rest.
bool TenvoraApplication::perform (const juce::ApplicationCommandTarget::InvocationInfo& info)
{
    using namespace CommandTable;
    const auto id = info.commandID;
    if (find (id) == nullptr)
        return false;

    auto& lock = ControlLock::getInstance();
    // Handled before the lock test below; otherwise locked controls could not be unlocked by this
    // command.
    if (id == lockControls)
    {
        lock.setLocked (! lock.locked);
        return true;
    }
    // Locked, only the lock and quitting act; the rest is swallowed.
    if (lock.locked && id != CommandTable::quit)
        return true;

    // A negative index means the id is not a page command. This stands before the controller check
    // because a page size needs only the window.
    if (const int page = pageSizeIndexForCommand (id); page >= 0)
    {
        if (mainWindow == nullptr)
            return false;
        mainWindow->setChannelsPerPage (pageSizes[page]);
        commandManager.commandStatusChanged();
        return true;
    }

    // Also ahead of the controller check, so that quitting works when start-up made no controller.
    // True is returned although the program may go on, since the user can still cancel the
    // question.
    if (id == CommandTable::quit)
    {
        systemRequestedQuit();
        return true;
    }

    if (hostController == nullptr)
        return false;
    auto& host = *hostController;

    switch (id)
    {
        case openSession:
            host.loadSessionWithDialog();
            break;
        case saveAs:
            host.saveSessionWithDialog();
            break;
        case save:
            // In the background when a session file is current, else through the dialog.
            host.save (false);
            break;
        case actualSize:
            if (mainWindow != nullptr)
                mainWindow->setScale (1.0f);
            break;
        case zoomIn:
        case zoomOut:
            // One call serves both commands; the flag is true for zooming in and false for zooming
            // out.
            if (mainWindow != nullptr)
                mainWindow->zoom (id == zoomIn);
            break;
        case startStop:
            // Testing starting() as well lets the command end a start that has not finished,
            // instead of asking for a second one.
            if (host.running() || host.starting())
                host.captureStateAndTearDown();
            else
                host.startEngine (false);
            break;
        case parallelProcessing:
        {
            // The new value is worked out once before the call, so the controller and the settings
            // receive the same one.
            const bool on = ! host.routingEngine().parallel.load();
            host.setParallelStrips (on);
            storeSetting ("ParallelStrips", on);
            // The states follow the controller's change message.
            break;
        }
        case hoverHelp:
            Theme::HoverHelp = ! Theme::HoverHelp;
            storeSetting ("HoverHelp", Theme::HoverHelp);
            commandManager.commandStatusChanged();
            break;
        case touchscreenFriendly:
            Theme::TouchscreenFriendly = ! Theme::TouchscreenFriendly;
            // Unlike hover help, which lives in the theme flag alone here, this choice is also
            // passed to the controller.
            host.setTouchscreenFriendly (Theme::TouchscreenFriendly);
            storeSetting ("TouchscreenFriendly", Theme::TouchscreenFriendly);
            commandManager.commandStatusChanged();
            break;
        case about:
            AboutComponent::show();
            break;
        case checkForUpdates:
            checkForUpdatesNow();
            break;
        case delayCompensation:
            toggleDelayCompensation();
            break;
        case startOnLaunch:
            if (auto* settings = getSettings())
                storeSetting ("StartOnLaunch", ! settings->getBoolValue ("StartOnLaunch", false));
            commandManager.commandStatusChanged();
            break;
        case autoRouting:
            host.setAutoRouting (! host.autoRouting());
            // The value stored is read back from the controller after the change, so the setting
            // matches what the controller really holds. Snapshots and periodic autosave below do
            // the same.
            storeSetting ("AutoRouting", host.autoRouting());
            commandManager.commandStatusChanged();
            break;
        case snapshots:
            host.setSnapshotsEnabled (! host.snapshotsEnabled());
            storeSetting ("Snapshots", host.snapshotsEnabled());
            // Tests the state after the switch: turning snapshots on opens the list at once,
            // turning them off closes it.
            if (host.snapshotsEnabled())
                showSnapshotList (host);
            else
                closeSnapshotList();
            commandManager.commandStatusChanged();
            break;
        case snapshotList:
            // Repeats the condition that greys the command out in getCommandInfo, so the list
            // stays shut even if the command arrives while snapshots are off.
            if (host.snapshotsEnabled())
                showSnapshotList (host);
            break;
        case periodicAutosave:
            host.setPeriodicAutosave (! host.periodicAutosave());
            storeSetting ("PeriodicAutosave", host.periodicAutosave());
            commandManager.commandStatusChanged();
            break;
        default:
            return false;
    }
    return true;
}

void TenvoraApplication::storeSetting (const juce::String& key, const juce::var& value)
{
    // Sets the value without forcing a write to disk, unlike chooseLanguage. Without settings the
    // value is dropped, while the live change made by the caller stays in effect.
    if (auto* settings = getSettings())
        settings->setValue (key, value);
}

//==============================================================================
juce::StringArray TenvoraApplication::getMenuBarNames()
{
    return { translateText ("File"), translateText ("View"), translateText ("Settings") };
}

// Picks the menu by index, because the names are translated. The indices must follow the order in
// getMenuBarNames: 0 File, 1 View, 2 Settings.
juce::PopupMenu TenvoraApplication::getMenuForIndex (int menuIndex, const juce::String&)
{
    using namespace CommandTable;
    juce::PopupMenu menu;
    auto* commands = &commandManager;

    // The language, tempo and console-link items bypass perform and its lock test, so leaving them
    // out here is what keeps them out of reach while locked.
    if (ControlLock::getInstance().locked)
    {
        menu.addCommandItem (commands, lockControls);
        return menu;
    }

    const auto add = [&] (std::initializer_list<int> ids)
    {
        for (const int id : ids)
        {
            // Zero marks a separator in the lists below, so it cannot serve as a command id here.
            if (id == 0)
                menu.addSeparator();
            else
                menu.addCommandItem (commands, id);
        }
    };

    switch (menuIndex)
    {
        case 0:
            add ({ openSession, save, saveAs });
            break;
        case 1:
            add ({ lockControls, 0, actualSize, zoomIn, zoomOut, 0, pagesOf8, pagesOf12, pageOf24, 0, snapshots, snapshotList,
                   0, hoverHelp, touchscreenFriendly });
            break;
        case 2:
            add ({ startStop, startOnLaunch, 0, parallelProcessing, autoRouting, delayCompensation, periodicAutosave, 0 });
            menu.addSubMenu (translateText ("Language"), languageMenu());
            menu.addSubMenu (translateText ("Tempo from"), tempoSourceMenu());
            // The action holds its own copy of the shared flag and tests it before touching the
            // application, since a menu item may fire after shutdown has begun.
            menu.addItem (translateText (juce::String::fromUTF8 ("ProLink compatibility\xe2\x80\xa6")), [this, flag = alive] {
                if (flag->load())
                    openConsoleLinkWindow();
            });
            add ({ 0, checkForUpdates });
            break;
        default:
            break;
    }
    return menu;
}

juce::PopupMenu TenvoraApplication::languageMenu()
{
    juce::PopupMenu menu;
    auto* settings = getSettings();
    // The fallback "en" must equal the one in chooseLanguage; otherwise the ticked language and
    // the one treated as already chosen could differ.
    const auto stored = settings != nullptr ? settings->getValue ("Language", "en") : juce::String ("en");
    for (const auto& code : supportedLanguages())
    {
        juce::PopupMenu::Item item (languageDisplayName (code));
        item.setTicked (code == stored);
        item.setAction ([this, flag = alive, code] {
            if (flag->load())
                chooseLanguage (code);
        });
        menu.addItem (std::move (item));
    }
    return menu;
}

// Builds the list from the controller's current source and inputs each time the Settings menu is
// asked for. Without a controller the submenu is empty.
juce::PopupMenu TenvoraApplication::tempoSourceMenu()
{
    juce::PopupMenu menu;
    if (hostController == nullptr)
        return menu;

    const auto current = hostController->tempoSource();
    const auto add = [&] (const juce::String& text, const juce::String& value)
    {
        juce::PopupMenu::Item item (text);
        item.setTicked (current == value);
        item.setAction ([this, flag = alive, value] {
            // The controller is tested again at the click, because it may have gone since the menu
            // was built.
            if (flag->load() && hostController != nullptr)
                hostController->setTempoSource (value);
        });
        menu.addItem (std::move (item));
    };

    add ("ProLink", "prolink");
    add (translateText ("Taps only"), "off");
    menu.addSeparator();
    add (translateText ("MIDI clock: all inputs"), "all");
    // The inputs the controller's MIDI seam lists now; a source whose input has gone
    // stays stored and ticks nothing.
    for (const auto& device : hostController->midiInputs().availableInputs())
        add (device.name, device.identifier);
    return menu;
}

// Every item carries its own action or is a command item.
void TenvoraApplication::menuItemSelected (int, int) {}

void TenvoraApplication::openConsoleLinkWindow()
{
    if (hostController != nullptr)
        ProLinkWindow::show (*hostController);
}
