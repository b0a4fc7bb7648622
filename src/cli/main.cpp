#include "cli/CCommandLine.h"

int main(int argc, char** argv) { return plenmark::cli::RunCommandLine(argc, argv); }
