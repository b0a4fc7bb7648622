#include "app/CTervolanPlenmarkDlg.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>

#include "app/CAboutDlg.h"
#include "app/CTervolanPlenmarkApp.h"
#include "export/OutputNames.h"
#include "export/gdal/GdalCrs.h"
#include "grid/CCoreException.h"
#include "grid/ParallelFor.h"
#include "las/LasCrs.h"
#include "model/CloudFacts.h"
#include "model/CoreOperations.h"
#include "model/ModelOutputs.h"
#include "model/ModelSection.h"
#include "ui/Artwork.h"
#include "ui/BitmapPainting.h"
#include "ui/CDialogUnits.h"
#include "ui/CDisplayTab.h"
#include "ui/CPictureFrame.h"
#include "ui/CProfilePanel.h"
#include "ui/CUserDialogs.h"
#include "ui/CViewLegend.h"

namespace plenmark::app {

namespace {

// The window's template size and the places of its controls, in dialog units.
constexpr int kTemplateWidth = 739;
constexpr int kTemplateHeight = 402;
constexpr int kMargin = 7;
constexpr int kPictureLeft = 189;
constexpr int kInfoTop = 29;
constexpr int kInfoHeight = 9;
constexpr int kPictureTop = 40;
constexpr int kStatusHeight = 10;
// Between the picture and the legend, in pixels.
constexpr int kLegendGap = 4;
// The smallest picture the window can be shrunk to, in pixels.
constexpr int kMinimumPicture = 160;
// The profile panel's height when the window has room for it, in pixels.
constexpr int kMinimumProfile = 190;
// One notch of the wheel zooms by this factor.
constexpr double kZoomPerNotch = 1.25;

// The first local file among the dropped URLs, or nothing.
QString DroppedFile(const QMimeData* mime)
{
    if (mime == nullptr || !mime->hasUrls()) {
        return {};
    }
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile()) {
            return url.toLocalFile();
        }
    }
    return {};
}

QString ClassName(int label, bool classified)
{
    switch (label) {
    case 2:
        return QStringLiteral("2 ground");
    case 1:
        return classified ? QStringLiteral("1 non-ground") : QStringLiteral("1 pit raised at load");
    case 0:
        return QStringLiteral("0 not classified yet");
    default:
        return QString::number(label);
    }
}

// "Plenmark – tile.laz" with a file loaded; the application's name without one.
QString TitleFor(const std::string& path)
{
    if (path.empty()) {
        return QString::fromLatin1(CTervolanPlenmarkApp::kApplicationName);
    }
    return QStringLiteral("Plenmark \u2013 ") + QFileInfo(QFile::decodeName(path.c_str())).fileName();
}

const QString kHintWithoutFile = QStringLiteral("Load a LAS file with Load LAS, or drop one on the window.");
const QString kWorking = QStringLiteral("Working; Cancel stops it.");
const QString kHintWithFile =
    QStringLiteral("Point at a cell to read it; wheel: zoom, drag: pan, double click: whole tile.");

} // namespace

