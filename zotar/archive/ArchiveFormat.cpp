// CArchiveFormat: the codec table's recognisers, and what a user is told.
#include "ArchiveFormat.h"

#include <cstdio>
#include <cstring>

#include "EscapeName.h"

namespace {

// The formats as the refusal of an unknown archive lists them, each by the
// first word of its name: "gzip, bzip2, xz, zstd or plain".
Estring FormatList()
{
    Estring list;
    std::span<const TCodecRow* const> rows = CCodecTable::Rows();
    for (size_t i = 0; i < rows.size(); i++) {
        if (i > 0)
            list += i + 1 == rows.size() ? " or " : ", ";
        const char* name = rows[i]->name;
        const char* blank = strchr(name, ' ');
        list += blank != nullptr ? Estring(name).left(static_cast<int>(blank - name)) : Estring(name);
    }
    return list;
}

}  // namespace

CArchiveFormat::EKind CArchiveFormat::Detect(const unsigned char* head, int n, const TCodecRow*& format)
{
    if (n <= 0)
        return kindEmpty;
    const TCodecRow* found = CCodecTable::Detect(head, n);
    if (found == nullptr)
        return kindUnknown;
    format = found;
    return kindKnown;
}

bool CArchiveFormat::Resolve(TParameters& params, const unsigned char* head, int n)
{
    Estring name = EscapeName(params.archive);
    const TCodecRow* found = nullptr;
    switch (Detect(head, n, found)) {
    case kindEmpty:
        fprintf(stderr, "zotar: %s is empty, not a tar archive\n", name.str());
        return false;
    case kindUnknown:
        fprintf(stderr, "zotar: %s is not a tar archive (%s)\n", name.str(), FormatList().str());
        return false;
    case kindKnown:
        break;
    }
    if (params.codec != nullptr && params.codec != found) {
        fprintf(stderr, "zotar: %s is %s %s archive, but -%c asks for %s\n", name.str(), found->article, found->name,
                params.codec->switchLetter, params.codec->name);
        return false;
    }
    params.codec = found;
    return true;
}
