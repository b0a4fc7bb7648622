/*
 * Asks the user through Qt's static file dialogs and a message box. Both file questions pass their
 * answer through Chosen, which turns the empty path Qt returns for a cancelled dialog into
 * nothing.
 */
#include "ui/CWidgetDialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

namespace plenmark::ui {

namespace {

std::optional<std::string> Chosen(const QString& path)
{
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return QFile::encodeName(path).toStdString();
}

} // namespace

std::optional<std::string> CWidgetDialogs::AskOpenFileName(QWidget* owner, const QString& filter,
                                                           const QString& folder)
{
    return Chosen(QFileDialog::getOpenFileName(owner, QString(), folder, filter));
}

std::optional<std::string> CWidgetDialogs::AskSaveFileName(QWidget* owner, const QString& filter,
                                                           const QString& folder, const QString& proposedName)
{
    // The start path carries folder and name together: folder "out" and name "a.png" give
    // "out/a.png", while an empty folder leaves the bare name.
    const QString start = folder.isEmpty() ? proposedName : QDir(folder).filePath(proposedName);
    return Chosen(QFileDialog::getSaveFileName(owner, QString(), start, filter));
}

void CWidgetDialogs::ShowMessage(QWidget* owner, const QString& text, const QString& caption)
{
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, owner);
    box.exec();
}

} // namespace plenmark::ui
