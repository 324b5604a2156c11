#pragma once

#include "app/RunningMarker.h"
#include "app/UpdateCheck.h"
#include "model/Constants.h"
#include "model/RoutingSession.h"
#include "ui/kit/AlertWindowHolder.h"
#include "ui/kit/Theme.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class AsioLog;
class HostController;
class MainWindow;
class ScannerWorker;
class SystemLoadMonitor;

// The desktop application. A process is either a scanner child, which serves its
// parent's plugin scan and holds nothing else, or the ordinary program: settings
// (moved over from the earlier folder names first), the log forwarder, the interface
// language, the host controller, the load monitor, the command table with its key
// shortcuts and the main window, the settings pushed into them, the session of the
// last run reopened, and the one-time offer of a plugin scan. It is the one command
// target and the menu model of the main window's Menu button, and asks its one
// question before quitting. Message thread only.
class TenvoraApplication final : public juce::JUCEApplication,
                                 public juce::MenuBarModel,
                                 public juce::ChangeListener
{
public:
    static constexpr int crashNoticeDelayMs = 2500;
    static constexpr int updateQuestionDelayMs = 1200;

    TenvoraApplication();
    ~TenvoraApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const juce::ApplicationCommandTarget::InvocationInfo& info) override;

    // File, View and Settings; while the controls are locked every menu holds only
    // Lock/Unlock Controls.
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int menuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemId, int topLevelMenuIndex) override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // Ends the program without asking: the autosave is written, the plugin scan
    // stopped, and the message loop told to end.
    void quitNow();
    // A quit question is on screen; further requests to quit are ignored meanwhile.
    bool isQuitQuestionShowing() const noexcept { return questionShowing; }

    // The Language menu's choice: stored and written at once, told in a box, in effect
    // from the next start. The stored language chosen again does nothing.
    void chooseLanguage (const juce::String& code);
    // When no VST3 plugin is known and the offer was never made: marks it made and asks
    // whether to scan now.
    void offerVst3ScanOnce();
    // Turns delay compensation off at once, or on after its explanation (unless that
    // was switched off).
    void toggleDelayCompensation();
    // Brings the console-link window that is held to the front.
    void openConsoleLinkWindow();

    // Once per start, unless switched off: a while after start-up, asks whether to
    // look for a newer version on the web site.
    void askAboutUpdateCheck();
    // Fetches the update file on a thread of its own and tells the outcome; does
    // nothing while a check is under way.
    void checkForUpdatesNow();
    // The box that tells the outcome: a newer version (with Download), up to date, or
    // no usable answer.
    void showUpdateResult (const std::optional<UpdateCheck::Latest>& latest);

    juce::ApplicationCommandManager& getCommandManager() noexcept { return commandManager; }
    // The box that holds the VST3-scan question while it is shown.
    AlertWindowHolder& getScanQuestionBox() noexcept { return scanQuestionBox; }
    // The box that holds the update check's outcome while it is shown.
    AlertWindowHolder& getUpdateMessageBox() noexcept { return updateMessageBox; }
    bool isUpdateCheckRunning() const noexcept { return updateCheckRunning.load(); }

    // What a test may set before start-up in place of the product's ways: how the host
    // controller is made (its MIDI inputs, dialogs, clocks) and what ends the message
    // loop once the program quits. Unset: the product's controller and the framework's quit.
    std::function<std::unique_ptr<HostController>()> makeHostController;
    std::function<void()> endMessageLoop;
    // Where the update check fetches the update file; a test points it at a server
    // of its own.
    juce::String updateAddress { updateFileAddress };

    // The user settings, opened on first use; none in a scanner child.
    juce::PropertiesFile* getSettings();

    // What the running application holds; none outside start-up to shutdown.
    HostController* getHostController() const noexcept { return hostController.get(); }
    SystemLoadMonitor* getLoadMonitor() const noexcept { return loadMonitor.get(); }
    MainWindow* getMainWindow() const noexcept { return mainWindow.get(); }
    bool isScannerChild() const noexcept { return scannerWorker != nullptr; }
    const std::shared_ptr<std::atomic<bool>>& aliveFlag() const noexcept { return alive; }

    // Only a command line that begins with the scanner argument, the way the scanner
    // starts its child ("--", the scanner id, ":" and the pipe), makes a scanner child.
    static bool isScannerChildCommandLine (const juce::String& commandLine);
    // The word after the first "--after-crash=" up to the next blank; empty without one.
    static juce::String crashStateWord (const juce::String& commandLine);
    // The settings file: the product name and ".settings" in the settings folder.
    static juce::File settingsFile();
    // When the settings folder does not exist at all (as folder or as file), the first
    // existing earlier folder ("VORATEN", then "ORVANTE") beside it becomes it, and its
    // settings file takes the product's name. Failures are ignored.
    static void migrateSettingsFolder (const juce::File& settingsFolder);

private:
    void pushSettings();
    void chooseSession (const juce::String& crashWord);
    void showCrashNotice (const juce::String& word);
    void showMessage (const juce::String& title, const juce::String& text);
    RoutingSession::View windowView() const;
    void applyWindowView (const RoutingSession::View& view);
    void closeSettings();
    void storeSetting (const juce::String& key, const juce::var& value);
    juce::PopupMenu languageMenu();
    juce::PopupMenu tempoSourceMenu();
    void askAboutVst3Scan();
    void setDelayCompensationSetting (bool on);
    void showQuitQuestion();
    void showSaveQuestion();

    // Set only when this process runs as a scanner child; it then holds nothing else.
    std::unique_ptr<ScannerWorker> scannerWorker;
    std::unique_ptr<AsioLog> asioLog;
    bool questionShowing = false;
    // Keeps the VST3-scan question, closed with the application.
    AlertWindowHolder scanQuestionBox;
    // Keeps the update check's outcome, one box at a time, closed with the application.
    AlertWindowHolder updateMessageBox;
    // A check is under way, from its start until its result reached the message thread.
    std::atomic<bool> updateCheckRunning { false };
    // Cleared by shutdown; every delayed call of the application holds a copy.
    const std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    Theme::LookAndFeel lookAndFeel;
    std::unique_ptr<juce::PropertiesFile> properties;
    // The command table and its key-press mappings; the main window listens to them.
    juce::ApplicationCommandManager commandManager;
    std::unique_ptr<HostController> hostController;
    std::unique_ptr<SystemLoadMonitor> loadMonitor;
    std::unique_ptr<MainWindow> mainWindow;
    // Present from start-up to the end of shutdown of an ordinary run.
    std::unique_ptr<RunningMarker> runningMarker;
};
