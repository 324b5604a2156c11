#include "app/TenvoraApplication.h"

#include "app/AboutComponent.h"
#include "app/InterfaceLanguage.h"
#include "app/MainWindow.h"
#include "app/SystemLoadMonitor.h"
#include "catalogue/PluginCatalog.h"
#include "catalogue/ScannerWorker.h"
#include "controller/HostController.h"
#include "model/Constants.h"
#include "model/Log.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/ConfirmComponent.h"
#include "ui/kit/ControlLock.h"
#include "ui/kit/InterfaceFlags.h"
#include "ui/kit/Native.h"
#include "ui/main/MainComponent.h"
#include "ui/main/SnapshotListWindow.h"
#include "ui/main/ProLinkWindow.h"
#include "ui/strips/PluginEditorWindow.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{
const juce::String crashArgument { "--after-crash=" };
}

TenvoraApplication::TenvoraApplication() = default;

TenvoraApplication::~TenvoraApplication()
{
    // The menu model's own destructor would reach the command manager, which goes
    // before it.
    setApplicationCommandManagerToWatch (nullptr);
}

const juce::String TenvoraApplication::getApplicationName() { return productName; }
const juce::String TenvoraApplication::getApplicationVersion() { return JUCE_APPLICATION_VERSION_STRING; }

// Scanner children must start while the application runs; every other start, also one
// whose arguments merely mention the scanner id, is refused while another runs.
bool TenvoraApplication::moreThanOneInstanceAllowed()
{
    return isScannerChildCommandLine (getCommandLineParameters());
}

bool TenvoraApplication::isScannerChildCommandLine (const juce::String& commandLine)
{
    return commandLine.trimStart().startsWith ("--" + scannerCommandLineId + ":");
}

juce::String TenvoraApplication::crashStateWord (const juce::String& commandLine)
{
    const int at = commandLine.indexOf (crashArgument);
    if (at < 0)
        return {};
    return commandLine.substring (at + crashArgument.length()).upToFirstOccurrenceOf (" ", false, false);
}

juce::File TenvoraApplication::settingsFile() { return appDataFolder().getChildFile (productName + ".settings"); }

void TenvoraApplication::migrateSettingsFolder (const juce::File& settingsFolder)
{
    if (settingsFolder.exists())
        return;

    for (const juce::String earlier : { "VORATEN", "ORVANTE" })
    {
        const auto candidate = settingsFolder.getSiblingFile (earlier);
        if (! candidate.isDirectory())
            continue;

        // The first earlier folder only; a second one stays where it is.
        if (candidate.moveFileTo (settingsFolder))
        {
            const auto oldSettings = settingsFolder.getChildFile (earlier + ".settings");
            if (oldSettings.existsAsFile())
                oldSettings.moveFileTo (settingsFolder.getChildFile (productName + ".settings"));
        }
        return;
    }
}

