#include "app/TenvoraApplication.h"

#include "app/MainWindow.h"
#include "model/Constants.h"

TenvoraApplication::TenvoraApplication() = default;
TenvoraApplication::~TenvoraApplication() = default;

const juce::String TenvoraApplication::getApplicationName() { return productName; }
const juce::String TenvoraApplication::getApplicationVersion() { return JUCE_APPLICATION_VERSION_STRING; }
bool TenvoraApplication::moreThanOneInstanceAllowed() { return true; }

void TenvoraApplication::initialise (const juce::String&)
{
    mainWindow = std::make_unique<MainWindow>();
}

void TenvoraApplication::shutdown()
{
    mainWindow.reset();
}

void TenvoraApplication::systemRequestedQuit()
{
    quit();
}
