// Deletes a directory with everything below it. Links and junctions, the named directory
// included, are removed as links: what they point to is never entered.
#pragma once

// Best effort and silent: whatever cannot be deleted stays, with the directories above it.
void RemoveDirectoryTree(const char* path);

// The same for a tree (or a single file) of the installation, which must not stay half there: read-only files and
// directories are made writable first (never through a link), and what is still held open by
// some program is tried again for a moment. False when something stayed.
bool RemoveInstalledTree(const char* path);