CTervolanPlenmarkDlg::CTervolanPlenmarkDlg(ui::CUserDialogs& dialogs, const QString& openFolder,
                                           QWidget* parent)
    : QDialog(parent), m_dialogs(dialogs), m_openFolder(openFolder), m_hIcon(ui::DrawApplicationIcon())
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setWindowTitle(TitleFor({}));
    setFont(ui::DialogFont());
    const ui::CDialogUnits units(font());
    setAcceptDrops(true);

    m_tab = new QTabWidget(this);
    m_tab->setObjectName(QStringLiteral("1002"));
    m_tab->tabBar()->setFocusPolicy(Qt::NoFocus);

    m_picture = new ui::CPictureFrame(this);
    m_picture->setObjectName(QStringLiteral("1004"));

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_status->setTextFormat(Qt::PlainText);

    m_info = new QLabel(this);
    m_info->setObjectName(QStringLiteral("info"));
    m_info->setTextFormat(Qt::PlainText);
    m_shown = new QLabel(this);
    m_shown->setObjectName(QStringLiteral("shown"));
    m_shown->setTextFormat(Qt::PlainText);
    m_legend = new ui::CViewLegend(this);
    m_legend->setObjectName(QStringLiteral("legend"));
    m_profile = new ui::CProfilePanel(this);
    m_profile->setObjectName(QStringLiteral("profile"));
    m_profile->hide();

    m_hillShadeCheck = new QCheckBox(QStringLiteral("View in Hill Shade"), this);
    m_hillShadeCheck->setObjectName(QStringLiteral("1010"));
    m_hillShadeCheck->setGeometry(units.ToPixels(189, 17, 71, 10));
    m_hillShadeCheck->setChecked(true);

    m_fillCheck = new QCheckBox(QStringLiteral("Fill the frame"), this);
    m_fillCheck->setObjectName(QStringLiteral("fill"));
    m_fillCheck->setGeometry(units.ToPixels(264, 17, 60, 10));

    // Beside the check box: the stage and fraction of a running command, hidden otherwise.
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(true);
    m_progress->hide();
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setAutoDefault(false);
    m_cancel->hide();

    connect(m_hillShadeCheck, &QCheckBox::clicked, this, &CTervolanPlenmarkDlg::OnHillShadeClicked);
    connect(m_fillCheck, &QCheckBox::clicked, this, &CTervolanPlenmarkDlg::OnFillClicked);
    connect(m_picture, &ui::CPictureFrame::Painting, this, &CTervolanPlenmarkDlg::OnPaint);
    connect(&m_runner, &ui::CCommandRunner::BusyChanged, this, &CTervolanPlenmarkDlg::OnBusyChanged);
    connect(&m_runner, &ui::CCommandRunner::ProgressChanged, this, &CTervolanPlenmarkDlg::OnProgressChanged);
    connect(m_cancel, &QPushButton::clicked, this, &CTervolanPlenmarkDlg::OnCancelClicked);
    connect(m_picture, &ui::CPictureFrame::PointerMoved, this, &CTervolanPlenmarkDlg::OnPointerMoved);
    connect(m_picture, &ui::CPictureFrame::PointerLeft, this, &CTervolanPlenmarkDlg::OnPointerLeft);
    connect(m_picture, &ui::CPictureFrame::WheelTurned, this, &CTervolanPlenmarkDlg::OnWheelTurned);
    connect(m_picture, &ui::CPictureFrame::Dragged, this, &CTervolanPlenmarkDlg::OnDragged);
    connect(m_picture, &ui::CPictureFrame::DoubleClicked, this, &CTervolanPlenmarkDlg::OnDoubleClicked);
    connect(m_picture, &ui::CPictureFrame::SectionDragged, this, &CTervolanPlenmarkDlg::OnSectionDragged);
    connect(m_profile, &ui::CProfilePanel::WidthChanged, this, &CTervolanPlenmarkDlg::RefreshSection);
    connect(m_profile, &ui::CProfilePanel::SaveRequested, this, &CTervolanPlenmarkDlg::OnSaveProfile);
    connect(m_profile, &ui::CProfilePanel::CloseRequested, this, &CTervolanPlenmarkDlg::OnCloseProfile);

    OnInitDialog();
}

QSize CTervolanPlenmarkDlg::StartSize(const QSize& wanted, const QSize& minimum, const QSize& available)
{
    const QSize share(static_cast<int>(available.width() * kScreenShare),
                      static_cast<int>(available.height() * kScreenShare));
    return wanted.expandedTo(share).boundedTo(available - kFrameAllowance).expandedTo(minimum);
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

    m_displayTab = new ui::CDisplayTab(m_tab);
    m_displayTab->setObjectName(QStringLiteral("105"));
    m_tab->addTab(m_displayTab, QStringLiteral("DTM generation"));
    m_displayTab->SetLinks(&m_model, this);
    m_displayTab->SetOpenFolder(m_openFolder);
    m_displayTab->show();

    // The page's minimum decides the window's; the picture takes what is left.
    const ui::CDialogUnits units(font());
    const int statusHeight = units.ToPixelsY(kStatusHeight);
    const QSize minimum(
        units.ToPixelsX(kPictureLeft + kMargin) + kMinimumPicture + kLegendGap + ui::CViewLegend::kWidth,
        std::max(units.ToPixelsY(8 + kMargin) + m_tab->minimumSizeHint().height(),
                 units.ToPixelsY(kPictureTop + kMargin) + kMinimumPicture + 2 * statusHeight));
    setMinimumSize(minimum);
    const QScreen* shownOn = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    const QRect available = shownOn != nullptr ? shownOn->availableGeometry() : QRect(0, 0, 1280, 720);
    resize(StartSize(units.ToPixels(kTemplateWidth, kTemplateHeight), minimum, available.size()));
    // Centred on the screen with the frame the window manager adds (a top-level window's position is
    // its frame's).
    const QSize frame = size() + kFrameAllowance;
    move(available.left() + std::max(0, (available.width() - frame.width()) / 2),
         available.top() + std::max(0, (available.height() - frame.height()) / 2));
    LayoutControls();
    m_status->setText(kHintWithoutFile);
}

