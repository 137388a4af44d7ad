// Copying an archive out of the executable's payload, for an install or a repair.
#pragma once

#include <cstdio>

#include "failure.h"
#include "payload.h"

// Copies one archive out of the payload into the destination file. On failure the partial
// destination is removed and the result says what failed.
Failure WritePayloadFile(FILE* stream, const PayloadInfo& info, PayloadArchive archive, const char* destination);
