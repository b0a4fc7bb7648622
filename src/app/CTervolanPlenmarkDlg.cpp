#include "app/CTervolanPlenmarkDlg.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QPainter>
#include <QProgressBar>
#include <QTabBar>
#include <QTabWidget>

#include "app/CAboutDlg.h"
#include "model/ModelOutputs.h"
#include "ui/Artwork.h"
#include "ui/BitmapPainting.h"
#include "ui/CDialogUnits.h"
#include "ui/CDisplayTab.h"
#include "ui/CPictureFrame.h"

namespace plenmark::app {

CTervolanPlenmarkDlg::CTervolanPlenmarkDlg(ui::CUserDialogs& dialogs, const QString& openFolder,
                                           QWidget* parent)
    : QDialog(parent), m_dialogs(dialogs), m_openFolder(openFolder), m_hIcon(ui::DrawApplicationIcon())
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Tervolan "));
    setFont(ui::DialogFont());
    const ui::CDialogUnits units(font());
    setFixedSize(units.ToPixels(739, 402));

    m_tab = new QTabWidget(this);
    m_tab->setObjectName(QStringLiteral("1002"));
    m_tab->setGeometry(units.ToPixels(7, 8, 176, 387));
    m_tab->tabBar()->setFocusPolicy(Qt::NoFocus);

    m_picture = new ui::CPictureFrame(this);
    m_picture->setObjectName(QStringLiteral("1004"));
    m_picture->setGeometry(units.ToPixels(189, 34, 543, 361));

    m_hillShadeCheck = new QCheckBox(QStringLiteral("View in Hill Shade"), this);
    m_hillShadeCheck->setObjectName(QStringLiteral("1010"));
    m_hillShadeCheck->setGeometry(units.ToPixels(189, 17, 71, 10));
    m_hillShadeCheck->setChecked(true);

    // Beside the check box: the stage and fraction of a running command, hidden otherwise.
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setGeometry(units.ToPixels(270, 17, 462, 10));
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(true);
    m_progress->hide();

    connect(m_hillShadeCheck, &QCheckBox::clicked, this, &CTervolanPlenmarkDlg::OnHillShadeClicked);
    connect(m_picture, &ui::CPictureFrame::Painting, this, &CTervolanPlenmarkDlg::OnPaint);
    connect(&m_runner, &ui::CCommandRunner::BusyChanged, this, &CTervolanPlenmarkDlg::OnBusyChanged);
    connect(&m_runner, &ui::CCommandRunner::ProgressChanged, this, &CTervolanPlenmarkDlg::OnProgressChanged);

    OnInitDialog();
}

CTervolanPlenmarkDlg::~CTervolanPlenmarkDlg() { m_runner.CancelAndWait(); }

void CTervolanPlenmarkDlg::OnInitDialog()
{
    // Qt can't add to the window manager's menu: the entry is the window's context menu and F1.
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    auto* about = new QAction(QStringLiteral("&About Tervolan - Plenmark..."), this);
    about->setObjectName(QStringLiteral("about"));
    about->setShortcut(QKeySequence(Qt::Key_F1));
    about->setShortcutContext(Qt::WindowShortcut);
    connect(about, &QAction::triggered, this, &CTervolanPlenmarkDlg::OnAbout);
    addAction(separator);
    addAction(about);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    setWindowIcon(m_hIcon);

    m_bitmap.Create(m_picture->width(), m_picture->height());

    m_displayTab = new ui::CDisplayTab(m_tab);
    m_displayTab->setObjectName(QStringLiteral("105"));
    m_tab->addTab(m_displayTab, QStringLiteral("DTM generation"));
    m_displayTab->SetLinks(&m_model, this);
    m_displayTab->SetOpenFolder(m_openFolder);
    m_displayTab->show();
}

void CTervolanPlenmarkDlg::OnAbout() { OnSysCommand(kIdmAboutBox); }

void CTervolanPlenmarkDlg::OnSysCommand(int id)
{
    if ((id & 0xFFF0) == kIdmAboutBox) {
        CAboutDlg about(this);
        about.exec();
    }
}

void CTervolanPlenmarkDlg::Invalidate()
{
    m_heightRangeStale = true;
    m_picture->update();
}

void CTervolanPlenmarkDlg::RunCommand(ui::CCommandRunner::Job job, ui::CCommandRunner::Done done)
{
    m_runner.Run(std::move(job), std::move(done));
}

void CTervolanPlenmarkDlg::OnPaint(QPainter* painter)
{
    // While a command changes the model on the worker, the picture drawn before it is shown.
    if (m_runner.IsBusy()) {
        if (m_viewDrawn) {
            ui::CopyBitmapToScreen(*painter, m_bitmap);
        }
        return;
    }
    if (!m_model.HasGrid()) {
        m_viewDrawn = false;
        return;
    }
    if (m_hillShadeCheck->isChecked()) {
        if (model::DrawHillShadeView(m_model, m_hillShade, m_bitmap)) {
            ++m_hillShadeBuilds;
        }
    } else {
        if (m_heightRangeStale) {
            m_heightRange = view::FindHeightRange(m_model.m_xyzGrid);
            m_heightRangeStale = false;
        }
        view::DrawColourView(m_model.m_xyzGrid, m_model.m_labels, m_heightRange, m_bitmap);
    }
    m_viewDrawn = true;
    ui::CopyBitmapToScreen(*painter, m_bitmap);
}

void CTervolanPlenmarkDlg::OnHillShadeClicked() { m_picture->update(); }

void CTervolanPlenmarkDlg::OnBusyChanged(bool busy)
{
    m_displayTab->setEnabled(!busy);
    m_hillShadeCheck->setEnabled(!busy);
    m_progress->setValue(0);
    m_progress->setFormat(QStringLiteral("%p%"));
    m_progress->setVisible(busy);
    if (!busy) {
        m_picture->update();
    }
}

void CTervolanPlenmarkDlg::OnProgressChanged(const QString& stage, double fraction)
{
    m_progress->setFormat(stage + QStringLiteral(" %p%"));
    m_progress->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000.0));
}

void CTervolanPlenmarkDlg::done(int result)
{
    m_runner.CancelAndWait();
    QDialog::done(result);
}

} // namespace plenmark::app
