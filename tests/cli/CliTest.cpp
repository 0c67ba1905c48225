// Helpers of the end-to-end tests.
#include "CliTest.h"

#include <sstream>
#include <strings.h>

namespace cli {

namespace {

std::string MemberName(const std::string& line)
{
    std::istringstream in(line);
    std::string field;
    // The five columns before the name in a tar -tvf line are mode, owner/group, size, date and
    // time; the rest is read whole, so spaces inside a name survive.
    for (int i = 0; i < 5; i++)
        in >> field;
    std::string name;
    std::getline(in >> std::ws, name);
    size_t arrow = name.find(" -> ");
    if (arrow != std::string::npos)
        name.resize(arrow);
    // Directories are listed with a trailing slash; without it src/dir/ equals src/dir.
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    return name;
}

bool IsAtOrBelow(const std::string& member, const std::string& name)
{
    if (member.size() < name.size() || strncasecmp(member.c_str(), name.c_str(), name.size()) != 0)
        return false;
    // With name src/a, src/a/x counts as below it but src/ab does not.
    return member.size() == name.size() || member[name.size()] == '/';
}

}  // namespace

std::string ListingWithout(const std::string& listing, const std::string& name)
{
    std::istringstream in(listing);
    std::string line, kept;
    while (std::getline(in, line)) {
        if (!IsAtOrBelow(MemberName(line), name))
            kept += line + "\n";
    }
    return kept;
}

}  // namespace cli
