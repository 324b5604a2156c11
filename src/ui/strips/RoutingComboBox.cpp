#include "ui/strips/RoutingComboBox.h"

#include "controller/HostController.h"

RoutingComboBox::RoutingComboBox (HostController& h, int c, bool output)
    : host (h), channel (c), isOutput (output)
{
    refresh();
}

RoutingComboBox::~RoutingComboBox() = default;

void RoutingComboBox::refresh() {}

int RoutingComboBox::deviceChannelCount() const
{
    const auto& device = host.selectedDevice();
    if (! device.has_value())
        return 0;
    return isOutput ? device->outputChannels : device->inputChannels;
}

void RoutingComboBox::askForChannel() {}

std::optional<int> RoutingComboBox::channelForId (int id)
{
    if (id < firstMonoId)
        return std::nullopt;
    return id < firstPairId ? id - firstMonoId : id - firstPairId;
}

void RoutingComboBox::mouseDown (const juce::MouseEvent& e) { juce::ComboBox::mouseDown (e); }
void RoutingComboBox::mouseDrag (const juce::MouseEvent& e) { juce::ComboBox::mouseDrag (e); }
void RoutingComboBox::mouseUp (const juce::MouseEvent& e) { juce::ComboBox::mouseUp (e); }
void RoutingComboBox::timerCallback() { stopTimer(); }

void RoutingComboBox::rebuild (int, std::optional<int>, bool, std::optional<int>, std::optional<int>) {}
void RoutingComboBox::select() {}
void RoutingComboBox::choiceMade() {}
