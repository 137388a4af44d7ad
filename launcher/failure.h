// What went wrong before the application ran, as a value: a kind and a sentence. Steps give
// it back where it happens; the driver alone turns it into what the user sees (the message on
// standard output, a message box with advice when nobody sees that output) and a status.
#pragma once

#include <string>

enum class FailureKind {
  kNone,
  kDamagedDownload,     // the executable or an archive in it is incomplete or damaged
  kNoUserFolder,        // the system names no per-user folder to install into
  kAccessDenied,        // a place that may not be written to
  kDiskFull,            // no space left
  kRunningCopy,         // another copy of the application holds what is needed
  kFileInUse,           // a file of the installation is held open by some program
  kSystem,              // any other failure of the system while installing
  kRuntimeDamaged,      // the installed runtime does not load
  kTypedOption,         // the Java runtime refused an option given before ---
  kPackedOption,        // the Java runtime refused an option the application was packed with
  kApplicationDamaged,  // the application's main class or method is missing
  kGuardUnavailable,    // the single-instance guard cannot be made
  kBadSetting,          // a setting file the user wrote cannot be used
  kCancelled,           // the user stopped the installation: nothing more to show
  kBadArgument,         // the program was started with arguments it cannot take
  kForeignFile,         // a file carton did not write is where the installation goes
};

struct Failure {
  FailureKind kind = FailureKind::kNone;
  std::string message;  // one sentence, as printed
  std::string boxOnly;  // shown in the message box only: what standard output got already
  explicit operator bool() const { return kind != FailureKind::kNone; }
};

inline Failure Fail(FailureKind kind, std::string message) { return Failure{kind, std::move(message), ""}; }

// The kind of a failed file operation by the system's error number (errno, which the platform
// layer sets on every system as the runtime library does): a full disk, a place that may not be
// written, a file in use, or something else.
FailureKind KindOfSystemError(int error);

// A failed file operation: the sentence and, after a colon, the system's text for the error.
Failure SystemFailure(const std::string& what, int error);

// What to do about a failure of that kind, for the message box; empty when the message says it.
std::string AdviceFor(FailureKind kind);

// Prints the message on standard output, shows it with its advice when that output reaches
// nobody, and gives the process's status (1).
int ReportFailure(const Failure& failure);
