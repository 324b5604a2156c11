#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>

// What makes a folder the same folder whichever path leads to it, through links or
// not: the device and the inode of the folder the path ends at.
struct FolderIdentity
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator== (const FolderIdentity&) const = default;
};

struct FolderIdentityHash
{
    size_t operator() (const FolderIdentity& f) const noexcept
    {
        return std::hash<std::uint64_t>() (f.inode) ^ (std::hash<std::uint64_t>() (f.device) << 1);
    }
};

// The identity of the folder the path leads to, links followed; empty when it leads
// to no folder (missing, a file, a broken link, or not readable).
std::optional<FolderIdentity> folderIdentityOf (const juce::File& folder);
