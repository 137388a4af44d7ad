// The application's own class-data archive: the classes of its jars, recorded by the JVM in the
// run after an installation completes and mapped by the runs after it, so that warm starts skip
// loading and verifying them. Nothing about it may cost a start: an archive that is not there,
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
  std::string form;                  // how: "off", "use", "record", "automatic" (the JVM's own)
  std::string why;                   // for the trace
};

// Decides from the runtime's version (its release file), its base archive and the options given
// whether and how this run uses the archive.
ClassDataPlan PlanClassData(const PackedSettings& settings, const std::string& installDirectory,
                            const std::string& classPath, const std::string& javaHome,
                            const std::vector<std::string>& givenOptions);

// Once the JVM has ended, or while it exits: a complete recording becomes the archive, under a
// name that holds its size and checksum.
void KeepRecordedClassData(const ClassDataPlan& plan);

// Whether a file name is one of the archive's (a refresh removes them with the jar and runtime
// they were made from).
bool IsClassDataFile(const std::string& name);

// The JVM refused what the plan gave it, or a recording failed: class data stays off for the
// installation until the next refresh, and a recording left half way goes.
void TurnOffClassData(const ClassDataPlan& plan, const std::string& installDirectory, const std::string& why);
