// IFileCopyTarget: a write stream that can take bytes straight from another
// file, so that the kernel copies them (or shares their extents) instead of
// passing them through the program's memory.
#pragma once

class IFileCopyTarget
{
public:
    virtual ~IFileCopyTarget() {}

    // Appends length bytes of the open regular file fd, from offset, behind
    // everything written so far. 0, or an errno value: EXDEV, EINVAL,
    // ENOSYS, EOPNOTSUPP when nothing was copied because these files cannot
    // be copied this way (the stream is as it was: write the bytes
    // instead); any other value is a failure of the stream.
    virtual int CopyFrom(int fd, long long offset, long long length) = 0;

    // Whether rc from CopyFrom means "not here" rather than a failure.
    static bool Unsupported(int rc);
};
