#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <vector>

// Values fixed for the whole program, made once before main() and never changed
// (currentLanguage aside, which start-up sets once).

extern const juce::String productName;        // shown to the user: titles, messages, thread names
extern const juce::String productFolderName;  // names the program's folder in the application-data folder

extern const std::vector<int> bufferSizeChoices;
extern const std::vector<double> sampleRateChoices;
extern const std::vector<float> interfaceScales;

extern const juce::String scannerCommandLineId;
extern const juce::String updateFileAddress;
extern const juce::String webSiteAddress;
extern const juce::String vstTrademarkText;
extern const juce::String pluginDragPrefix;

// The interface language of this run: "en" until start-up stores the chosen one.
extern juce::String currentLanguage;

// The entry of bufferSizeChoices nearest to a wanted size; the smaller one on a tie.
int nearestBufferSizeChoice (int wantedFrames);

// The next interface scale above or below a current one; nothing past either end.
std::optional<float> nextInterfaceScale (float current);
std::optional<float> previousInterfaceScale (float current);

// The three process-wide window holders, each owning at most one window. Their owners
// fill and clear them; the application empties all three at shutdown.
extern std::unique_ptr<juce::DocumentWindow> aboutWindowHolder;
extern std::unique_ptr<juce::DocumentWindow> snapshotListWindowHolder;
extern std::unique_ptr<juce::DocumentWindow> proLinkWindowHolder;

// The About window holder: a new window replaces (and deletes) the one held; none
// empties it.
void setAboutWindow (juce::DocumentWindow* window);
bool isAboutWindowOpen();

// The 16 named colours every view takes its colours from.
namespace Theme
{
inline const juce::Colour windowBackground { 0xff121418u };
inline const juce::Colour panel            { 0xff1b1d22u };
inline const juce::Colour control          { 0xff25272du };
inline const juce::Colour line             { 0x12ffffffu };
inline const juce::Colour outline          { 0x29ffffffu };
inline const juce::Colour text             { 0xebffffffu };
inline const juce::Colour textDim          { 0x85ffffffu };
inline const juce::Colour textFaint        { 0x57ffffffu };
inline const juce::Colour accent           { 0xff4a9effu };
inline const juce::Colour danger           { 0xfffa5c5cu };
inline const juce::Colour rehearsal        { 0xffd4bd78u };
inline const juce::Colour warning          { 0xfffabd4au };
inline const juce::Colour meterNormal      { 0xff33d185u };
inline const juce::Colour meterWarning     { 0xfffabd4au };
inline const juce::Colour meterOver        { 0xfffa5c5cu };
inline const juce::Colour meterTrack       { 0x17ffffffu };
}
