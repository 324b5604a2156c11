#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class HostController;
class MainWindow;
class ScannerWorker;
class SystemLoadMonitor;

// The desktop application: owns the host controller, the load monitor and the main
// window for the life of the message loop.
class TenvoraApplication final : public juce::JUCEApplication
{
public:
    TenvoraApplication();
    ~TenvoraApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

private:
    // Set only when this process runs as a scanner child; it then holds nothing else.
    std::unique_ptr<ScannerWorker> scannerWorker;
    std::unique_ptr<HostController> controller;
    std::unique_ptr<SystemLoadMonitor> loadMonitor;
    std::unique_ptr<MainWindow> mainWindow;
};
