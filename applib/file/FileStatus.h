// TFileStatus: which file a descriptor or name refers to, its kind and permissions.
#pragma once

struct TFileStatus
{
    unsigned long long device = 0;
    unsigned long long inode = 0;
    unsigned mode = 0;   // permission and set-id bits (07777)
    unsigned owner = 0;
    unsigned group = 0;
    unsigned long long links = 0;
    long long size = 0;
    long long modifiedSeconds = 0;  // the last change of the data
    long modifiedNanoseconds = 0;
    bool regular = false;
    bool directory = false;

    // The same file: a name still refers to what was opened through it.
    bool SameFile(const TFileStatus& other) const { return device == other.device && inode == other.inode; }
    // The same file, and by its size and modification time not written
    // since other was taken.
    bool SameContent(const TFileStatus& other) const
    {
        return SameFile(other) && size == other.size && modifiedSeconds == other.modifiedSeconds &&
               modifiedNanoseconds == other.modifiedNanoseconds;
    }
};