void CTervolanPlenmarkDlg::LayoutControls()
{
    const ui::CDialogUnits units(font());
    const int margin = units.ToPixelsX(kMargin);
    const int bottomMargin = units.ToPixelsY(kMargin);
    const int tabTop = units.ToPixelsY(8);
    m_tab->setGeometry(margin, tabTop, units.ToPixelsX(176), height() - tabTop - bottomMargin);

    const int left = units.ToPixelsX(kPictureLeft);
    const int top = units.ToPixelsY(kPictureTop);
    const int statusHeight = units.ToPixelsY(kStatusHeight);
    const int fullWidth = std::max(1, this->width() - left - margin);
    const int width = std::max(1, fullWidth - ui::CViewLegend::kWidth - kLegendGap);
    const int room = std::max(1, height() - top - bottomMargin - 2 * statusHeight);
    // The profile takes a part of the view's room while a section is shown.
    const int profileHeight =
        m_sectionShown ? std::clamp(room * 2 / 5, std::min(kMinimumProfile, room / 2), room / 2) : 0;
    const int pictureHeight = std::max(1, room - profileHeight);
    m_info->setGeometry(left, units.ToPixelsY(kInfoTop), fullWidth, units.ToPixelsY(kInfoHeight));
    m_picture->setGeometry(left, top, width, pictureHeight);
    m_legend->setGeometry(left + width + kLegendGap, top, ui::CViewLegend::kWidth, pictureHeight);
    m_status->setGeometry(left, top + pictureHeight, fullWidth, statusHeight);
    m_profile->setGeometry(left, top + pictureHeight + statusHeight, fullWidth, std::max(1, profileHeight));
    m_profile->setVisible(m_sectionShown);
    m_shown->setGeometry(left, top + pictureHeight + statusHeight + profileHeight, fullWidth, statusHeight);

    const int progressLeft = units.ToPixelsX(328);
    const int cancelWidth = units.ToPixelsX(40);
    const int rowTop = units.ToPixelsY(15);
    const int rowHeight = units.ToPixelsY(14);
    m_cancel->setGeometry(this->width() - margin - cancelWidth, rowTop, cancelWidth, rowHeight);
    m_progress->setGeometry(progressLeft, units.ToPixelsY(17),
                            std::max(1, this->width() - progressLeft - 2 * margin - cancelWidth),
                            units.ToPixelsY(10));

    UpdateArea();
}

void CTervolanPlenmarkDlg::UpdateArea()
{
    const int width = m_picture->width();
    const int height = m_picture->height();
    if (m_fillCheck->isChecked()) {
        m_area = {0, 0, width, height};
    } else {
        if (m_extentRows > 0 && m_extentCols > 0) {
            m_extent = view::FitToPicture(m_extent, m_extentRows, m_extentCols, width, height);
        }
        m_area = m_extentRows > 0 ? view::SquareCellArea(m_extent, width, height)
                                  : view::PictureArea{0, 0, width, height};
    }
    if (m_bitmap.GetWidth() != m_area.width || m_bitmap.GetHeight() != m_area.height) {
        m_bitmap.Create(m_area.width, m_area.height);
        // A command may be changing the model: the new bitmap is drawn once it is done.
        m_viewDrawn = false;
        m_picture->update();
    }
}

bool CTervolanPlenmarkDlg::AreaPixel(QPoint pos, int& px, int& py) const
{
    px = pos.x() - m_area.left;
    py = m_picture->height() - 1 - pos.y() - m_area.bottom;
    return px >= 0 && py >= 0 && px < m_area.width && py < m_area.height;
}

void CTervolanPlenmarkDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LayoutControls();
}

bool CTervolanPlenmarkDlg::OpenFile(const QString& path)
{
    if ((m_runner.IsBusy() && !m_commandKeepsModel) || path.isEmpty()) {
        return false;
    }
    m_displayTab->LoadFile(QFile::encodeName(path).toStdString());
    return true;
}

