/*
 * Handles the command line in two passes and runs the main window. AnswerWithoutWindow settles
 * what needs no window and reports errors as an exit code; ParseArguments then picks out the file
 * and folder for RunWindow, leniently and without messages. Both passes have to agree on which
 * arguments are values, so a new option needs a change in each.
 */
#include "app/CTervolanPlenmarkApp.h"

#include <clocale>
#include <ostream>

#include "app/CTervolanPlenmarkDlg.h"
#include "ui/CWidgetDialogs.h"

namespace plenmark::app {

namespace {

constexpr const char* kUsage =
    "Usage: plenmark [FILE.las] [--open-folder DIR]\n"
    "Opens the window of Tervolan - Plenmark (it needs a display) and loads FILE.las when given; a file\n"
    "dropped on the window is loaded too.\n"
    "\n"
    "Options:\n"
    "  FILE.las            the point cloud to load at once (LAS 1.0 to 1.4 or LAZ)\n"
    "  --open-folder DIR   the folder where the Load LAS dialog starts\n"
    "  --help              print this text\n"
    "  --version           print the version\n"
    "\n"
    "The same work without a window: plenmark-cli (see plenmark-cli --help).\n";

// A bare "--" counts as an option too, while "-h" and "-style" do not.
bool IsOption(const std::string& arg) { return arg.size() >= 2 && arg.compare(0, 2, "--") == 0; }

} // namespace

CTervolanPlenmarkApp::CTervolanPlenmarkApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setOrganizationName(QString::fromLatin1(kOrganizationName));
    setApplicationName(QString::fromLatin1(kApplicationName));
    // Has to follow the QApplication constructor, which on Unix sets the locale from the
    // environment. With a decimal comma left in force, C functions such as strtod would stop
    // reading "0.5" at the point.
    std::setlocale(LC_NUMERIC, "C");
}

// Returns the exit code (0 answered, 1 no display, 2 wrong usage), or nullopt when the window
// should open. The program name must not be in args, as it would count as a file. Arguments are
// taken in order, so "--help --bogus" prints the help but "--bogus --help" is an error.
std::optional<int> CTervolanPlenmarkApp::AnswerWithoutWindow(const std::vector<std::string>& args,
                                                             bool hasDisplay, std::ostream& out,
                                                             std::ostream& err)
{
    int files = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            out << kUsage;
            return 0;
        }
        if (arg == "--version") {
            out << "plenmark " << PLENMARK_VERSION << "\n";
            return 0;
        }
        if (arg == "--open-folder") {
            if (i + 1 >= args.size()) {
                err << "plenmark: the option --open-folder needs a folder.\n" << kUsage;
                return 2;
            }
            // Steps over the folder so that it isn't counted as a file.
            ++i;
        } else if (IsOption(arg)) {
            err << "plenmark: unknown option " << arg << ".\n" << kUsage;
            return 2;
        } else if (arg.empty() || arg[0] != '-') {
            ++files;
        } else {
            // Qt's own options take a value: -platform offscreen, -style fusion, ...
            ++i;
        }
    }
    if (files > 1) {
        err << "plenmark: the window loads one file at a time.\n" << kUsage;
        return 2;
    }
    // Tested after the arguments, so that help, version and usage errors work without a display.
    if (!hasDisplay) {
        err << "plenmark: the window needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set: start "
               "it "
               "in a desktop session (or under xvfb-run), or use plenmark-cli, which needs none.\n";
        return 1;
    }
    return std::nullopt;
}

LaunchOptions CTervolanPlenmarkApp::ParseArguments(const QStringList& args)
{
    LaunchOptions options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // The index moves past the folder here, or the next round would take it for the file. Of
        // several plain arguments the first one wins.
        if (args[i] == QStringLiteral("--open-folder") && i + 1 < args.size()) {
            options.openFolder = args[++i];
        } else if (!args[i].startsWith(QLatin1Char('-')) && options.file.isEmpty()) {
            options.file = args[i];
        }
    }
    return options;
}

bool CTervolanPlenmarkApp::InitInstance()
{
    RunWindow(ParseArguments(arguments().mid(1)));
    // The window is already closed here, because RunWindow returns only after the dialog's own
    // event loop has ended.
    return false;
}

void CTervolanPlenmarkApp::RunWindow(const LaunchOptions& options)
{
    // Declared before the dialog that is given it, and so destroyed after it.
    ui::CWidgetDialogs dialogs;
    CTervolanPlenmarkDlg dlg(dialogs, options.openFolder);
    dlg.show();
    // Called after show, so the window is up before loading starts; without a file argument the
    // name passed is empty.
    dlg.OpenFile(options.file);
    dlg.exec();
}

} // namespace plenmark::app
