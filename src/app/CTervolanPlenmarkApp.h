#pragma once

#include <QApplication>

namespace plenmark::app {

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

    // Runs the main window modally; the application ends when it closes, so the result is always false.
    // Command line: --open-folder DIR makes the open dialog start in DIR.
    bool InitInstance();
};

} // namespace plenmark::app
