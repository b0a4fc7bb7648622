#pragma once

#include <optional>
#include <string>

#include <QString>

class QWidget;

namespace plenmark::ui {

// The modal dialogs the page asks the user with: file-open and file-save dialogs and message boxes with
// an OK button. The window uses CWidgetDialogs; tests answer through their own implementation.
class CUserDialogs {
public:
    virtual ~CUserDialogs() = default;

    // The chosen file's path in the file system's encoding, or nothing when the user cancels. filter is
    // one "Description (*.ext)" entry; folder is where the dialog starts (empty: the current folder).
    virtual std::optional<std::string> AskOpenFileName(QWidget* owner, const QString& filter,
                                                       const QString& folder) = 0;
    // As above, proposing proposedName in folder and asking before an existing file is replaced. No
    // extension is added to the chosen name.
    virtual std::optional<std::string> AskSaveFileName(QWidget* owner, const QString& filter,
                                                       const QString& folder,
                                                       const QString& proposedName) = 0;
    // A message box with text, caption and an OK button; returns when the user closed it.
    virtual void ShowMessage(QWidget* owner, const QString& text, const QString& caption) = 0;
};

} // namespace plenmark::ui
