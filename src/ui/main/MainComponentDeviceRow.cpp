// The device row: the device, sample-rate and buffer-size boxes, the refresh and
// driver-settings buttons, the two texts under the boxes and the session buttons.
#include "ui/main/MainComponent.h"

#include "controller/HostController.h"
#include "engine/SystemAudioDevices.h"
#include "model/Constants.h"
#include "model/TranslateWithArgs.h"
#include "ui/kit/ConfirmComponent.h"
#include "ui/kit/Theme.h"

#include <cmath>
#include <mutex>

namespace
{
// The literals passed here spell dashes and signs as UTF-8 byte escapes, so they have to be
// decoded as UTF-8; the plain char constructor of juce::String expects ASCII.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

// One decimal, as printf's "%.1f" writes it.
juce::String oneDecimal (double value) { return juce::String::formatted ("%.1f", value); }

// A rate of zero or less gives 0 instead of a division by zero. For example, 480 frames at 48000
// Hz are 10 ms.
double framesToMs (double frames, double rate) { return rate > 0.0 ? frames / rate * 1000.0 : 0.0; }

juce::String deviceItemText (const DeviceEntry& entry)
{
    return entry.name + " (" + juce::String (entry.inputChannels) + " in / " + juce::String (entry.outputChannels) + " out)";
}
}

// Selections and texts are set with dontSendNotification, so a refresh is not mistaken for a
// choice by the user. changeAudioDevice relies on this to put the box back on the current device
// while its question is open.
void MainComponent::updateLatencyText()
{
    const auto& devices = host.devices();
    // The items are rebuilt when the list differs from the one last shown. A combo box keeps id 0
    // for no selection, so the dash takes id 1 and device i takes id i + 2; changeAudioDevice
    // undoes the same offset.
    if (devices != shownDevices)
    {
        shownDevices = devices;
        deviceBox.clear (juce::dontSendNotification);
        deviceBox.addItem (utf8 ("\xe2\x80\x94"), 1);
        for (size_t i = 0; i < shownDevices.size(); ++i)
            deviceBox.addItem (deviceItemText (shownDevices[i]), (int) i + 2);
    }

    // Devices are matched by id, not by name. The dash stays selected when no device is chosen or
    // the chosen one is not in the list.
    int selected = 1;
    if (const auto& chosen = host.selectedDevice())
        for (size_t i = 0; i < shownDevices.size(); ++i)
            if (shownDevices[i].id == chosen->id)
                selected = (int) i + 2;
    deviceBox.setSelectedId (selected, juce::dontSendNotification);

    driverSettingsButton.setEnabled (host.selectedDevice().has_value());

    // Rates are floating point, so less than 1 Hz apart counts as equal. When no choice matches,
    // the box keeps its earlier selection.
    for (size_t i = 0; i < sampleRateChoices.size(); ++i)
        if (std::abs (sampleRateChoices[i] - host.sampleRate()) < 1.0)
            sampleRateBox.setSelectedId ((int) i + 1, juce::dontSendNotification);

    const auto& range = host.supportedBufferRange();
    for (size_t i = 0; i < bufferSizeChoices.size(); ++i)
    {
        const int size = bufferSizeChoices[i];
        // Without a known range every size can be picked. Both ends of a range count as supported:
        // with 64 to 1024, the sizes 64 and 1024 stay enabled and 32 is disabled.
        bufferSizeBox.setItemEnabled ((int) i + 1, ! range.has_value() || (size >= range->first && size <= range->second));
        if (size == host.bufferSize())
            bufferSizeBox.setSelectedId ((int) i + 1, juce::dontSendNotification);
    }

    // The session name is drawn by paint and is not a child component, so its area has to be
    // repainted here.
    repaint (sessionNameArea);

    if (const auto& rate = host.deviceSampleRate())
    {
        // The rate the device reports turns to the warning colour once it is 1 Hz or more away
        // from the rate asked for.
        sampleRateInfo.setText (translateWith ("device: %1", HostController::formatHz (*rate)), juce::dontSendNotification);
        sampleRateInfo.setColour (juce::Label::textColourId,
                                  std::abs (*rate - host.sampleRate()) < 1.0 ? Theme::textFaint : Theme::warning);
    }
    else
    {
        sampleRateInfo.setText ({}, juce::dontSendNotification);
    }

    juce::String text, tooltip;
    juce::Colour colour = Theme::textFaint;
    const auto& info = host.engineInfo();
    if (host.deviceBufferSize().has_value() && info.has_value())
    {
        // The buffer counts twice, once on the way in and once on the way out. With a 256-sample
        // buffer and 224 frames of latency on each side, 480 + 480 = 960 frames, which is 20.0 ms
        // at 48000 Hz. Plugin latency is not in this figure; the tooltip gives it separately.
        const double roundTrip = framesToMs ((double) (info->inputLatency + info->bufferSize) + (double) (info->outputLatency + info->bufferSize),
                                             info->sampleRate);
        text = utf8 ("\xe2\x89\x88 ") + translateWith2 ("%1 ms round trip (device: %2 samples)", oneDecimal (roundTrip),
                                                        juce::String (*host.deviceBufferSize()));
        // The warning colour tells that the device works with another buffer size than the one
        // requested.
        colour = host.bufferSize() == *host.deviceBufferSize() ? Theme::textFaint : Theme::warning;
        tooltip = describe (*info);
    }
    else if (range.has_value() && (host.bufferSize() < range->first || host.bufferSize() > range->second))
    {
        text = translateWith ("Device only supports %1 samples",
                              juce::String (range->first) + utf8 ("\xe2\x80\x93") + juce::String (range->second));
        colour = Theme::warning;
    }
    else
    {
        // With no usable rate the estimate assumes 48000 Hz, since framesToMs would otherwise give
        // 0. A 256-sample buffer then reads 5.3 ms.
        const double rate = host.sampleRate() > 0.0 ? host.sampleRate() : 48000.0;
        text = utf8 ("\xe2\x89\x88 ") + translateWith ("%1 ms buffer, one way (requested)", oneDecimal (framesToMs (host.bufferSize(), rate)));
        tooltip = translateText ("The real input-to-output latency (device safety offsets, device and plugin latency included) "
                                 "is shown here once running.");
    }
    // The out-of-range case leaves the tooltip empty, which clears the one set by an earlier
    // state.
    if (latencyInfo.getTooltip() != tooltip)
        latencyInfo.setTooltip (tooltip);
    latencyInfo.setText (text, juce::dontSendNotification);
    latencyInfo.setColour (juce::Label::textColourId, colour);
}

