// Refusals that need the disk: the level's range, tar's directory, and an
// update that would store the archive inside itself.
#include "RunChecks.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "EscapeName.h"
#include "FileIdentity.h"
#include "FileSystem.h"
#include "OSErrorMessage.h"
#include "Terminal.h"

namespace {

// A name as the path at which tar finds it: below directory unless absolute.
Estring PathForTar(const Estring& directory, const Estring& name)
{
    if (directory.length() == 0 || name[0] == '/')
        return name;
    return directory + "/" + name;
}

// Where the archive lies, by identity: the file, its directory and every
// directory above, and the temporary file's name in its directory.
struct TArchivePlace
{
    std::vector<TFileIdentity> ancestry;  // the archive's directory first
    TFileIdentity file;
    bool fileExists = false;
    Estring tempBase;

    // False when the archive's directory cannot be found: then nothing of
    // it can be named, and opening the archive will fail anyway.
    bool Find(const Estring& archive)
    {
        if (GetDirectoryAncestry(PathDirectory(archive).str(), ancestry) != 0)
            return false;
        fileExists = GetTargetIdentity(archive.str(), file) == 0;
        tempBase = PathBaseName(archive) + ".tmp";
        return true;
    }

    // Whether the file or directory at path holds the archive.
    bool HeldBy(const Estring& path) const
    {
        TFileIdentity id;
        bool isLink = false;
        if (GetFileIdentity(path.str(), id, isLink) != 0 || isLink)
            return false;
        if (fileExists && id == file)
            return true;
        for (const TFileIdentity& dir : ancestry) {
            if (id == dir)
                return true;
        }
        return false;
    }

    // Whether path names the temporary file, which need not exist yet.
    bool IsTemporary(const Estring& path) const
    {
        if (strcmp(PathBaseName(path).str(), tempBase.str()) != 0)
            return false;
        TFileIdentity dir;
        return GetTargetIdentity(PathDirectory(path).str(), dir) == 0 && dir == ancestry.front();
    }
};

void RefuseSelfStorage(const Estring& held, const Estring& name)
{
    fprintf(stderr, "zotar: %s lies inside %s; it cannot be stored in itself\n", EscapeName(held).str(),
            EscapeName(name).str());
}

}  // namespace

bool CheckLevel(const TParameters& params)
{
    if (params.codec == nullptr || params.codec->LevelFits(params.level))
        return true;
    fprintf(stderr, "zotar: Invalid level: %d\n", params.level);
    return false;
}

bool CheckDirectory(const TParameters& params)
{
    if (params.directory.length() == 0)
        return true;
    int rc = CheckWorkingDirectory(params.directory.str());
    if (rc == 0)
        return true;
    fprintf(stderr, "zotar: cannot change to directory %s: %s\n", EscapeName(params.directory).str(),
            GetOSErrorMsg(rc).str());
    return false;
}

bool CheckArchiveOutsideNames(TParameters& params)
{
    TArchivePlace place;
    if (!place.Find(params.archive))
        return true;
    for (int i = 0; i < params.names.GetCount(); i++) {
        const Estring& name = *params.names.Get(i);
        if (name.length() == 0)
            continue;  // tar skips an empty name in its list
        Estring path = PathForTar(params.directory, name);
        if (place.HeldBy(path)) {
            RefuseSelfStorage(params.archive, name);
            return false;
        }
        if (place.IsTemporary(path)) {
            RefuseSelfStorage(params.archive + ".tmp", name);
            return false;
        }
    }
    return true;
}

bool CheckPipeEnds(const TParameters& params)
{
    if (params.operation == TParameters::opNone || !params.ArchiveIsPipe())
        return true;
    const char* refusal = nullptr;
    if (params.inputClosed)
        refusal = "zotar: standard input is closed\n";
    else if (params.operation == TParameters::opList)
        refusal = nullptr;  // a listing writes no archive
    else if (params.outputClosed)
        refusal = "zotar: standard output is closed; the archive would be lost\n";
    else if (IsTerminal(1))
        refusal = "zotar: standard output is a terminal; the archive would be written to it\n";
    if (refusal == nullptr)
        return true;
    fputs(refusal, stderr);
    return false;
}

bool CheckBeforeRun(TParameters& params)
{
    if (!CheckPipeEnds(params))
        return false;
    switch (params.operation) {
    case TParameters::opUpdate:
        // A piped archive lies in no file that tar could pack.
        return CheckDirectory(params) && (params.ArchiveIsPipe() || CheckArchiveOutsideNames(params));
    default:
        return true;
    }
}
