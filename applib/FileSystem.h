// File-system services the archive replacement needs: delete, rename,
// adopting another file's permissions, and syncing to disk. Every result is
// 0 or an errno value.
#pragma once

int DeleteFile(const char* name);
int MoveFile(const char* oldName, const char* newName);

// Gives the file `target` the permission bits of `model` (and its owner and
// group when running as root), then flushes target's data to disk. Links
// under `target` are not followed.
int AdoptAttributesAndSync(const char* target, const char* model);

// Flushes the directory holding `path`, so that a rename in it is durable.
int SyncDirectoryOf(const char* path);

// True when something is there under `path` (a symbolic link counts as
// itself, whatever it points to); false when nothing is or it cannot be told.
bool PathExistsNoFollow(const char* path);
