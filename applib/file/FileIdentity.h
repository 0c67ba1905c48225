// TFileIdentity: which file a path names (device and inode), so that two
// spellings of one file or directory, through links or mounts, compare equal.
#pragma once

#include <vector>

struct TFileIdentity
{
    unsigned long long device = 0;
    unsigned long long inode = 0;

    bool operator==(const TFileIdentity& other) const { return device == other.device && inode == other.inode; }
};

// What path names as tar sees a name it packs: a symbolic link in the last
// component is the link itself (isLink true), unless the path ends in '/'.
// 0 or errno.
int GetFileIdentity(const char* path, TFileIdentity& id, bool& isLink);

// What path names once every symbolic link is followed. 0 or errno.
int GetTargetIdentity(const char* path, TFileIdentity& id);

// The directory dir and every directory above it up to the root, nearest
// first, found along dir's real path. 0 or errno.
int GetDirectoryAncestry(const char* dir, std::vector<TFileIdentity>& ancestry);

// 0 when a process may make dir its working directory; else errno
// (ENOTDIR for a file that is not a directory).
int CheckWorkingDirectory(const char* dir);
