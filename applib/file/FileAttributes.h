// CFileAttributes: what a file that replaces another must take over from it.
#pragma once

#include <string>
#include <vector>

#include "FileStatus.h"

class CFileHandle;

// Read from the old file, applied to the new one before it takes the old
// one's place, so that the new file is never more open than the old:
//
//   owner and group   both as root; otherwise the group when the user
//                     belongs to it
//   extended          user.*, trusted.* and security.* (as far as the
//   attributes        process may read and set them), and the access ACL
//                     system.posix_acl_access; an ACL that the new file
//                     inherited from its folder is removed when the old
//                     file had none
//   mode              the permission and set-id bits, last, since setting
//                     an owner may clear set-id bits
//
// When the group or the ACL cannot be given, the new file loses its group
// and other permission bits instead; a user.* attribute that cannot be given
// is only recorded; trusted.* and security.* ones that the process may not
// set are left out. All of these are reported after Apply, for the caller
// to tell the user.
class CFileAttributes
{
public:
    // One attribute that could not be given, with the errno value.
    struct TLoss
    {
        std::string name;
        int error;
    };

    // --- reading
    // Reads everything from the open file fd; 0 or the errno of its status.
    // Attributes that cannot be listed or read count as absent, except the
    // ACL, which then counts as not given (see AclError).
    int Read(int fd);
    const TFileStatus& Status() const { return status; }

    // --- applying
    // Gives everything to the open file; 0 or the errno of a failure that
    // makes the new file unfit to replace the old: its status, its mode, or
    // as root its owner. Whatever else could not be given is in the results
    // below.
    int Apply(CFileHandle& file);
    // errno of the group (not root) or the ACL that could not be given; 0
    // when given (or not needed).
    int GroupError() const { return groupError; }
    int AclError() const { return aclError; }
    // The user.* attributes that could not be given.
    const std::vector<TLoss>& LostAttributes() const { return lost; }

private:
    struct TAttribute
    {
        std::string name;
        std::string value;
    };

    void ReadAttributes(int fd);
    int ApplyOwner(CFileHandle& file);
    void ApplyAttributes(int fd);

    TFileStatus status;
    std::vector<TAttribute> attributes;
    bool hasAcl = false;
    int aclError = 0;
    int groupError = 0;
    std::vector<TLoss> lost;
};
