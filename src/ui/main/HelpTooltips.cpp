#include "ui/main/HelpTooltips.h"

#include "ui/kit/InterfaceFlags.h"
#include "ui/strips/ChannelStripComponent.h"

HelpTooltips::HelpTooltips() : juce::TooltipWindow (nullptr, delayMs)
{
}

juce::String HelpTooltips::getTipFor (juce::Component& component)
{
    if (Theme::HoverHelp)
        return juce::TooltipWindow::getTipFor (component);

    // Without hover help a strip still tells its latency; nothing else has a tip.
    if (dynamic_cast<ChannelStripComponent*> (&component) != nullptr)
        return juce::TooltipWindow::getTipFor (component);
    return {};
}
