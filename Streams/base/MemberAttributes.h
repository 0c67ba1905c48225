// TMemberAttributes: what the tar layer tells a member index of a member
// besides its name and where it lies.
#pragma once

#include "Estring.h"

// The fields of the member's own header, with a long name or a pax record
// applied where one stands for them: what a listing shows, so that an
// index can list the archive without the tar.
struct TMemberAttributes
{
    char typeFlag = '0';     // the type flag of its own header
    Estring linkTarget;      // what a hard or symbolic link points to, else empty
    unsigned mode = 0;       // permission bits, 07777 at most
    long long uid = 0;
    long long gid = 0;
    Estring user;            // owner's name; empty when none is stored
    Estring group;
    long long size = 0;      // as listed: a sparse member's whole size
    long long mtime = 0;     // seconds since 1970
    long long devMajor = 0;  // character and block devices
    long long devMinor = 0;
};
