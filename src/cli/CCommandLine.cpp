#include "cli/CCommandLine.h"

#include <algorithm>
#include <csignal>
#include <exception>
#include <iostream>
#include <new>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/InfoCommand.h"
#include "cli/Interruption.h"
#include "cli/MemoryReport.h"
#include "cli/Usage.h"
#include "grid/CCoreException.h"
#include "las/CLasException.h"

namespace plenmark::cli {

namespace {

using Command = int (*)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

struct CommandEntry {
    const char* name;
    Command run;
};

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

constexpr CommandEntry kCommands[] = {
    {"info", &RunInfoCommand}, {"run", &RunPipeline}, {"synth", &RunSynthesis},
    {"eval", &RunEvaluation},  {"split", &RunSplit},  {"plan", &RunPlan},
};

} // namespace

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args.empty()) {
        err << ProgramUsage();
        return 2;
    }
    if (IsHelp(args[0])) {
        out << ProgramUsage();
        return 0;
    }
    if (args[0] == "--version") {
        out << VersionText();
        return 0;
    }
    if (args[0] == "help") {
        // "help help" asks how help works, which the program's usage says.
        if (args.size() == 1 || (args.size() == 2 && args[1] == "help")) {
            out << ProgramUsage();
            return 0;
        }
        if (const std::string help = CommandHelp(args[1]); !help.empty() && args.size() == 2) {
            out << help;
            return 0;
        }
        err << "plenmark-cli: help takes one of the commands info, run, synth, eval, split and plan\n";
        return 2;
    }
    for (const CommandEntry& command : kCommands) {
        if (args[0] != command.name) {
            continue;
        }
        const std::vector<std::string> commandArgs(args.begin() + 1, args.end());
        // Help wins over everything else on the line, so that it can be added to any command that failed.
        if (std::find_if(commandArgs.begin(), commandArgs.end(), IsHelp) != commandArgs.end()) {
            out << CommandHelp(command.name);
            return 0;
        }
        try {
            const int exitCode = command.run(commandArgs, out, err);
            // A signal during a step that reports no progress is honoured once the command is done.
            if (InterruptSignal() != 0) {
                throw grid::CCoreException("Cancelled.", grid::CCoreException::Kind::Cancelled);
            }
            return exitCode;
        } catch (const CArgumentError& error) {
            err << "plenmark-cli: " << error.what() << "\n";
            return 2;
        } catch (const grid::CCoreException& error) {
            if (error.GetKind() != grid::CCoreException::Kind::Cancelled) {
                err << "plenmark-cli: " << error.what() << "\n";
                return 1;
            }
            // No partial output stays: the write in progress removed its temporary file.
            const int signal = InterruptSignal() != 0 ? InterruptSignal() : SIGINT;
            err << "plenmark-cli: stopped by " << (signal == SIGTERM ? "SIGTERM" : "SIGINT")
                << "; no output was left half written.\n";
            return 128 + signal;
        } catch (const std::bad_alloc&) {
            err << "plenmark-cli: " << DescribeOutOfMemory() << "\n";
        } catch (const CInputError& error) {
            err << "plenmark-cli: " << error.what() << "\n";
        } catch (const las::CLasException& error) {
            err << "plenmark-cli: " << error.GetErrorText() << "\n";
        } catch (const std::exception& error) {
            err << "plenmark-cli: " << error.what() << "\n";
        }
        return 1;
    }
    err << "plenmark-cli: unknown command '" << args[0] << "'\n" << ProgramUsage();
    return 2;
}

int RunCommandLine(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunCommandLine(args, std::cout, std::cerr);
}

} // namespace plenmark::cli