void CTervolanPlenmarkDlg::dragEnterEvent(QDragEnterEvent* event)
{
    if ((!m_runner.IsBusy() || m_commandKeepsModel) && !DroppedFile(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
    }
}

void CTervolanPlenmarkDlg::dropEvent(QDropEvent* event)
{
    const QString file = DroppedFile(event->mimeData());
    if (!file.isEmpty() && OpenFile(file)) {
        event->acceptProposedAction();
    }
}

bool CTervolanPlenmarkDlg::CanReadModel() const { return !m_runner.IsBusy() && m_model.HasGrid(); }

void CTervolanPlenmarkDlg::FollowGrid()
{
    const grid::GridGeometry geometry = m_model.Geometry();
    const int rows = geometry.rows;
    const int cols = geometry.cols;
    if (rows != m_extentRows || cols != m_extentCols) {
        m_extent = view::WholeTile(rows, cols);
        m_extentRows = rows;
        m_extentCols = cols;
        UpdateArea();
    }
}

void CTervolanPlenmarkDlg::ShowStatus(QPoint pos)
{
    if (!CanReadModel()) {
        if (!m_runner.IsBusy()) {
            m_status->setText(kHintWithoutFile);
        }
        return;
    }
    FollowGrid();
    int px = 0;
    int py = 0;
    if (!AreaPixel(pos, px, py)) {
        m_status->setText(kHintWithFile);
        return;
    }
    const view::ViewCell cell =
        view::CellAtPixel(m_extent, m_extentRows, m_extentCols, m_area.width, m_area.height, px, py);
    const model::CellFacts facts = model::DescribeCell(m_model, cell.ix, cell.iy);
    m_status->setText(QString::asprintf(
        "X %.2f   Y %.2f   height %.2f   class %s   (cell %d, %d)", facts.centreX, facts.centreY,
        facts.height, ClassName(facts.label, facts.classified).toUtf8().constData(), cell.ix, cell.iy));
}

void CTervolanPlenmarkDlg::OnPointerMoved(QPoint pos)
{
    m_pointer = pos;
    m_pointerInside = true;
    ShowStatus(pos);
}

void CTervolanPlenmarkDlg::OnPointerLeft()
{
    m_pointerInside = false;
    ShowStatus(QPoint(-1, -1));
}

void CTervolanPlenmarkDlg::OnWheelTurned(QPoint pos, double steps)
{
    if (!CanReadModel()) {
        return;
    }
    FollowGrid();
    // The pointer's pixel centre in the drawing area, its row counted from the bottom.
    const double px = pos.x() - m_area.left + 0.5;
    const double py = m_picture->height() - pos.y() - 0.5 - m_area.bottom;
    m_extent = view::ZoomAround(m_extent, m_extentRows, m_extentCols, m_area.width, m_area.height, px, py,
                                std::pow(kZoomPerNotch, steps));
    UpdateArea();
    m_picture->update();
    ShowStatus(pos);
}

void CTervolanPlenmarkDlg::OnDragged(QPoint delta)
{
    if (!CanReadModel()) {
        return;
    }
    FollowGrid();
    // Screen y grows downwards, the grid's Y upwards.
    m_extent =
        view::Pan(m_extent, m_extentRows, m_extentCols, m_area.width, m_area.height, delta.x(), -delta.y());
    UpdateArea();
    m_picture->update();
}

void CTervolanPlenmarkDlg::OnDoubleClicked()
{
    if (!CanReadModel()) {
        return;
    }
    FollowGrid();
    m_extent = view::WholeTile(m_extentRows, m_extentCols);
    UpdateArea();
    m_picture->update();
    ShowStatus(m_pointer);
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
    ShowModelFacts();
    RefreshSection();
    m_picture->update();
}

QPointF CTervolanPlenmarkDlg::PictureToMap(QPoint pos) const
{
    const grid::GridGeometry geometry = m_model.Geometry();
    const double px = std::clamp(pos.x() - m_area.left, 0, std::max(0, m_area.width - 1)) + 0.5;
    const double py =
        std::clamp(m_picture->height() - 1 - pos.y() - m_area.bottom, 0, std::max(0, m_area.height - 1)) +
        0.5;
    const double cellX = m_extent.x0 + px * m_extent.width / std::max(1, m_area.width);
    const double cellY = m_extent.y0 + py * m_extent.height / std::max(1, m_area.height);
    return {geometry.minX + cellX * geometry.cellSize, geometry.minY + cellY * geometry.cellSize};
}

QPointF CTervolanPlenmarkDlg::MapToPicture(double x, double y) const
{
    const grid::GridGeometry geometry = m_model.Geometry();
    const double cellX = (x - geometry.minX) / geometry.cellSize;
    const double cellY = (y - geometry.minY) / geometry.cellSize;
    const double px = (cellX - m_extent.x0) * m_area.width / m_extent.width;
    const double py = (cellY - m_extent.y0) * m_area.height / m_extent.height;
    return {m_area.left + px, m_picture->height() - m_area.bottom - py};
}

void CTervolanPlenmarkDlg::OnSectionDragged(QPoint from, QPoint to, bool finished)
{
    if (!CanReadModel()) {
        return;
    }
    FollowGrid();
    const QPointF start = PictureToMap(from);
    const QPointF end = PictureToMap(to);
    m_sectionLine = {start.x(), start.y(), end.x(), end.y()};
    m_sectionDrawing = !finished;
    if (finished) {
        const bool wasShown = m_sectionShown;
        m_sectionShown = m_sectionLine.Length() > 0.0;
        if (wasShown != m_sectionShown) {
            LayoutControls();
        }
        RefreshSection();
    }
    m_picture->update();
}

void CTervolanPlenmarkDlg::RefreshSection()
{
    if (!m_sectionShown || !CanReadModel()) {
        return;
    }
    // The classes of the cells and b decide the points' classes, as Classify in LAS File would give them.
    // The DTM of the classes is built again only when a command ran or the classes changed, its
    // tolerance only when b changed too: a new width or line costs the selection alone.
    SectionGroundCache& cache = m_sectionGround;
    if (!model::DescribeCloud(m_model).classified) {
        cache = {};
    }
    if (SectionIndexStale() || SectionDtmStale()) {
        // Both take long on a large cloud: made off this thread, the section of before shown meanwhile.
        m_profile->ShowUpdating();
        ScheduleSectionGround();
        return;
    }
    const double b = m_displayTab->GetB();
    if (!cache.dtm.empty() && (cache.ground.dtm.empty() || cache.b != b)) {
        cache.ground = view::SectionGroundOf(cache.dtm, b);
        cache.b = b;
        ++cache.groundMade;
        cache.refined = {};
        cache.refinedReady = false;
    }
    // Until the refined classes are made, the section shows those of the cells' DTM.
    const bool refined = m_displayTab->IsRefineChecked() && !cache.dtm.empty();
    if (refined && !cache.refinedReady) {
        ScheduleSectionRefinement();
    }
    const double halfWidth = m_profile->GetWidth() / 2.0;
    const model::CrossSection section =
        refined && cache.refinedReady
            ? model::TakeCrossSection(m_model, m_pointIndex, cache.ground, m_sectionLine, halfWidth,
                                      cache.refined)
            : model::TakeCrossSection(m_model, m_pointIndex, cache.ground, m_sectionLine, halfWidth);
    ReadCloudCrs();
    m_profile->SetSection(section, m_lengthUnit, m_heightUnit);
}

bool CTervolanPlenmarkDlg::SectionIndexStale() const
{
    return m_indexOf != m_displayTab->GetLoadCount() || m_pointIndex.empty();
}

bool CTervolanPlenmarkDlg::SectionDtmStale() const
{
    const SectionGroundCache& cache = m_sectionGround;
    return model::DescribeCloud(m_model).classified &&
           (cache.commands != m_commandsDone || cache.labels != m_model.m_labels);
}

void CTervolanPlenmarkDlg::ScheduleSectionGround()
{
    if (m_groundScheduled) {
        return;
    }
    m_groundScheduled = true;
    QMetaObject::invokeMethod(this, &CTervolanPlenmarkDlg::StartSectionGround, Qt::QueuedConnection);
}

void CTervolanPlenmarkDlg::StartSectionGround()
{
    m_groundScheduled = false;
    // A command or a dialog of one came first: its end refreshes the section, which asks again.
    if (!m_sectionShown || !CanReadModel() || QApplication::activeModalWidget() != nullptr) {
        return;
    }
    const bool needIndex = SectionIndexStale();
    const bool needDtm = SectionDtmStale();
    if (!needIndex && !needDtm) {
        RefreshSection();
        return;
    }
    const int loadCount = m_displayTab->GetLoadCount();
    const int commands = m_commandsDone;
    // The classes the DTM is of: nothing changes them while the command runs.
    auto labels = std::make_shared<grid::IntGrid>(needDtm ? m_model.m_labels : grid::IntGrid());
    auto index = std::make_shared<view::CPointCellIndex>();
    auto dtm = std::make_shared<grid::DoubleGrid>();
    model::CLidarModel& model = m_model;
    RunSectionCommand(
        [&model, needIndex, needDtm, index, dtm](const grid::Progress& progress) {
            if (needIndex) {
                progress("Indexing the points", 0.0);
                *index = view::CPointCellIndex(model, model.Geometry());
            }
            if (needDtm) {
                progress("Section DTM", 0.0);
                // Its heights come back to the model's grid also when cancelled.
                *dtm = model::DtmOfCurrentClasses(model, {grid::HardwareThreads(), progress});
            }
        },
        [this, needIndex, needDtm, loadCount, commands, labels, index, dtm](std::exception_ptr error) {
            if (error) {
                // Cancelled: the section of before stays, marked as not updated, until the next change.
                m_profile->ShowNotUpdated();
                ShowSectionError(error);
                return;
            }
            ++m_sectionGroundBuilds;
            if (!m_sectionShown) {
                return;
            }
            // Any other command would have stopped this one first, so the model is still the one asked.
            if (needIndex) {
                m_pointIndex = std::move(*index);
                m_indexOf = loadCount;
            }
            if (needDtm) {
                SectionGroundCache& cache = m_sectionGround;
                cache.dtm = std::move(*dtm);
                cache.labels = std::move(*labels);
                cache.commands = commands;
                cache.ground = {};
            }
            RefreshSection();
            m_picture->update();
        });
}

void CTervolanPlenmarkDlg::ShowSectionError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const grid::CCoreException& e) {
        if (e.GetKind() != grid::CCoreException::Kind::Cancelled) {
            m_dialogs.ShowMessage(this, QString::fromUtf8(e.what()), QStringLiteral("Error"));
        }
    } catch (const std::exception& e) {
        m_dialogs.ShowMessage(this, QString::fromUtf8(e.what()), QStringLiteral("Error"));
    }
}

