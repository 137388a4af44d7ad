// Copying an archive out of the executable's payload, for an install or a repair.
#pragma once

#include <cstdio>
#include <string>

#include "failure.h"
#include "payload.h"

// Copies one archive out of the payload into the file of that name in the directory. On failure
// the partial file is removed and the result says what failed, naming the file by its name.
Failure WritePayloadFile(FILE* stream, const PayloadInfo& info, PayloadArchive archive, const std::string& directory,
                         const char* name);