//==============================================================================
void TenvoraApplication::initialise (const juce::String& commandLine)
{
    // A scanner child serves its parent's plugin scan and nothing else: no look, no
    // settings, no log forwarder, no window. One that cannot join its parent starts as
    // an ordinary application.
    if (isScannerChildCommandLine (commandLine))
    {
        scannerWorker = startScannerWorker (commandLine);
        if (scannerWorker != nullptr)
            return;
    }

    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    migrateSettingsFolder (appDataFolder());

    asioLog = std::make_unique<AsioLog>();
    juce::Logger::setCurrentLogger (asioLog.get());

    // A marker left behind tells of a run that never shut down; this run's marker
    // replaces it.
    runningMarker = std::make_unique<RunningMarker> (RunningMarker::defaultFile());
    const auto earlierRun = runningMarker->earlierRunState();
    runningMarker->mark (false);

    auto& settings = *getSettings();

    // Before any window exists, so that every text is shown in the language of the run.
    setInterfaceLanguage (settings.getValue ("Language", "en"));

    // The controller opens its plugin editor windows through this factory.
    installPluginEditorWindows();
    hostController = makeHostController ? makeHostController() : std::make_unique<HostController>();
    hostController->setAutoRouting (settings.getBoolValue ("AutoRouting", false));
    hostController->setPeriodicAutosave (settings.getBoolValue ("PeriodicAutosave", true));

    loadMonitor = std::make_unique<SystemLoadMonitor>();

    // Every command goes to this object; the menus follow the commands' states.
    commandManager.registerAllCommandsForTarget (this);
    commandManager.setFirstCommandTarget (this);
    setApplicationCommandManagerToWatch (&commandManager);

    mainWindow = std::make_unique<MainWindow> (*hostController, *loadMonitor, &settings);
    mainWindow->mainComponent().setMenuModel (this);
    hostController->getView = [this] { return windowView(); };
    hostController->applyView = [this] (const RoutingSession::View& view) { applyWindowView (view); };
    mainWindow->mainComponent().onQuit = [this] { systemRequestedQuit(); };
    mainWindow->mainComponent().onShowAbout = [] { AboutComponent::toggle(); };
    // The shortcuts act while the main window has the keyboard focus and no child
    // (the lock overlay above all) takes the key first.
    mainWindow->addKeyListener (commandManager.getKeyMappings());

    pushSettings();

    hostController->addChangeListener (this);
    ControlLock::getInstance().addChangeListener (this);
    hostController->refreshDevices();
    hostController->onSessionFileChanged = [this] (const juce::File& file) {
        if (auto* s = getSettings())
            s->setValue ("LastSessionFile", file.getFullPathName());
    };
    hostController->showMessage = [this] (const juce::String& title, const juce::String& text) { showMessage (title, text); };

    // Without an outside supervisor that says so, a marker left behind is the sign of
    // a crash; the supervisor's word wins when it is given.
    auto crashWord = crashStateWord (commandLine);
    if (crashWord.isEmpty())
        crashWord = earlierRun;
    chooseSession (crashWord);

    offerVst3ScanOnce();
    askAboutUpdateCheck();
}

