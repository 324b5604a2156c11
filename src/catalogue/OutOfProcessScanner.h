#pragma once

#include "catalogue/ScannerProcess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

// The plugin list's custom scanner: every file is examined in a scanner child, so a
// plugin that crashes or hangs while it loads takes only the child down. A crash, a
// lost connection or the reply deadline turn into a failure for that file, and the
// next file gets a fresh child. One child serves any number of files in a row.
// Nothing here holds the scan thread for long: starting a child, sending to it and
// waiting for it all ask the stop question at least every 50 ms, and a child that is
// given up on is killed (by its process id) and reaped.
class OutOfProcessScanner final : public juce::KnownPluginList::CustomScanner
{
public:
    static constexpr int defaultReplyDeadlineMs = 300000;

    explicit OutOfProcessScanner (std::function<bool()> shouldExit,
                                  int replyDeadlineMs = defaultReplyDeadlineMs,
                                  ScannerProcess::Limits childLimits = {});
    ~OutOfProcessScanner() override;

    // True: the file was examined (its types, possibly none, are in result) or the
    // scan is stopping. False: the examination failed; the list excludes the file for
    // the rest of this scan.
    bool findPluginTypesFor (juce::AudioPluginFormat& format,
                             juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override;

    // The directory scan is over: the child is ended.
    void scanFinished() override;

    // Children launched so far by this scanner.
    int getLaunchCount() const noexcept { return launches; }

private:
    bool fail (const juce::String& fileOrIdentifier);
    bool stopRequested() const;

    std::unique_ptr<ScannerProcess> process;
    const std::function<bool()> shouldExit;
    const int replyDeadlineMs;
    const ScannerProcess::Limits childLimits;
    int launches = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutOfProcessScanner)
};
