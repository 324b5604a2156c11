/*
 * Compares two catalogue entries by the identity fields of their shared format; the fields of the
 * other format are ignored, even when they differ.
 */
#include "model/PluginComponent.h"

bool PluginComponent::isSamePlugin (const PluginComponent& other) const noexcept
{
    if (format != other.format)
        return false;

    if (format == audioUnit)
        return componentType == other.componentType
            && componentSubType == other.componentSubType
            && componentManufacturer == other.componentManufacturer;

    return uniqueId == other.uniqueId && identifier == other.identifier;
}
