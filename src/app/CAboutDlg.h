#pragma once

#include <QDialog>

namespace plenmark::app {

// The About box: icon, name and version, and an OK button (objectName "1").
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

} // namespace plenmark::app
