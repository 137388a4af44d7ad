// Deletes a directory with everything below it, best effort and silently: whatever cannot be
// deleted stays, with the directories above it.
#pragma once

// Links and junctions, the named directory included, are removed as links: what they point
// to is never entered.
void RemoveDirectoryTree(const char* path);
