// Linux side of the platform layer, shared by its files: the user's private folder of locks.
#pragma once

#include <string>

// A per-user 0700 folder owned by the user ($TMPDIR/carton-<uid>, else below ~/.cache); empty
// when none can be had.
std::string PrivateLockDirectory();
