#pragma once

#include <string>
#include <string_view>

namespace plenmark::cli {

// The texts plenmark-cli helps with: one place, so that --help, the usage errors and the README's
// examples can't drift apart.

// "plenmark <version>" and a newline; the version is the CMake project's.
std::string VersionText();

// A number as a person reads it: at most 15 significant digits, no trailing zeros ("50", "0.05").
std::string NumberText(double value);

// The program's usage: the commands, one line each, and the program's own options.
std::string ProgramUsage();

// The first lines of a command's usage ("Usage: plenmark-cli run INPUT.las ..."), followed by a pointer
// to its --help: what a usage error of the command prints. Empty for an unknown command.
std::string CommandSynopsis(std::string_view command);

// A command's whole help: its usage, what it does, and every option with a one-line explanation and
// its default. Empty for an unknown command.
std::string CommandHelp(std::string_view command);

} // namespace plenmark::cli