// Every value goes in before its hook is filled, so that start-up writes nothing back.
void TenvoraApplication::pushSettings()
{
    auto& settings = *getSettings();
    auto& host = *hostController;

    host.setParallelStrips (settings.getBoolValue ("ParallelStrips", true));
    host.setDelayCompensation (settings.getBoolValue ("DelayCompensation", false));

    Theme::HoverHelp = settings.getBoolValue ("HoverHelp", true);
    Theme::TouchscreenFriendly = settings.getBoolValue ("TouchscreenFriendly", false);
    // The editor windows the controller opens take the mode too.
    host.setTouchscreenFriendly (Theme::TouchscreenFriendly);

    host.rehearsalNoticeOff = settings.getBoolValue ("RehearsalNoticeOff", false);
    host.onRehearsalNoticeOff = [this] {
        if (auto* s = getSettings())
            s->setValue ("RehearsalNoticeOff", true);
    };
    host.snapshotNoticeOff = settings.getBoolValue ("SnapshotNoticeOff", false);
    host.onSnapshotNoticeOff = [this] {
        if (auto* s = getSettings())
            s->setValue ("SnapshotNoticeOff", true);
    };

    host.snapshotMidi.setSettings (settings.getValue ("SnapshotMidiDevice"), settings.getValue ("SnapshotMidiPrevious"),
                                   settings.getValue ("SnapshotMidiNext"));

    host.setSnapshotsEnabled (settings.getBoolValue ("Snapshots", false));

    if (settings.getValue ("ProLinkId").isEmpty())
        settings.setValue ("ProLinkId", juce::Uuid().toString());
    // Whatever the text, it is used as the framework parses it.
    const juce::Uuid identifier (settings.getValue ("ProLinkId"));
    std::array<juce::uint8, 16> identifierBytes {};
    std::memcpy (identifierBytes.data(), identifier.getRawData(), identifierBytes.size());
    host.proLink.setIdentity (identifierBytes, productName + " " + getApplicationVersion());

    host.proLink.setConsoleAddress (juce::SystemStats::getEnvironmentVariable ("VORATEN_PROLINK_ADDRESS", {}));

    host.proLink.setAdapter (settings.getValue ("ProLinkInterface"));
    host.proLink.setRelayEnabled (settings.getBoolValue ("ProLinkRelay", true));

    // The console locks and frees the controls through its operation mode.
    host.proLink.onOperationMode = [] (bool locked) { ControlLock::getInstance().setLocked (locked); };
    host.proLink.onRelayEnabledChanged = [this] (bool on) {
        if (auto* s = getSettings())
            s->setValue ("ProLinkRelay", on);
    };

    host.setTapTempoTrigger (MidiTrigger::fromString (settings.getValue ("TapTempoMidi")));
    host.onTapTempoTriggerChanged = [this] {
        if (auto* s = getSettings(); s != nullptr && hostController != nullptr)
            s->setValue ("TapTempoMidi", MidiTrigger::toString (hostController->tapTempoTrigger()));
    };

    host.setTempoSource (settings.getValue ("MidiClock", "prolink"));
    host.onTempoSourceChanged = [this] {
        if (auto* s = getSettings(); s != nullptr && hostController != nullptr)
            s->setValue ("MidiClock", hostController->tempoSource());
    };

    host.proLink.setEnabled (settings.getBoolValue ("ProLink", false));
    host.proLink.onEnabledChanged = [this] (bool on) {
        if (auto* s = getSettings())
            s->setValue ("ProLink", on);
    };
    host.proLink.onAdapterChanged = [this] (const juce::String& adapterName) {
        if (auto* s = getSettings())
            s->setValue ("ProLinkInterface", adapterName);
    };
    host.snapshotMidi.onSettingsChanged = [this] {
        auto* s = getSettings();
        if (s == nullptr || hostController == nullptr)
            return;
        const auto& midi = hostController->snapshotMidi;
        s->setValue ("SnapshotMidiDevice", midi.device);
        s->setValue ("SnapshotMidiPrevious", MidiTrigger::toString (midi.previous));
        s->setValue ("SnapshotMidiNext", MidiTrigger::toString (midi.next));
    };
}

void TenvoraApplication::chooseSession (const juce::String& crashWord)
{
    if (crashWord.isNotEmpty())
    {
        hostController->restoreAutosave (crashWord == RunningMarker::engineRunning);
        juce::Timer::callAfterDelay (crashNoticeDelayMs, [this, flag = alive, crashWord] {
            if (flag->load())
                showCrashNotice (crashWord);
        });
        return;
    }

    auto& settings = *getSettings();
    const bool start = settings.getBoolValue ("StartOnLaunch", false);
    const auto lastPath = settings.getValue ("LastSessionFile");
    // Only a full path can name the file the program stored.
    if (juce::File::isAbsolutePath (lastPath) && juce::File (lastPath).existsAsFile())
        hostController->openSession (juce::File (lastPath), start);
    else
        hostController->restoreAutosave (start);
}

void TenvoraApplication::showCrashNotice (const juce::String& word)
{
    if (hostController == nullptr)
        return;

    const char* text = nullptr;
    if (word == "loop")
        text = NEEDS_TRANS ("%1 closed unexpectedly and was started again. It has done so several times in a row, so the engine was not started.");
    else if (word == RunningMarker::engineRunning)
        text = NEEDS_TRANS ("%1 closed unexpectedly and was started again, with the engine running.");
    else
        text = NEEDS_TRANS ("%1 closed unexpectedly and was started again.");

    hostController->noticeMessage = translateWith (text, productName);
    hostController->notifyChange (false);
}

void TenvoraApplication::showMessage (const juce::String& title, const juce::String& text)
{
    if (mainWindow == nullptr)
        return;

    // One button that only closes the box.
    ConfirmComponent::Options options;
    options.title = title;
    options.message = text;
    options.confirmText = translateText ("OK");
    options.destructive = false;
    options.hideCancel = true;
    ConfirmComponent::show (mainWindow->mainComponent(), std::move (options));
}