void CTervolanPlenmarkDlg::ScheduleSectionRefinement()
{
    if (m_refinementScheduled) {
        return;
    }
    m_refinementScheduled = true;
    QMetaObject::invokeMethod(this, &CTervolanPlenmarkDlg::StartSectionRefinement, Qt::QueuedConnection);
}

void CTervolanPlenmarkDlg::StartSectionRefinement()
{
    m_refinementScheduled = false;
    SectionGroundCache& cache = m_sectionGround;
    // A command or a dialog of one came first: its end refreshes the section, which asks again.
    if (!m_sectionShown || !CanReadModel() || QApplication::activeModalWidget() != nullptr ||
        !m_displayTab->IsRefineChecked() || cache.dtm.empty() || cache.refinedReady) {
        return;
    }
    const int groundMade = cache.groundMade;
    const double b = cache.b;
    const filter::RefineParameters parameters = m_displayTab->GetRefineParameters();
    auto classes = std::make_shared<std::vector<std::uint8_t>>();
    model::CLidarModel& model = m_model;
    RunSectionCommand(
        [&model, b, parameters, classes](const grid::Progress& progress) {
            *classes = model::RefinedPointClasses(model, b, parameters, {grid::HardwareThreads(), progress});
        },
        [this, groundMade, classes](std::exception_ptr error) {
            if (error) {
                // Cancelled or failed, the section goes back to the cells' classes rather than ask again.
                m_displayTab->SetRefineChecked(false);
                ShowSectionError(error);
            } else {
                ++m_sectionRefinements;
                // Only for the ground it was started on; a newer one asks again below.
                if (m_sectionGround.groundMade == groundMade) {
                    m_sectionGround.refined = std::move(*classes);
                    m_sectionGround.refinedReady = true;
                }
            }
            RefreshSection();
            m_picture->update();
        });
}

