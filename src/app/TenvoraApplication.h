#pragma once

#include "app/RunningMarker.h"
#include "model/RoutingSession.h"
#include "ui/kit/Theme.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

class AsioLog;
class HostController;
class MainWindow;
class ScannerWorker;
class SystemLoadMonitor;

// The desktop application. A process is either a scanner child, which serves its
// parent's plugin scan and holds nothing else, or the ordinary program: settings
// (moved over from the earlier folder names first), the log forwarder, the host
// controller, the load monitor and the main window, the settings pushed into them,
// and the session of the last run reopened. Message thread only.
class TenvoraApplication final : public juce::JUCEApplication,
                                 public juce::MenuBarModel,
                                 public juce::ChangeListener
{
public:
    static constexpr int crashNoticeDelayMs = 2500;

    TenvoraApplication();
    ~TenvoraApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int menuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemId, int topLevelMenuIndex) override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    // Ends the program without asking: the autosave is written, the plugin scan
    // stopped, and the message loop told to end.
    void quitNow();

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

    // Set only when this process runs as a scanner child; it then holds nothing else.
    std::unique_ptr<ScannerWorker> scannerWorker;
    std::unique_ptr<AsioLog> asioLog;
    // Cleared by shutdown; every delayed call of the application holds a copy.
    const std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    Theme::LookAndFeel lookAndFeel;
    std::unique_ptr<juce::PropertiesFile> properties;
    std::unique_ptr<HostController> hostController;
    std::unique_ptr<SystemLoadMonitor> loadMonitor;
    std::unique_ptr<MainWindow> mainWindow;
    // Present from start-up to the end of shutdown of an ordinary run.
    std::unique_ptr<RunningMarker> runningMarker;
};
