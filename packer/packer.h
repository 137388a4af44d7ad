// carton-pack: appends an application and its private runtime to a launcher.
#pragma once

// Runs the packer with its command line; gives the process's exit status.
int RunPacker(int argc, char** argv);
