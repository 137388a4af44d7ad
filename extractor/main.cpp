// carton-extract: the launcher's archive extractor as a command of its own.
#include "extractor.h"

int main(int argc, char** argv) { return RunExtractor(argc, argv); }
