#include "app/CTervolanPlenmarkApp.h"

#include <clocale>

#include <QStringList>

#include "app/CTervolanPlenmarkDlg.h"
#include "ui/CWidgetDialogs.h"

namespace plenmark::app {

CTervolanPlenmarkApp::CTervolanPlenmarkApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setOrganizationName(QString::fromLatin1(kOrganizationName));
    setApplicationName(QString::fromLatin1(kApplicationName));
    std::setlocale(LC_NUMERIC, "C");
}

bool CTervolanPlenmarkApp::InitInstance()
{
    QString openFolder;
    const QStringList args = arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QStringLiteral("--open-folder")) {
            openFolder = args[i + 1];
        }
    }
    ui::CWidgetDialogs dialogs;
    CTervolanPlenmarkDlg dlg(dialogs, openFolder);
    dlg.exec();
    return false;
}

} // namespace plenmark::app
