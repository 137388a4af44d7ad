// carton-pack: appends an application and its private runtime to a carton launcher.
//
// The pack: the command line is read (pack_options: carton-pack's own options and those the
// settings table names) and checked (pack_request), then its steps run in order (pack_command):
// the jars are checked and the main jar's manifest given its version and class path
// (jar_manifest, version_choice), the runtime is made with jlink or taken from a zip and
// written with the dependency jars and the packed JVM options (runtime), and the launcher,
// stripped of any payload it carried, is written with the new payload behind it
// (payload_writer). --inspect reads a packed launcher back (inspection).
#pragma once

// Runs the packer with its command line; gives the process's exit status.
int RunPacker(int argc, char** argv);
