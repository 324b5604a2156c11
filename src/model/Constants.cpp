/*
 * Defines the program's shared constants and window holders, and the searches that step through
 * the value lists. The searches rely on the lists being in ascending order: the first scale past
 * the current one, from either end, is taken as its neighbour. Initialisation order between source
 * files is not fixed, so global initialisers elsewhere must not read these objects.
 */
#include "model/Constants.h"

#ifndef TENVORA_UPDATE_FILE_ADDRESS
 // Applies only when the build does not define the address itself.
 #define TENVORA_UPDATE_FILE_ADDRESS "https://tenvora.example/version.json"
#endif
#ifndef TENVORA_WEB_SITE_ADDRESS
 #define TENVORA_WEB_SITE_ADDRESS "https://tenvora.example/"
#endif

const juce::String productName { "TENVORA" };
const juce::String productFolderName { "TENVORA" };

const std::vector<int> bufferSizeChoices { 16, 24, 32, 48, 64, 96, 128, 256, 512 };
const std::vector<double> sampleRateChoices { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
const std::vector<float> interfaceScales { 0.75f, 0.9f, 1.0f, 1.1f, 1.25f, 1.5f, 1.75f, 2.0f };

const juce::String scannerCommandLineId { "TenvoraPluginScan" };
const juce::String updateFileAddress { TENVORA_UPDATE_FILE_ADDRESS };
const juce::String webSiteAddress { TENVORA_WEB_SITE_ADDRESS };
const juce::String vstTrademarkText {
    "VST is a registered trademark of Steinberg Media Technologies GmbH. VST3 plugin hosting uses the Steinberg VST 3 SDK.\n\nBuilt with JUCE." };
const juce::String pluginDragPrefix { "plugin:" };

juce::String currentLanguage { "en" };

std::unique_ptr<juce::DocumentWindow> aboutWindowHolder;
std::unique_ptr<juce::DocumentWindow> snapshotListWindowHolder;
std::unique_ptr<juce::DocumentWindow> proLinkWindowHolder;

void setAboutWindow (juce::DocumentWindow* window)
{
    // The window held already stays; resetting to it would delete it.
    if (window != aboutWindowHolder.get())
        aboutWindowHolder.reset (window);
}

bool isAboutWindowOpen() { return aboutWindowHolder != nullptr; }

int nearestBufferSizeChoice (int wantedFrames)
{
    // A size beyond either end gets that end: 0 gives 16 and 1000 gives 512. 40 lies 8 from both
    // 32 and 48, and gives 32.
    int best = bufferSizeChoices.front();
    for (int choice : bufferSizeChoices)
        if (std::abs (choice - wantedFrames) < std::abs (best - wantedFrames))
            best = choice;   // strictly nearer only, so a tie keeps the smaller
    return best;
}

std::optional<float> nextInterfaceScale (float current)
{
    // The margin keeps a current value with a small rounding error from finding its own entry
    // again: 1.0 gives 1.1, and 2.0 gives nothing.
    for (float scale : interfaceScales)
        if (scale > current + 1.0e-4f)
            return scale;
    return std::nullopt;
}

std::optional<float> previousInterfaceScale (float current)
{
    for (auto it = interfaceScales.rbegin(); it != interfaceScales.rend(); ++it)
        if (*it < current - 1.0e-4f)
            return *it;
    return std::nullopt;
}