void CTervolanPlenmarkDlg::OnCloseProfile()
{
    m_sectionShown = false;
    m_sectionDrawing = false;
    // The grids are as large as the model's: held only while a section is shown.
    m_sectionGround = {};
    LayoutControls();
    m_picture->update();
}

void CTervolanPlenmarkDlg::OnSaveProfile()
{
    const std::string& loaded = m_displayTab->GetLoadedPath();
    const QString folder = QFileInfo(QFile::decodeName(loaded.c_str())).absolutePath();
    const QString proposed =
        QFile::decodeName(output::ProposedOutputName(m_displayTab->GetFileTitle(), "_section.png").c_str());
    const std::optional<std::string> chosen =
        m_dialogs.AskSaveFileName(this, QStringLiteral("PNG picture (*.png *.PNG)"), folder, proposed);
    if (!chosen) {
        return;
    }
    const std::string path = output::WithOneOfExtensions(*chosen, {".png"});
    const QSize size = m_profile->GetPlot().size().expandedTo(QSize(800, 360));
    const QString file = QFile::decodeName(path.c_str());
    if (!m_profile->GetPlot().Render(size).save(file, "PNG")) {
        m_dialogs.ShowMessage(this, file + QStringLiteral(": the picture could not be written."),
                              QStringLiteral("Error"));
        return;
    }
    m_dialogs.ShowMessage(this, QStringLiteral("File saved: ") + file, windowTitle());
}

void CTervolanPlenmarkDlg::ForgetSection()
{
    m_pointIndex = {};
    m_indexOf = 0;
    m_sectionGround = {};
    if (m_sectionShown) {
        m_sectionShown = false;
        LayoutControls();
    }
}

