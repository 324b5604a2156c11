#include "app/TenvoraApplication.h"

#include "app/MainWindow.h"
#include "app/SystemLoadMonitor.h"
#include "controller/HostController.h"
#include "catalogue/ScannerWorker.h"
#include "model/Constants.h"

TenvoraApplication::TenvoraApplication() = default;
TenvoraApplication::~TenvoraApplication() = default;

const juce::String TenvoraApplication::getApplicationName() { return productName; }
const juce::String TenvoraApplication::getApplicationVersion() { return JUCE_APPLICATION_VERSION_STRING; }

// Scanner children must start while the application runs; a second ordinary launch
// is refused.
bool TenvoraApplication::moreThanOneInstanceAllowed()
{
    return getCommandLineParameters().contains (scannerCommandLineId);
}

void TenvoraApplication::initialise (const juce::String& commandLine)
{
    // A scanner child serves its parent's plugin scan and nothing else: no window, no
    // settings, no log forwarder. One that cannot join its parent starts normally.
    if (commandLine.contains (scannerCommandLineId))
    {
        scannerWorker = startScannerWorker (commandLine);
        if (scannerWorker != nullptr)
            return;
    }

    controller = std::make_unique<HostController>();
    loadMonitor = std::make_unique<SystemLoadMonitor>();
    // The window is given no settings file: it opens at its defaults and stores nothing.
    mainWindow = std::make_unique<MainWindow> (*controller, *loadMonitor, nullptr);
}

void TenvoraApplication::shutdown()
{
    if (scannerWorker != nullptr)
    {
        scannerWorker.reset();
        return;
    }

    mainWindow.reset();
    controller.reset();
    loadMonitor.reset();
}

void TenvoraApplication::systemRequestedQuit()
{
    quit();
}
