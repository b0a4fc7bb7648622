#include "cli/CCommandLine.h"

#include <csignal>
#include <exception>
#include <iostream>
#include <new>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/InfoCommand.h"
#include "cli/Interruption.h"
#include "cli/MemoryReport.h"
#include "grid/CCoreException.h"
#include "las/CLasException.h"

namespace plenmark::cli {

namespace {

constexpr const char* kUsage =
    "Usage: plenmark-cli <command> [options]\n"
    "Commands:\n"
    "  info FILE.las    print the header, the VLRs, the points per class and the grid\n"
    "                   [--suggest]\n"
    "  run FILE.las     load, filter and write the outputs chosen:\n"
    "                   [--max-size M] [--k K] [--n N] [--b B]\n"
    "                   [--classified OUT.las] [--dtm-las OUT.las] [--dtm-txt OUT.txt]\n"
    "                   [--preview VIEW.png] [--auto] [--max-memory BYTES] [--quiet] [--timings]\n"
    "                   Ctrl-C or SIGTERM stop it cleanly (exit code 130 or 143)\n"
    "  synth OUT.las    write a synthetic scene with its true classes:\n"
    "                   [--points N] [--seed S] [--format 0-8] [--version 1.0-1.4]\n"
    "  eval RESULT.las --truth TRUTH.las\n"
    "                   compare ground against not ground, point by point\n";

using Command = int (*)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

struct CommandEntry {
    const char* name;
    Command run;
};

constexpr CommandEntry kCommands[] = {
    {"info", &RunInfoCommand},
    {"run", &RunPipeline},
    {"synth", &RunSynthesis},
    {"eval", &RunEvaluation},
};

} // namespace

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        (args.empty() ? err : out) << kUsage;
        return args.empty() ? 2 : 0;
    }
    for (const CommandEntry& command : kCommands) {
        if (args[0] != command.name) {
            continue;
        }
        const std::vector<std::string> commandArgs(args.begin() + 1, args.end());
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
    err << "plenmark-cli: unknown command '" << args[0] << "'\n" << kUsage;
    return 2;
}

int RunCommandLine(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return RunCommandLine(args, std::cout, std::cerr);
}

} // namespace plenmark::cli
