// The application's own class-data archive: the classes of its jars, listed by the JVM in the
// run after an installation completes, made into an archive by a detached copy of the launcher
// at the lowest priority once that run has ended (or, packed so, recorded by the JVM as the run
// ends), and mapped by the runs after it, so that warm starts skip loading and verifying them. Nothing about it may cost a start: an archive that is not there,
// not whole or not this installation's is never given to the JVM, and the JVM's words about
// class data never reach the user.
#pragma once

#include <string>
#include <vector>

struct PackedSettings;

struct ClassDataPlan {
  std::vector<std::string> options;  // for the JVM, before the packed and typed ones
  std::string recording;             // the file the JVM writes as it ends, when this run records
  std::string archiveBase;           // what the archive's name begins with, when this run records
  std::string classList;             // where the list this run records goes when it ends normally
  // how: "off", "use", "list" (this run lists its classes), "wait" (the archive is being made),
  // "record" (the JVM records the archive at the end), "automatic" (the JVM's own)
  std::string form;
  std::string why;                   // for the trace
};

// Decides from the runtime's version (its release file), its base archive and the options given
// whether and how this run uses the archive. A class list without its archive and nobody at work
// on it (a maker that was stopped) starts the maker again.
ClassDataPlan PlanClassData(const PackedSettings& settings, const std::string& installDirectory,
                            const std::string& classPath, const std::string& javaHome,
                            const std::vector<std::string>& givenOptions);

// Once the JVM has ended, or while it exits: a complete recording becomes the archive, under a
// name that holds its size and checksum; a class list takes its name and the maker starts.
void KeepRecordedClassData(const ClassDataPlan& plan);

// Whether a file name is one of the archive's (a refresh removes them with the jar and runtime
// they were made from).
bool IsClassDataFile(const std::string& name);

// The JVM refused what the plan gave it, or a recording failed: class data stays off for the
// installation until the next refresh, and a recording left half way goes.
void TurnOffClassData(const ClassDataPlan& plan, const std::string& installDirectory, const std::string& why);

// ---- the maker: a detached copy of the launcher, started with this mark in its environment ----

constexpr const char* kClassDataMakerVariable = "CARTON_CLASS_DATA_MAKER";

// What the maker has the JVM do: make the archive from the class list into a scratch file of
// its own, which the JVM writes as it ends the process.
struct ClassDataDump {
  std::vector<std::string> options;  // none when there is nothing to make
  std::string scratch;
  std::string archiveBase;
  std::string installDirectory;
  bool refused = false;  // the JVM gave up: the scratch file is no archive
};

// With the installation held as a running copy holds it and its class path and runtime home as
// a start gives them.
ClassDataDump PlanClassDataDump(const PackedSettings& settings, const std::string& installDirectory,
                                const std::string& classPath, const std::string& javaHome,
                                const std::vector<std::string>& packedOptions);

// As the process ends (the JVM ends it once the archive is written): a whole archive takes its
// checked name; anything else goes. Registered to run at exit, and safe to call again.
void KeepClassDataDumpAtExit(ClassDataDump* dump);
void KeepClassDataDump(ClassDataDump* dump);

// The JVM refused to make the archive: class data stays off until the next refresh.
void RefuseClassDataDump(ClassDataDump* dump);