juce::String MainComponent::describe (const EngineInfo& info)
{
    const double rate = info.sampleRate;
    // Each direction is one buffer plus the device's latency on that side, so the two figures add
    // up to the round trip shown by updateLatencyText, apart from rounding. The plugin latency is
    // held in seconds, hence the factor of 1000 below.
    const auto inputMs = framesToMs (info.inputLatency + info.bufferSize, rate);
    const auto outputMs = framesToMs (info.outputLatency + info.bufferSize, rate);
    // Seven placeholders: translated first, then filled in order.
    auto text = fillPlaceholders (
        translateText (utf8 ("Input \xe2\x89\x88 %1 ms (%2-sample buffer + %3 frames device latency and safety offset) \xc2\xb7 "
                             "Output \xe2\x89\x88 %4 ms (buffer + %5 frames). A plugin that looks ahead adds its own on top: up to "
                             "%6 ms on the slowest strip, nothing on a strip without one. The buffer alone is %7 ms one way.")),
        { oneDecimal (inputMs), juce::String (info.bufferSize), juce::String (info.inputLatency), oneDecimal (outputMs),
          juce::String (info.outputLatency), oneDecimal (info.pluginLatency * 1000.0), oneDecimal (framesToMs (info.bufferSize, rate)) });
    if (info.delayCompensation)
        text << " " << translateText ("Delay compensation is on: every strip is held back to match the slowest, so that latency is on all of them.");
    return text;
}

void MainComponent::changeAudioDevice()
{
    // The dash, id 1, gives -1 here and leaves the choice empty, meaning no device. The index
    // refers to shownDevices because the box was filled from that copy.
    const int index = deviceBox.getSelectedId() - 2;
    std::optional<DeviceEntry> chosen;
    if (index >= 0 && index < (int) shownDevices.size())
        chosen = shownDevices[(size_t) index];

    const juce::String chosenId = chosen.has_value() ? chosen->id : juce::String();
    const juce::String currentId = host.selectedDevice().has_value() ? host.selectedDevice()->id : juce::String();

    // Picking the current device again needs no question and goes straight to the controller.
    if ((host.running() || host.starting()) && chosenId != currentId)
    {
        // The box shows the current device until the change is confirmed.
        updateLatencyText();
        // The answer may come after this component is gone, hence the checked pointer. The chosen
        // entry is captured by value, so a refresh of shownDevices meanwhile does not change what
        // gets selected.
        juce::Component::SafePointer<MainComponent> self (this);
        ConfirmComponent::ask (*this, translateText ("Change the audio device?"),
                               translateText ("The engine is running. Changing the device restarts it, and the sound stops for a moment."),
                               translateText ("Change device"),
                               [self, chosen] {
                                   if (self != nullptr)
                                       self->host.selectDevice (chosen);
                               },
                               false);
        return;
    }

    host.selectDevice (chosen);
}

void MainComponent::openDriverSettings()
{
    const auto& chosen = host.selectedDevice();
    if (! chosen.has_value())
        return;

    // The driver's panel is made and dropped on a thread of its own, which ends by
    // itself; the message thread never waits for it. Its temporary device is made under
    // the device layer's probe lock, as every device made beside the engine's is.
    ++driverSettingsThreads;
    // The thread captures the device id by value and not this component, so it can outlive the
    // window. The counter goes up before the launch, or a quick thread could lower it first.
    const bool launched = juce::Thread::launch ([id = chosen->id] {
        {
            std::unique_lock<std::timed_mutex> lock (SystemAudioDevices::probeLock());
            SystemAudioDevices::showControlPanel (id);
        }
        // Lowered after the inner block has released the probe lock, so a finished thread is no
        // longer counted as running and no longer holds the lock.
        --driverSettingsThreads;
    });
    // No thread started, so nothing else would take back the increment.
    if (! launched)
        --driverSettingsThreads;
}

// A default-constructed File means the session has no file yet, and the dialog asks for one.
// Otherwise the known file is written again without a question.
void MainComponent::save()
{
    const auto& file = host.sessionFile();
    if (file != juce::File())
        host.writeSessionFileInBackground (file);
    else
        host.saveSessionWithDialog();
}
