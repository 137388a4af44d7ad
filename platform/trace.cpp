// The trace switch: with CARTON_TRACE set, one line per step on standard error, so that "why
// did it not start" has an answer without a debugger; and the bounds the environment may set.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform.h"

bool TraceEnabled() {
  static const bool enabled = [] {
    const char* value = std::getenv("CARTON_TRACE");
    return value != nullptr && value[0] != '\0' && !(value[0] == '0' && value[1] == '\0');
  }();
  return enabled;
}

void Trace(const char* format, ...) {
  if (!TraceEnabled()) return;
  std::fflush(stdout);
  std::fputs("carton: ", stderr);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

int EnvironmentMilliseconds(const char* name, int byDefault) {
  const char* value = GetEnvironmentValue(name);
  if (value == nullptr || value[0] < '0' || value[0] > '9') return byDefault;
  return static_cast<int>(std::strtol(value, nullptr, 10));
}
