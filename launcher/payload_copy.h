// The executable's payload for the launcher: read and checked, and its archives copied out for an
// install or a repair.
#pragma once

#include <cstdio>
#include <string>

#include "failure.h"
#include "payload.h"

// Reads the payload and checks the name it carries with the packer's rules, before the name
// becomes a guard, a directory and a file name, and the settings entries' names as the packer
// writes them: a payload that fails is a damaged download.
Failure ReadPayload(const std::string& modulePath, FILE* executable, PayloadInfo* payload);

// Copies one archive out of the payload into the file of that name in the directory. On failure
// the partial file is removed and the result says what failed, naming the file by its name.
Failure WritePayloadFile(FILE* stream, const PayloadInfo& info, PayloadArchive archive, const std::string& directory,
                         const char* name);
