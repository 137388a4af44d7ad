// The only interface through which carton reaches the operating system. Everything that
// differs between the Windows product and the Linux build lives behind these headers, each
// implemented once per system (files_*.cpp, process_*.cpp, user_interface_*.cpp, desktop_*.cpp).
#pragma once

#include "desktop.h"
#include "files.h"
#include "process.h"
#include "system_facts.h"
#include "text.h"
#include "updates.h"
#include "user_interface.h"
