#include "cli/CCommandLine.h"

#include <iostream>

namespace plenmark::cli {

namespace {

constexpr const char* kUsage = "Usage: plenmark-cli <command> [options]\n"
                               "Commands:\n"
                               "  info FILE.las    print the header, the VLRs and the points per class\n";

} // namespace

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        (args.empty() ? err : out) << kUsage;
        return args.empty() ? 2 : 0;
    }
    err << "plenmark-cli: unknown command '" << args[0] << "'\n" << kUsage;
    return 2;
}

int RunCommandLine(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunCommandLine(args, std::cout, std::cerr);
}

} // namespace plenmark::cli
