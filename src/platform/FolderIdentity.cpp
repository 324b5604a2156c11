/*
 * Asks stat, which follows links, about the path and turns the device and inode of a folder into a
 * comparable key.
 */
#include "platform/FolderIdentity.h"

#include <sys/stat.h>

std::optional<FolderIdentity> folderIdentityOf (const juce::File& folder)
{
    struct stat info {};
    if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode))
        return std::nullopt;

    return FolderIdentity { (std::uint64_t) info.st_dev, (std::uint64_t) info.st_ino };
}