//==============================================================================
RoutingSession::View TenvoraApplication::windowView() const
{
    RoutingSession::View view;
    if (mainWindow == nullptr)
        return view;
    view.channelsPerPage = mainWindow->mainComponent().getStripsPerPage();
    view.windowWidth = mainWindow->getWidth();
    view.windowHeight = mainWindow->getHeight() - mainWindow->autoGrowth;
    view.zoom = (double) mainWindow->chosenScale;
    return view;
}

void TenvoraApplication::applyWindowView (const RoutingSession::View& view)
{
    if (mainWindow == nullptr || Native::isFullScreen (*mainWindow))
        return;
    auto& window = *mainWindow;

    if (view.zoom > 0.0)
        window.setScale ((float) view.zoom);
    if (view.channelsPerPage > 0)
        window.setChannelsPerPage (view.channelsPerPage);

    if (view.windowWidth > 0 && view.windowHeight > 0)
    {
        const auto minimum = window.minimumSize();
        const int height = window.autoGrowth + std::max (view.windowHeight, minimum.y);
        const int width = std::max ({ view.windowWidth, minimum.x, window.minimumWidthForHeight (height) });
        const auto topLeft = window.getPosition();
        window.setSize (width, height);
        window.setTopLeftPosition (topLeft);
        window.clampToDisplay();
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getScreenBounds()))
            window.setBounds (window.getBounds().constrainedWithin (display->userArea));
        window.refitScale (true);
    }
}

//==============================================================================
juce::PropertiesFile* TenvoraApplication::getSettings()
{
    if (scannerWorker != nullptr)
        return nullptr;

    if (properties == nullptr)
    {
        // The file is named here: JUCE's own choice on Linux would be ~/TENVORA.
        juce::PropertiesFile::Options options;
        options.applicationName = productName;
        options.folderName = productName;
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.commonToAllUsers = false;
        options.ignoreCaseOfKeyNames = false;
        options.doNotSave = false;
        options.millisecondsBeforeSaving = 3000;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.processLock = nullptr;
        properties = std::make_unique<juce::PropertiesFile> (settingsFile(), options);
    }
    return properties.get();
}

void TenvoraApplication::closeSettings()
{
    // Pending changes are written now rather than by the file's timer.
    if (properties != nullptr)
        properties->saveIfNeeded();
    properties.reset();
}

//==============================================================================
void TenvoraApplication::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &ControlLock::getInstance())
    {
        // The console-link window closes when the controls are locked; the menus then
        // hold only Unlock Controls.
        if (ControlLock::getInstance().locked)
            ProLinkWindow::close();
        menuItemsChanged();
    }

    // Names, ticks and enabled states follow the model.
    commandManager.commandStatusChanged();

    if (hostController != nullptr && runningMarker != nullptr)
        runningMarker->mark (hostController->running());
}

//==============================================================================
void TenvoraApplication::shutdown()
{
    juce::Logger::setCurrentLogger (nullptr);
    asioLog.reset();

    alive->store (false);

    if (scannerWorker != nullptr)
    {
        scannerWorker.reset();
        return;
    }

    if (hostController == nullptr)
    {
        if (runningMarker != nullptr)
            runningMarker->remove();
        return;
    }

    hostController->removeChangeListener (this);
    ControlLock::getInstance().removeChangeListener (this);

    scanQuestionBox.close();
    updateMessageBox.close();
    setAboutWindow (nullptr);
    closeSnapshotList();
    ProLinkWindow::close();

    if (mainWindow != nullptr)
    {
        mainWindow->mainComponent().setMenuModel (nullptr);
        mainWindow->removeKeyListener (commandManager.getKeyMappings());
    }

    // A session captured from here on has no window to take its view from.
    hostController->getView = nullptr;
    hostController->applyView = nullptr;
    hostController->showMessage = nullptr;

    mainWindow.reset();
    hostController.reset();
    loadMonitor.reset();

    closeSettings();

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    // The run ended in order: the next start is no restart after a crash.
    runningMarker->remove();
}
