/*
 * Builds the About box as a fixed-size dialog whose children are placed by hand in dialog units,
 * without a layout.
 */
#include "app/CAboutDlg.h"

#include <QLabel>
#include <QPushButton>

#include "ui/Artwork.h"
#include "ui/CDialogUnits.h"

namespace plenmark::app {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Tervolan - Plenmark"));
    setFont(ui::DialogFont());
    // The units are taken from the dialog's font, so setFont has to come first; otherwise the
    // positions would not fit the text.
    const ui::CDialogUnits units(font());
    setFixedSize(units.ToPixels(170, 62));

    // An icon control takes the size of its icon.
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("128"));
    icon->setPixmap(ui::DrawApplicationIcon().pixmap(32, 32));
    icon->setGeometry(units.ToPixelsX(14), units.ToPixelsY(14), 32, 32);

    auto* version = new QLabel(QStringLiteral("Tervolan - Plenmark, Version 1.0"), this);
    version->setGeometry(units.ToPixels(42, 14, 114, 8));
    auto* purpose = new QLabel(QStringLiteral("DTM from LAS point clouds"), this);
    purpose->setGeometry(units.ToPixels(42, 26, 114, 8));

    // The dialog is the parent of each control and deletes it, so no pointer is kept.
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setGeometry(units.ToPixels(113, 41, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace plenmark::app