void CTervolanPlenmarkDlg::ShowModelFacts()
{
    const std::string path = m_model.HasGrid() ? m_displayTab->GetLoadedPath() : std::string();
    setWindowTitle(TitleFor(path));
    if (path.empty()) {
        ForgetSection();
        m_info->clear();
        m_shown->clear();
        m_crsOfLoad = -1;
        m_displayTab->SetLengthUnit(las::LengthUnit::Unknown);
        UpdateLegend();
        return;
    }
    if (m_indexOf != m_displayTab->GetLoadCount() && m_indexOf != 0) {
        // A new file: the old section and index mean nothing for it.
        ForgetSection();
    }
    ReadCloudCrs();
    const model::CloudFacts facts = model::DescribeCloud(m_model);
    const QString& unit = m_lengthUnit;
    m_info->setText(
        QStringLiteral(
            "%1   %2 points   LAS %3.%4, point format %5%6   CRS: %7   cell %8 %9   grid %10 x %11 cells")
            .arg(QFileInfo(QFile::decodeName(path.c_str())).fileName())
            .arg(QLocale::c().toString(static_cast<qulonglong>(facts.points)))
            .arg(facts.versionMajor)
            .arg(facts.versionMinor)
            .arg(facts.pointFormat)
            .arg(facts.compressed ? QStringLiteral(", LAZ") : QString())
            .arg(m_crsText)
            .arg(facts.cellSize, 0, 'f', 2)
            .arg(unit)
            .arg(facts.rows)
            .arg(facts.cols));
    m_shown->setText(
        QStringLiteral("Shown: %1 as %2%3")
            .arg(facts.surfaceIsDtm ? QStringLiteral("the DTM") : QStringLiteral("the prepared surface"))
            .arg(m_hillShadeCheck->isChecked() ? QStringLiteral("hill shade") : QStringLiteral("heights"))
            .arg(facts.classified ? QStringLiteral(", cells by class") : QString()));
    UpdateLegend();
}

void CTervolanPlenmarkDlg::ReadCloudCrs()
{
    if (m_crsOfLoad == m_displayTab->GetLoadCount()) {
        return;
    }
    m_crsOfLoad = m_displayTab->GetLoadCount();
    const las::CrsInfo records = las::ReadCrs(m_model);
    const output::RasterCrs crs = output::InterpretCrs(records);
    m_crsText = crs.HasCrs() ? QString::fromStdString(crs.name) : QStringLiteral("none declared");
    const las::FileUnits units = las::ReadFileUnits(records);
    m_lengthUnit = QString::fromLatin1(las::ShownUnitSymbol(units.horizontal));
    m_heightUnit = QString::fromLatin1(las::ShownUnitSymbol(units.vertical));
    m_displayTab->SetLengthUnit(units.horizontal);
}

void CTervolanPlenmarkDlg::UpdateLegend()
{
    // While a command changes the model the legend stays with the picture drawn before it.
    if (m_runner.IsBusy()) {
        return;
    }
    ui::LegendContent content;
    content.loaded = m_model.HasGrid() && !m_displayTab->GetLoadedPath().empty();
    if (content.loaded) {
        const model::CloudFacts facts = model::DescribeCloud(m_model);
        content.heights = !m_hillShadeCheck->isChecked();
        if (content.heights) {
            if (m_heightRangeStale) {
                m_heightRange = model::ColourViewRange(m_model);
                m_heightRangeStale = false;
            }
            content.zmin = m_heightRange.zmin;
            content.zmax = m_heightRange.zmax;
        }
        content.classified = facts.classified;
        ReadCloudCrs();
        content.unit = m_lengthUnit;
        content.heightUnit = m_heightUnit;
        // Along X; with square cells Y is the same to within a pixel.
        if (m_area.width > 0 && m_extent.width > 0.0) {
            content.unitsPerPixel = m_extent.width * facts.cellSize / m_area.width;
        }
    }
    m_legend->SetContent(content);
}

void CTervolanPlenmarkDlg::RunCommand(ui::CCommandRunner::Job job, ui::CCommandRunner::Done done)
{
    if (m_runner.IsBusy() && m_commandKeepsModel) {
        // The section's refinement changes nothing of the model: the user's command goes first, and the
        // section asks for its refinement again when that one ends.
        m_runner.CancelAndWait();
    }
    m_commandKeepsModel = false;
    m_runner.Run(std::move(job), std::move(done));
}

void CTervolanPlenmarkDlg::RunSectionCommand(ui::CCommandRunner::Job job, ui::CCommandRunner::Done done)
{
    // Set before it runs: the busy notice reads it.
    m_commandKeepsModel = true;
    m_runner.Run(std::move(job), std::move(done));
}

