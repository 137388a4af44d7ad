// The application keeps itself up to date: after main has been called a background thread
// fetches the signed feed and, for a newer version of this application, downloads and verifies
// the executable and stages it; the next start puts it in the executable's place and runs it,
// and puts the old one back when the new one cannot reach main.
#pragma once

#include <cstdint>
#include <string>

#include "packed_settings.h"
#include "payload.h"
#include "platform.h"

// The sole argument that checks, downloads and applies an update now.
constexpr const char* kUpdateArgument = "---update";

// What the updater keeps in the install directory: the staged download's record, the time of
// the last check, and a version that failed before main and is not fetched again.
constexpr const char* kStagedRecord = "carton-update";
constexpr const char* kCheckedRecord = "carton-update-checked";
constexpr const char* kRefusedRecord = "carton-update-refused";

// What the update steps know of a start.
struct UpdateScope {
  std::string modulePath;
  PayloadInfo payload;
  PackedSettings settings;
  std::string installDirectory;  // empty when the application has none yet
  std::string dataDirectory;     // where "config" lives
};

// A verified executable waiting for the next start, as its record in the install directory says.
struct StagedUpdate {
  int32_t version = 0;
  std::string file;
  uint64_t size = 0;
  std::string sha256;
};

enum class UpdateOutcome { kNothingNewer, kStaged, kFailed };
struct UpdateResult {
  UpdateOutcome outcome = UpdateOutcome::kFailed;
  int32_t version = 0;  // the feed's version
  std::string why;      // one sentence for a failure
};

// ---- looking and staging (update_check) -------------------------------------------------------

// The application was packed with a feed, "config" has no "Updates=off" and the interval has
// passed; a due look is remembered at once. *why says what made it not due.
bool UpdateCheckDue(const UpdateScope& scope, std::string* why);
// Fetches and verifies the feed and, for a newer version, downloads, verifies and stages it.
UpdateResult FetchAndStageUpdate(const UpdateScope& scope);
bool ReadStagedUpdate(const std::string& installDirectory, StagedUpdate* staged);
// The staged file is still the one verified: its size, SHA-256 and payload (this application,
// the recorded version).
bool StagedFileIntact(const StagedUpdate& staged, const std::string& applicationName);
// Forgets the staged update and removes its file.
void DiscardStagedUpdate(const std::string& installDirectory, const StagedUpdate& staged);
// A version that could not reach main here is not fetched again.
void RefuseVersion(const std::string& installDirectory, int32_t version);
// The names carton gives its files beside the executable: new downloads, old executables
// kept aside for a rollback, and new ones that failed.
std::string SiblingPrefix(const std::string& modulePath, const char* kind);
constexpr const char* kNewSibling = "new";
constexpr const char* kOldSibling = "old";
constexpr const char* kFailedSibling = "failed";

// ---- the swap and the user's control (update_swap) ---------------------------------------------

// At a start, before the installation: a staged update takes the executable's place and runs.
// Gives -1 to go on with this start, else the status of the run it made.
int ApplyStagedUpdate(const UpdateScope& scope, InstanceGuard* guard);
// app ---update: checks, downloads and applies now; status 0 done or nothing newer, 1 failure.
int RunUpdateCommand(const UpdateScope& scope);
// Once main has been called: a new version's start is over (the old file goes), and the
// background look begins.
void UpdateOnceMainRuns(const UpdateScope& scope);
// A start that ends before main: a new version's start puts the old executable back and runs
// it, letting go of its guard and installation lock first. Gives the status of the run.
int EndStartBeforeMain(const UpdateScope& scope, int status, InstanceGuard* guard, InstallationLock* lock);
// The JVM option that tells the application which version waits, when one does.
std::string StagedUpdateOption(const std::string& installDirectory, int32_t currentVersion);
