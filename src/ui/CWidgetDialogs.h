#pragma once

#include "ui/CUserDialogs.h"

namespace plenmark::ui {

// The user's dialogs as Qt's file dialogs and message boxes.
class CWidgetDialogs : public CUserDialogs {
public:
    std::optional<std::string> AskOpenFileName(QWidget* owner, const QString& filter,
                                               const QString& folder) override;
    std::optional<std::string> AskSaveFileName(QWidget* owner, const QString& filter, const QString& folder,
                                               const QString& proposedName) override;
    void ShowMessage(QWidget* owner, const QString& text, const QString& caption) override;
};

} // namespace plenmark::ui