void CTervolanPlenmarkDlg::StopReadingCommand()
{
    if (!m_runner.IsBusy() || !m_commandKeepsModel) {
        return;
    }
    // Its end is not called: the change that follows refreshes the section, which asks again.
    m_runner.CancelAndWait();
    OnBusyChanged(false);
}

void CTervolanPlenmarkDlg::OnPaint(QPainter* painter)
{
    // While a command changes the model on the worker, the picture drawn before it is shown.
    if (m_runner.IsBusy()) {
        if (m_viewDrawn) {
            ui::CopyBitmapToScreen(*painter, m_bitmap, m_area.left,
                                   m_picture->height() - m_area.bottom - m_area.height);
        }
        return;
    }
    if (!m_model.HasGrid()) {
        m_viewDrawn = false;
        return;
    }
    FollowGrid();
    const int top = m_picture->height() - m_area.bottom - m_area.height;
    if (m_hillShadeCheck->isChecked()) {
        if (model::DrawHillShadeView(m_model, m_hillShade, m_bitmap, m_extent)) {
            ++m_hillShadeBuilds;
        }
    } else {
        if (m_heightRangeStale) {
            m_heightRange = model::ColourViewRange(m_model);
            m_heightRangeStale = false;
        }
        model::DrawColourView(m_model, m_heightRange, m_bitmap, m_extent);
    }
    m_viewDrawn = true;
    ui::CopyBitmapToScreen(*painter, m_bitmap, m_area.left, top);
    if ((m_sectionShown || m_sectionDrawing) && m_sectionLine.Length() > 0.0) {
        // The section's line over the view, with the edges of its band.
        const QPointF a = MapToPicture(m_sectionLine.x0, m_sectionLine.y0);
        const QPointF b = MapToPicture(m_sectionLine.x1, m_sectionLine.y1);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setClipRect(QRect(m_area.left, top, m_area.width, m_area.height));
        const QPointF direction = (b - a) / std::max(1e-9, std::hypot(b.x() - a.x(), b.y() - a.y()));
        const double halfPixels =
            m_profile->GetWidth() / 2.0 / m_model.m_cellSize * m_area.width / m_extent.width;
        const QPointF across(-direction.y() * halfPixels, direction.x() * halfPixels);
        if (halfPixels >= 2.0) {
            painter->setPen(QPen(QColor(0, 200, 255), 1.0, Qt::DashLine));
            painter->drawLine(a + across, b + across);
            painter->drawLine(a - across, b - across);
        }
        painter->setPen(QPen(QColor(0, 200, 255), 2.0));
        painter->drawLine(a, b);
        painter->restore();
    }
    UpdateLegend();
}

void CTervolanPlenmarkDlg::OnHillShadeClicked()
{
    ShowModelFacts();
    m_picture->update();
}

void CTervolanPlenmarkDlg::OnFillClicked()
{
    UpdateArea();
    m_picture->update();
    ShowStatus(m_pointerInside ? m_pointer : QPoint(-1, -1));
}

void CTervolanPlenmarkDlg::OnBusyChanged(bool busy)
{
    // A section command leaves the model alone: the page may go on, its steps stop the command first.
    m_displayTab->setEnabled(!busy || m_commandKeepsModel);
    m_hillShadeCheck->setEnabled(!busy);
    m_fillCheck->setEnabled(!busy);
    m_progress->setValue(0);
    m_progress->setFormat(QStringLiteral("%p%"));
    m_progress->setVisible(busy);
    m_cancel->setVisible(busy);
    m_cancel->setEnabled(busy);
    if (busy) {
        // The hint of before would be wrong now (a file may be loading).
        m_status->setText(kWorking);
    } else {
        if (!std::exchange(m_commandKeepsModel, false)) {
            ++m_commandsDone;
        }
        ShowModelFacts();
        m_picture->update();
        ShowStatus(m_pointerInside ? m_pointer : QPoint(-1, -1));
    }
}

void CTervolanPlenmarkDlg::OnProgressChanged(const QString& stage, double fraction)
{
    m_progress->setFormat(stage + QStringLiteral(" %p%"));
    m_progress->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000.0));
}

void CTervolanPlenmarkDlg::OnCancelClicked()
{
    m_runner.RequestCancel();
    // Pressed once is enough: the command ends at its next report.
    m_cancel->setEnabled(false);
    m_progress->setFormat(QStringLiteral("Cancelling\u2026"));
}

void CTervolanPlenmarkDlg::done(int result)
{
    m_runner.CancelAndWait();
    QDialog::done(result);
}

} // namespace plenmark::app
