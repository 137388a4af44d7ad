/*
 * Turns a failed step into what the user sees. An error number becomes a kind, the kind selects a
 * line of advice, and ReportFailure combines message, advice and extra detail for the output
 * stream, the failure record and the message box. Nothing is kept here between calls.
 */
#include "failure.h"

#include <cerrno>
#include <cstdio>

#include "diagnose.h"
#include "platform.h"

// Anything unlisted, even 0, becomes kSystem and never kNone, so a Failure built from this result
// always tests true. The #ifdef guards keep the switch compiling where a platform lacks those
// error numbers.
FailureKind KindOfSystemError(int error) {
  switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
#ifdef EFBIG
    case EFBIG:
#endif
      return FailureKind::kDiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
      return FailureKind::kAccessDenied;
    case EBUSY:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
      return FailureKind::kFileInUse;
    default:
      return FailureKind::kSystem;
  }
}

// The error number is passed in because building the text may itself change errno; callers should
// save it first.
Failure SystemFailure(const std::string& what, int error) {
  return Fail(KindOfSystemError(error), what + ": " + SystemErrorText(error));
}

std::string AdviceFor(FailureKind kind) {
  switch (kind) {
    case FailureKind::kDamagedDownload:
      return "The file is incomplete or damaged: download the application again.";
    case FailureKind::kNoUserFolder:
      return "There is no folder for your own programs' data: sign in as a user with a profile, or set APPDATA to "
             "such a folder.";
    case FailureKind::kAccessDenied:
      return "That place may not be written to: check its permissions, or name another place with a line "
             "InstallDir=<folder> in the file config of the application's data folder.";
    case FailureKind::kDiskFull:
      return "The disk is full: free some space, then start the application again.";
    case FailureKind::kFileInUse:
      return "Close the program that holds the file open (or wait for it to finish), then start the application "
             "again.";
    case FailureKind::kSystem:
      return "Check that your user profile has free space and may be written to, then start the application again.";
    case FailureKind::kRuntimeDamaged:
      return "The application's private Java runtime is damaged, and so is the copy inside the application: "
             "download the application again.";
    case FailureKind::kTypedOption:
      return "Check the JVM options given before ---.";
    case FailureKind::kPackedOption:
      return "The application was packed with an option this Java runtime refuses: ask its publisher for a "
             "corrected copy.";
    case FailureKind::kApplicationDamaged:
      return "The application is damaged: download it again.";
    case FailureKind::kBadSetting:
      return "Correct the file config in the application's data folder, or remove it.";
    // These kinds give an empty string, which ReportFailure takes as no advice line. With no
    // default here, a compiler that checks enum switches can point out a newly added kind.
    case FailureKind::kNone:
    case FailureKind::kBadArgument:
    case FailureKind::kForeignFile:
    case FailureKind::kCancelled:
    case FailureKind::kRunningCopy:
    case FailureKind::kGuardUnavailable:
      break;
  }
  return "";
}

int ReportFailure(const Failure& failure) {
  const std::string advice = AdviceFor(failure.kind);
  FILE* stream = LauncherMessageStream();
  // The message goes through %s, so a percent sign in a path prints as it stands.
  std::fprintf(stream, "%s\n", failure.message.c_str());
  if (!advice.empty()) std::fprintf(stream, "%s\n", advice.c_str());
  std::fflush(stream);
  // Returning here also skips the failure record, not just the box.
  if (failure.kind == FailureKind::kCancelled) return 1;  // the user asked for it: no box
  RecordFailedStart(failure.message + (failure.boxOnly.empty() ? "" : " (" + failure.boxOnly + ")"));
  // Blank lines separate the parts, and empty ones are left out: message, boxOnly, advice, then
  // the diagnose hint.
  std::string box = failure.message;
  if (!failure.boxOnly.empty()) box += "\n\n" + failure.boxOnly;
  if (!advice.empty()) box += "\n\n" + advice;
  box += std::string("\n\nTo tell the publisher what happened, start the program with the one argument ") +
         kDiagnoseArgument + " and send the report it writes.";
  ShowErrorIfUnseen(box);
  return 1;
}
