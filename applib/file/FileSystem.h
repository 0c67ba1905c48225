// File-system services the archive replacement needs: delete, rename,
// following links, access checks, file identity, and syncing to disk. Every
// int result is 0 or an errno value.
#pragma once

#include "Estring.h"
#include "FileStatus.h"

int DeleteFile(const char* name);
int MoveFile(const char* oldName, const char* newName);

// Deletes name only while it is still the file `file` (same device and
// inode; a link is not followed): never a file that another process put
// under that name. ESTALE when the name holds another file.
int DeleteFileIfSame(const char* name, const TFileStatus& file);

// The status of the open descriptor fd, and of the name itself (a link is
// not followed: its own status).
int GetHandleStatus(int fd, TFileStatus& status);
int GetNameStatus(const char* name, TFileStatus& status);

// The name that `name` finally refers to: while it is a symbolic link, its
// target, taken relative to the link's folder when it is relative. Links
// among the folders above are left as they are, so the result lies in the
// folder of the file itself. ELOOP after 40 links.
int ResolveLinks(const Estring& name, Estring& target);

// Whether the process may write the file `name` by its effective user and
// groups (EACCES, EROFS, ... when not).
int CheckWriteAccess(const char* name);

// Whether the process may create a file in the folder `folder`: write and
// search it, by its effective user and groups (EACCES, EROFS, ... when not).
int CheckCreateAccess(const char* folder);

// The folder part of path ("." when it has none, "/" for the root) and the
// name after it; only '/' separates.
Estring PathDirectory(const Estring& path);
Estring PathBaseName(const Estring& path);

// Whether the process runs with root's rights to change owners.
bool RunningAsRoot();

// Flushes the directory holding `path`, so that a rename in it is durable.
int SyncDirectoryOf(const char* path);

// True when something is there under `path` (a symbolic link counts as
// itself, whatever it points to); false when nothing is or it cannot be told.
bool PathExistsNoFollow(const char* path);

// Reads up to size bytes at offset without moving the file position; got
// is what came (fewer only at the end of the file). 0 or an errno value.
int ReadAt(int fd, void* buffer, int size, long long offset, int& got);
