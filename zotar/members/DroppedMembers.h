// The names of the members an edit has left out, so that a kept hard link
// to one of them can be found.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "Estring.h"

// Names are compared byte for byte on the part that name matching uses
// (without leading and trailing '/'), so that "/a/b", "a/b" and "a/b/"
// are one name.
class CDroppedMembers
{
public:
    CDroppedMembers();
    ~CDroppedMembers();
    CDroppedMembers(const CDroppedMembers&) = delete;
    CDroppedMembers& operator=(const CDroppedMembers&) = delete;

    // Records a member that was left out, by its full name.
    void Add(const Estring& memberName);
    // True, with the left-out member's full name in memberName, when a
    // member of that name was left out.
    bool Find(const Estring& name, Estring& memberName) const;

private:
    // Hash and equality over the compared part, so that a lookup needs no copy.
    struct TPartHash
    {
        using is_transparent = void;
        size_t operator()(std::string_view name) const;
    };
    struct TPartEqual
    {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };

    std::unordered_set<std::string, TPartHash, TPartEqual> names;  // full names
};
