// TMemberRecord: what a tar listing shows of one member.
#pragma once

#include "Estring.h"

// Filled from the member's header and the extension headers before it: a
// long name, or a pax record, wins over the header field it stands for.
struct TMemberRecord
{
    Estring name;           // the full name, exactly as the archive spells it
    char type = '0';        // the header's typeflag
    unsigned mode = 0;      // permission bits, 07777 at most
    long long uid = 0;
    long long gid = 0;
    Estring user;           // owner's name; empty when none is stored
    Estring group;
    long long size = 0;     // of the file: a sparse member's whole size
    long long mtime = 0;    // seconds since 1970, cut to whole seconds
    long long devMajor = 0;  // character and block devices
    long long devMinor = 0;
    Estring linkTarget;     // what a hard or symbolic link points to
};
