#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QString>
#include <QStringList>

namespace plenmark::app {

// What the window was asked on its command line.
struct LaunchOptions {
    // Where the first open dialog starts (--open-folder DIR); empty: the current folder.
    QString openFolder;
    // The LAS file loaded when the window opens; empty: none.
    QString file;
};

// The application object: sets the names the system is known by and runs the main window.
class CTervolanPlenmarkApp : public QApplication {
    Q_OBJECT

public:
    // The application's name, which is also the caption of the "Done." box.
    static constexpr const char* kApplicationName = "Tervolan - Plenmark";
    static constexpr const char* kOrganizationName = "Local AppWizard-Generated Applications";

    // Sets the organisation and application names (no settings are ever read or written under them)
    // and the "C" numeric locale, which Qt replaced with the user's: the exports write numbers with a
    // decimal point whatever the user's locale.
    CTervolanPlenmarkApp(int& argc, char** argv);

    // Runs the main window modally, loading the file named on the command line; the application ends
    // when it closes, so the result is always false.
    bool InitInstance();

    // The main window with Qt's own file dialogs and message boxes, run modally until closed: loads
    // options.file first when it is given.
    static void RunWindow(const LaunchOptions& options);

    // The answer the program gives before any window exists, so that it also works without a display:
    // --help and --version print to out, an unknown option or a second file is refused on err, and
    // without a display (hasDisplay false) err says what to do instead. Returns the exit code when the
    // program should end there. args are the arguments after the program name; Qt's own single-dash
    // options (-platform ...) pass.
    static std::optional<int> AnswerWithoutWindow(const std::vector<std::string>& args, bool hasDisplay,
                                                  std::ostream& out, std::ostream& err);

    // The options of the arguments that Qt left (after the program name): [FILE.las] [--open-folder DIR].
    static LaunchOptions ParseArguments(const QStringList& args);
};

} // namespace plenmark::app
