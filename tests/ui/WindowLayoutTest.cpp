#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include <QLocale>

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include "WindowTestSupport.h"
#include "app/CTervolanPlenmarkApp.h"
#include "support/RealData.h"
#include "ui/CDisplayTab.h"
#include "ui/CViewLegend.h"
#include "view/RasterView.h"
#include "view/ViewExtent.h"

namespace plenmark::app {
namespace {

constexpr const char* kTopography = "las12_fmt1_Topography.las";
constexpr const char* kFillTheFrame = "fill";
// A tile twice as long in X as in Y.
constexpr const char* kAutzen = "las12_fmt3_autzen_trim.las";

// The bitmap as it should appear on screen: its first row at the bottom.
QImage ScreenImage(const view::CBitmapEx& bitmap)
{
    QImage image(bitmap.GetWidth(), bitmap.GetHeight(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixel(x, y, 0xFF000000u | bitmap.GetPixel(bitmap.GetHeight() - 1 - y, x));
        }
    }
    return image;
}

class WindowLayoutTest : public WindowTest {
protected:
    QWidget* Picture() const { return Control<QWidget>(1004); }
    QLabel* Status() const
    {
        auto* status = m_dlg->findChild<QLabel*>(QStringLiteral("status"));
        EXPECT_NE(status, nullptr);
        return status;
    }
    // The drawing area's part of the picture on screen.
    QImage Shown() const
    {
        const view::PictureArea& area = m_dlg->GetViewArea();
        return Picture()
            ->grab()
            .toImage()
            .convertToFormat(QImage::Format_RGB32)
            .copy(area.left, Picture()->height() - area.bottom - area.height, area.width, area.height);
    }
    // The picture's pixel at (px, py) of the drawing area, py from the area's bottom.
    QPoint AreaPoint(int px, int py) const
    {
        const view::PictureArea& area = m_dlg->GetViewArea();
        return {area.left + px, Picture()->height() - 1 - area.bottom - py};
    }

    // The hill-shade view of the model through extent, as the core draws it at the drawing area's size.
    QImage HillShadeByCore(const std::optional<view::ViewExtent>& extent = std::nullopt) const
    {
        view::CBitmapEx bitmap;
        bitmap.Create(m_dlg->GetViewArea().width, m_dlg->GetViewArea().height);
        grid::DoubleGrid shade;
        view::BuildHillShade(m_dlg->GetModel().m_surface, m_dlg->GetModel().m_cellSize, shade);
        view::DrawShadeView(shade, m_dlg->GetModel().m_labels, bitmap, extent);
        return ScreenImage(bitmap);
    }

    // sendEvent delivers before it returns, so a test can read the window's state on the next line
    // without running the event loop.
    void Send(QWidget* target, QEvent& event) const { QApplication::sendEvent(target, &event); }
    void MovePointer(QPoint pos, Qt::MouseButtons buttons = Qt::NoButton) const
    {
        // A move is caused by no button, hence the first NoButton; the held buttons go in the
        // second argument and tell a drag from plain pointing.
        QMouseEvent event(QEvent::MouseMove, QPointF(pos), Picture()->mapToGlobal(QPointF(pos)), Qt::NoButton,
                          buttons, Qt::NoModifier);
        Send(Picture(), event);
    }
    void Press(QEvent::Type type, QPoint pos) const
    {
        // Qt reports the buttons held after the event: a release of the left button leaves none, a
        // press or double click leaves it down.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, QPointF(pos), Picture()->mapToGlobal(QPointF(pos)), Qt::LeftButton, held,
                          Qt::NoModifier);
        Send(Picture(), event);
    }
    void TurnWheel(QPoint pos, int notches) const
    {
        // Qt counts the wheel in eighths of a degree, and a usual notch of 15 degrees gives 120.
        // Two notches send 240, and a negative count turns the wheel the other way.
        QWheelEvent event(QPointF(pos), Picture()->mapToGlobal(QPointF(pos)), QPoint(),
                          QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        Send(Picture(), event);
    }

    // The status line's text for the cell (ix, iy) of the model, its class named as before Filter (0 or
    // a raised pit) or after it (ground or not).
    QString StatusOf(int ix, int iy) const
    {
        const model::CLidarModel& model = m_dlg->GetModel();
        const int label = model.m_labels[ix][iy];
        // The same label reads differently before and after Filter: 1 is a raised pit while the
        // model has no classes and non-ground once it has them. Every label other than 2 then
        // counts as non-ground.
        const char* className = !model.HasClasses()
                                    ? (label == 0 ? "0 not classified yet" : "1 pit raised at load")
                                : label == 2 ? "2 ground"
                                             : "1 non-ground";
        const grid::GridGeometry geometry = model.Geometry();
        // The tests compare the whole text, so the spacing and the two decimals here have to match
        // the status line exactly.
        return QString::asprintf("X %.2f   Y %.2f   height %.2f   class %s   (cell %d, %d)",
                                 geometry.CentreX(ix), geometry.CentreY(iy), model.m_xyzGrid[ix][iy].z,
                                 className, ix, iy);
    }
};

TEST_F(WindowLayoutTest, StartsWithinASmallScreen)
{
    const QScreen* screen = m_dlg->screen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->availableGeometry(), QRect(0, 0, 1280, 720)) << "the tests' screen configuration";
    const QSize room = screen->availableGeometry().size() - CTervolanPlenmarkDlg::kFrameAllowance;
    EXPECT_LE(m_dlg->width(), room.width());
    EXPECT_LE(m_dlg->height(), room.height());
    EXPECT_GE(m_dlg->width(), m_dlg->minimumWidth());
    EXPECT_GE(m_dlg->height(), m_dlg->minimumHeight());
    // Centred, to within the frame the window manager adds.
    const QPoint offset = m_dlg->frameGeometry().center() - screen->availableGeometry().center();
    EXPECT_LE(std::abs(offset.x()), CTervolanPlenmarkDlg::kFrameAllowance.width()) << offset.x();
    EXPECT_LE(std::abs(offset.y()), CTervolanPlenmarkDlg::kFrameAllowance.height()) << offset.y();
    // The picture, the status line and the tab all lie inside the window.
    for (const QWidget* control : {static_cast<QWidget*>(Picture()), static_cast<QWidget*>(Status()),
                                   static_cast<QWidget*>(Control<QTabWidget>(1002))}) {
        EXPECT_TRUE(m_dlg->rect().contains(control->geometry())) << control->objectName().toStdString();
    }
    EXPECT_EQ(Status()->geometry().top(), Picture()->geometry().bottom() + 1);
    EXPECT_EQ(Status()->text(), QStringLiteral("Load a LAS file with Load LAS, or drop one on the window."));

    struct Case {
        const char* name;
        QSize available;
        QSize expected;
    };
    const QSize wanted(1293, 653);
    const QSize minimum(600, 520);
    for (const Case& c : std::vector<Case>{{"large screen: 80 %", {1920, 1080}, {1536, 864}},
                                           {"a screen just larger than the design", {1400, 800}, wanted},
                                           {"1280 x 720", {1280, 720}, {1264, 653}},
                                           {"800 x 600", {800, 600}, {784, 552}},
                                           {"below the minimum height", {640, 480}, {624, 520}}}) {
        EXPECT_EQ(CTervolanPlenmarkDlg::StartSize(wanted, minimum, c.available), c.expected) << c.name;
    }
}

TEST_F(WindowLayoutTest, ResizingGivesTheViewTheRoomAndKeepsThePage)
{
    PLENMARK_REQUIRE_REAL_DATA();
    Load(DataFile(kTopography));
    const QSize picture = Picture()->size();
    const QRect page = m_dlg->GetDisplayTab().geometry();
    std::vector<QRect> controls;
    for (const int id : kAllPageIds) {
        controls.push_back(Control<QWidget>(id)->geometry());
    }

    m_dlg->resize(m_dlg->width() + 300, m_dlg->height() + 200);
    QApplication::processEvents();
    EXPECT_EQ(Picture()->size(), picture + QSize(300, 200));
    // The bitmap is the tile's shape at the largest size the larger picture holds.
    const view::PictureArea area =
        view::SquareCellArea(m_dlg->GetViewExtent(), Picture()->width(), Picture()->height());
    EXPECT_EQ(m_dlg->GetViewArea(), area);
    EXPECT_TRUE(area.width == Picture()->width() || area.height == Picture()->height());
    EXPECT_EQ(m_dlg->GetBitmap().GetWidth(), area.width);
    EXPECT_EQ(m_dlg->GetBitmap().GetHeight(), area.height);
    EXPECT_EQ(Status()->geometry().top(), Picture()->geometry().bottom() + 1);
    // The status line runs under the picture and the legend beside it.
    EXPECT_EQ(Status()->geometry().left(), Picture()->geometry().left());
    EXPECT_EQ(Status()->geometry().right(), Named<QWidget>("legend")->geometry().right());
    // The view fills the larger picture, as the core draws the whole tile at that size.
    EXPECT_EQ(Shown(), HillShadeByCore());
    // The page keeps its place and every control its geometry; it only grows taller.
    EXPECT_EQ(m_dlg->GetDisplayTab().geometry().topLeft(), page.topLeft());
    EXPECT_EQ(m_dlg->GetDisplayTab().width(), page.width());
    for (std::size_t i = 0; i < kAllPageIds.size(); ++i) {
        EXPECT_EQ(Control<QWidget>(kAllPageIds[i])->geometry(), controls[i]) << kAllPageIds[i];
    }

    // The resized window with the status line, for a look by eye.
    const QPoint pointer(Picture()->width() / 3, Picture()->height() / 2);
    MovePointer(pointer);
    EXPECT_TRUE(Status()->text().startsWith(QStringLiteral("X "))) << Status()->text().toStdString();
    QApplication::processEvents();
    m_dlg->grab().save(QString::fromStdString(
        (std::filesystem::path(PLENMARK_TEST_OUTPUT_DIR) / "window_resized.png").string()));

    // At its minimum the page's controls still lie inside the page.
    m_dlg->resize(m_dlg->minimumSize());
    QApplication::processEvents();
    const QWidget& shrunk = m_dlg->GetDisplayTab();
    for (const int id : kAllPageIds) {
        EXPECT_TRUE(shrunk.rect().contains(Control<QWidget>(id)->geometry())) << id;
    }
    EXPECT_TRUE(shrunk.rect().contains(Control<QLabel>(1044)->geometry()));
    EXPECT_TRUE(m_dlg->rect().contains(Status()->geometry()));
    EXPECT_EQ(Shown(), HillShadeByCore());
}

TEST_F(WindowLayoutTest, StatusLineNamesTheCellUnderThePointer)
{
    PLENMARK_REQUIRE_REAL_DATA();
    Load(DataFile(kAutzen));
    const model::CLidarModel& model = m_dlg->GetModel();
    const int rows = model.m_xyzGrid.rows();
    const int cols = model.m_xyzGrid.cols();
    const view::PictureArea area = m_dlg->GetViewArea();
    const int w = area.width;
    const int h = area.height;
    // The tile is not square, so a stretched drawing would show it here.
    ASSERT_NE(rows, cols);
    ASSERT_TRUE(w < Picture()->width() || h < Picture()->height()) << "no band beside the tile";

    struct Case {
        const char* name;
        QPoint pointer;
        int ix;
        int iy;
    };
    // The whole tile: pixel (px, py from the bottom) of the drawing area shows cell (trunc(px R / w),
    // trunc(py C / h)).
    const std::vector<Case> cases = {
        {"bottom left: the first cell", AreaPoint(0, 0), 0, 0},
        {"top right: the last cell", AreaPoint(w - 1, h - 1), rows - 1, cols - 1},
        {"a pixel inside", AreaPoint(w / 3, h / 4), (w / 3) * rows / w, (h / 4) * cols / h},
    };
    for (const Case& c : cases) {
        MovePointer(c.pointer);
        EXPECT_EQ(Status()->text(), StatusOf(c.ix, c.iy)) << c.name << ": " << Status()->text().toStdString();
    }
    // Square cells: the two corners' map coordinates give the same pixels per metre along X and Y, to
    // within the one pixel a side is rounded to.
    const double metresX = (rows - 1) * model.m_cellSize;
    const double metresY = (cols - 1) * model.m_cellSize;
    const double perMetreX = (w - 1) / metresX;
    const double perMetreY = (h - 1) / metresY;
    EXPECT_NEAR(perMetreX, perMetreY, 2.0 / std::min(metresX, metresY))
        << perMetreX << " px/m in X, " << perMetreY << " px/m in Y";
    // Beside the tile the pointer names no cell.
    MovePointer(area.left > 0 ? QPoint(area.left - 1, Picture()->height() / 2)
                              : QPoint(Picture()->width() / 2, Picture()->height() - area.bottom));
    EXPECT_TRUE(Status()->text().startsWith(QStringLiteral("Point at a cell")))
        << Status()->text().toStdString();
    // The first cell's centre, by hand: half a cell from the header's corner.
    MovePointer(AreaPoint(0, 0));
    const las::LASHeader& header = *model.GetHeader();
    EXPECT_TRUE(Status()->text().startsWith(
        QString::asprintf("X %.2f   Y %.2f   height %.2f", header.minX + model.m_cellSize / 2,
                          header.minY + model.m_cellSize / 2, model.m_xyzGrid[0][0].z)))
        << Status()->text().toStdString();

    // After Filter the class is the cell's ground or non-ground.
    Click(1022);
    bool sawGround = false;
    for (const Case& c : cases) {
        MovePointer(c.pointer);
        EXPECT_EQ(Status()->text(), StatusOf(c.ix, c.iy)) << c.name;
        sawGround = sawGround || Status()->text().contains(QStringLiteral("class 2 ground"));
    }
    EXPECT_TRUE(sawGround) << "none of the cells is ground: the class names are not shown";
    // Leaving the picture shows what the pointer can do there.
    QEvent leave(QEvent::Leave);
    Send(Picture(), leave);
    EXPECT_TRUE(Status()->text().startsWith(QStringLiteral("Point at a cell")))
        << Status()->text().toStdString();
}

TEST_F(WindowLayoutTest, WheelZoomsAroundThePointerDragPansAndDoubleClickShowsTheWholeTile)
{
    PLENMARK_REQUIRE_REAL_DATA();
    Load(DataFile(kTopography));
    const model::CLidarModel& model = m_dlg->GetModel();
    const view::ViewExtent whole = view::WholeTile(model.m_xyzGrid.rows(), model.m_xyzGrid.cols());
    ASSERT_EQ(m_dlg->GetViewExtent(), whole);
    // Stretched over the whole picture, the zoom and the pan are the extent's own arithmetic.
    Named<QCheckBox>(kFillTheFrame)->click();
    ASSERT_EQ(m_dlg->GetViewArea(), (view::PictureArea{0, 0, Picture()->width(), Picture()->height()}));
    const QImage wholePicture = Shown();
    ASSERT_EQ(wholePicture, HillShadeByCore());

    // Two notches in at a third of the width, a quarter of the height.
    const int w = Picture()->width();
    const int h = Picture()->height();
    const QPoint pointer(w / 3, h / 4);
    const double gx = whole.x0 + (pointer.x() + 0.5) / w * whole.width;
    const double gy = whole.y0 + (h - pointer.y() - 0.5) / h * whole.height;
    TurnWheel(pointer, 2);
    const view::ViewExtent zoomed = m_dlg->GetViewExtent();
    EXPECT_DOUBLE_EQ(zoomed.width, whole.width / 1.5625);
    EXPECT_DOUBLE_EQ(zoomed.height, whole.height / 1.5625);
    // The grid point under the pointer stayed under it.
    EXPECT_NEAR(zoomed.x0 + (pointer.x() + 0.5) / w * zoomed.width, gx, 1e-9);
    EXPECT_NEAR(zoomed.y0 + (h - pointer.y() - 0.5) / h * zoomed.height, gy, 1e-9);
    const QImage zoomedPicture = Shown();
    EXPECT_NE(zoomedPicture, wholePicture);
    EXPECT_EQ(zoomedPicture, HillShadeByCore(zoomed));
    // The status line reads the zoomed view.
    MovePointer(pointer);
    const int rows = model.m_xyzGrid.rows();
    const int cols = model.m_xyzGrid.cols();
    const view::ViewCell cell = view::CellAtPixel(zoomed, rows, cols, w, h, pointer.x(), h - 1 - pointer.y());
    EXPECT_EQ(Status()->text(), StatusOf(cell.ix, cell.iy));
    // By hand: the cell under the pointer's pixel through the zoomed extent.
    EXPECT_EQ(cell.ix, static_cast<int>(zoomed.x0 + pointer.x() * (zoomed.width / w)));
    EXPECT_EQ(cell.iy, static_cast<int>(zoomed.y0 + (h - 1 - pointer.y()) * (zoomed.height / h)));

    // Dragging 40 pixels right and 30 down moves the content with the pointer: the extent goes left
    // and up (the grid's Y grows upwards).
    const QPoint from(w / 2, h / 2);
    Press(QEvent::MouseButtonPress, from);
    MovePointer(from + QPoint(40, 30), Qt::LeftButton);
    Press(QEvent::MouseButtonRelease, from + QPoint(40, 30));
    const view::ViewExtent panned = m_dlg->GetViewExtent();
    EXPECT_DOUBLE_EQ(panned.width, zoomed.width);
    EXPECT_NEAR(panned.x0, zoomed.x0 - 40 * zoomed.width / w, 1e-9);
    EXPECT_NEAR(panned.y0, zoomed.y0 + 30 * zoomed.height / h, 1e-9);
    EXPECT_EQ(Shown(), HillShadeByCore(panned));

    // A double click shows the whole tile again, the very picture of before.
    Press(QEvent::MouseButtonDblClick, from);
    EXPECT_EQ(m_dlg->GetViewExtent(), whole);
    EXPECT_EQ(Shown(), wholePicture);

    // Zooming out never goes beyond the whole tile.
    TurnWheel(pointer, 1);
    TurnWheel(pointer, -5);
    EXPECT_EQ(m_dlg->GetViewExtent(), whole);
    EXPECT_EQ(Shown(), wholePicture);
}

TEST_F(WindowLayoutTest, ZoomedAndPannedCellsStaySquare)
{
    PLENMARK_REQUIRE_REAL_DATA();
    Load(DataFile(kTopography));
    const model::CLidarModel& model = m_dlg->GetModel();
    const int rows = model.m_xyzGrid.rows();
    const int cols = model.m_xyzGrid.cols();
    const auto expectSquare = [&](const char* when) {
        const view::ViewExtent& extent = m_dlg->GetViewExtent();
        const view::PictureArea& area = m_dlg->GetViewArea();
        EXPECT_NEAR(area.width / extent.width, area.height / extent.height,
                    1.0 / std::min(extent.width, extent.height))
            << when;
        // Square cells fill the picture along one axis at least.
        EXPECT_TRUE(area.width == Picture()->width() || area.height == Picture()->height()) << when;
        EXPECT_EQ(Shown(), HillShadeByCore(extent)) << when;
    };
    expectSquare("whole tile");

    const QPoint pointer = AreaPoint(m_dlg->GetViewArea().width / 3, m_dlg->GetViewArea().height / 4);
    TurnWheel(pointer, 3);
    expectSquare("zoomed in");
    // Zoomed in far enough to fill the picture, a further notch keeps the point under the pointer.
    TurnWheel(pointer, 3);
    const view::ViewExtent before = m_dlg->GetViewExtent();
    ASSERT_EQ(m_dlg->GetViewArea(), (view::PictureArea{0, 0, Picture()->width(), Picture()->height()}));
    const double fx = (pointer.x() + 0.5) / Picture()->width();
    const double fy = (Picture()->height() - pointer.y() - 0.5) / Picture()->height();
    TurnWheel(pointer, 1);
    const view::ViewExtent after = m_dlg->GetViewExtent();
    EXPECT_NEAR(after.x0 + fx * after.width, before.x0 + fx * before.width, 1e-9);
    EXPECT_NEAR(after.y0 + fy * after.height, before.y0 + fy * before.height, 1e-9);
    expectSquare("zoomed in to fill");
    // The status line reads the square drawing.
    MovePointer(pointer);
    const view::ViewCell cell =
        view::CellAtPixel(after, rows, cols, m_dlg->GetViewArea().width, m_dlg->GetViewArea().height,
                          pointer.x(), Picture()->height() - 1 - pointer.y());
    EXPECT_EQ(Status()->text(), StatusOf(cell.ix, cell.iy));

    Press(QEvent::MouseButtonPress, pointer);
    MovePointer(pointer + QPoint(40, 30), Qt::LeftButton);
    Press(QEvent::MouseButtonRelease, pointer + QPoint(40, 30));
    expectSquare("panned");
    EXPECT_NE(m_dlg->GetViewExtent(), after);

    // Fill the frame stretches the same extent over the picture; unchecked, the cells are square again.
    auto* fill = Named<QCheckBox>(kFillTheFrame);
    EXPECT_EQ(fill->text(), QStringLiteral("Fill the frame"));
    TurnWheel(pointer, -20);
    ASSERT_EQ(m_dlg->GetViewExtent(), view::WholeTile(rows, cols));
    const QImage square = Shown();
    fill->click();
    EXPECT_EQ(m_dlg->GetViewArea(), (view::PictureArea{0, 0, Picture()->width(), Picture()->height()}));
    EXPECT_EQ(Shown(), HillShadeByCore());
    fill->click();
    EXPECT_EQ(Shown(), square);
}

TEST_F(WindowLayoutTest, InfoLegendAndShownLineSayWhatIsShown)
{
    PLENMARK_REQUIRE_REAL_DATA();
    auto* info = Named<QLabel>("info");
    auto* shown = Named<QLabel>("shown");
    auto* legend = Named<ui::CViewLegend>("legend");
    EXPECT_TRUE(info->text().isEmpty());
    EXPECT_TRUE(shown->text().isEmpty());
    EXPECT_FALSE(legend->GetContent().loaded);

    Load(DataFile(kAutzen));
    const model::CLidarModel& model = m_dlg->GetModel();
    const QString grid =
        QStringLiteral("grid %1 x %2 cells").arg(model.m_xyzGrid.rows()).arg(model.m_xyzGrid.cols());
    for (const QString& part : {QStringLiteral("las12_fmt3_autzen_trim.las"), QStringLiteral(" points"),
                                QStringLiteral("LAS 1.2, point format 3"), QStringLiteral("CRS: "),
                                QStringLiteral("cell %1 ft").arg(model.m_cellSize, 0, 'f', 2), grid}) {
        EXPECT_TRUE(info->text().contains(part))
            << info->text().toStdString() << " lacks " << part.toStdString();
    }
    EXPECT_TRUE(
        info->text().contains(QLocale::c().toString(static_cast<qulonglong>(model.GetPointList().size()))))
        << info->text().toStdString();
    EXPECT_EQ(shown->text(), QStringLiteral("Shown: the prepared surface as hill shade"));

    // The scale bar: a round length, as long on screen as the view's pixels make it.
    const auto expectScaleBar = [&](const char* when) {
        const ui::LegendContent& content = legend->GetContent();
        const double unitsPerPixel =
            m_dlg->GetViewExtent().width * model.m_cellSize / m_dlg->GetViewArea().width;
        EXPECT_DOUBLE_EQ(content.unitsPerPixel, unitsPerPixel) << when;
        const double length = legend->GetScaleLength();
        const double power = std::pow(10.0, std::floor(std::log10(length)));
        const double leading = length / power;
        EXPECT_TRUE(std::abs(leading - 1.0) < 1e-9 || std::abs(leading - 2.0) < 1e-9 ||
                    std::abs(leading - 5.0) < 1e-9)
            << when << ": " << length;
        EXPECT_NEAR(legend->GetScalePixels(), length / unitsPerPixel, 0.5) << when;
        EXPECT_LE(legend->GetScalePixels(), ui::CViewLegend::kWidth) << when;
        // The next round length would not fit.
        const double next = std::abs(leading - 2.0) < 1e-9 ? 2.5 * length : 2.0 * length;
        EXPECT_GT(next / unitsPerPixel, ui::CViewLegend::kWidth - 12) << when;
    };
    ASSERT_TRUE(legend->GetContent().loaded);
    EXPECT_FALSE(legend->GetContent().heights);
    EXPECT_FALSE(legend->GetContent().classified);
    // The tile's CRS is in international feet, its heights too.
    EXPECT_EQ(legend->GetContent().unit, QStringLiteral("ft"));
    EXPECT_EQ(legend->GetContent().heightUnit, QStringLiteral("ft"));
    // The maximum size is read in the same feet.
    EXPECT_EQ(Named<QLabel>("maxSizeUnit")->text(), QStringLiteral("ft"));
    expectScaleBar("whole tile");
    const double wholeLength = legend->GetScaleLength();
    TurnWheel(AreaPoint(m_dlg->GetViewArea().width / 2, m_dlg->GetViewArea().height / 2), 6);
    QApplication::processEvents();
    Picture()->grab();
    expectScaleBar("zoomed");
    EXPECT_LT(legend->GetScaleLength(), wholeLength);

    // The colour view's legend gives the heights it spans.
    Control<QCheckBox>(1010)->click();
    Picture()->grab();
    EXPECT_TRUE(legend->GetContent().heights);
    const view::HeightRange range = view::FindHeightRange(model.m_xyzGrid);
    EXPECT_EQ(legend->GetContent().zmin, range.zmin);
    EXPECT_EQ(legend->GetContent().zmax, range.zmax);
    EXPECT_EQ(shown->text(), QStringLiteral("Shown: the prepared surface as heights"));
    Control<QCheckBox>(1010)->click();

    Click(1022);
    Picture()->grab();
    EXPECT_TRUE(legend->GetContent().classified);
    EXPECT_EQ(shown->text(), QStringLiteral("Shown: the prepared surface as hill shade, cells by class"));
    // An output makes the DTM the surface shown, and the line says so.
    m_dialogs.m_answers.push_back(std::nullopt);
    Click(57605);
    EXPECT_EQ(shown->text(), QStringLiteral("Shown: the DTM as hill shade, cells by class"));
    legend->grab().save(
        QString::fromStdString((std::filesystem::path(PLENMARK_TEST_OUTPUT_DIR) / "legend.png").string()));
}

TEST_F(WindowLayoutTest, FileOnTheCommandLineIsLoadedWithoutADialog)
{
    PLENMARK_REQUIRE_REAL_DATA();
    struct Case {
        const char* name;
        QStringList args;
        QString file;
        QString folder;
    };
    for (const Case& c : std::vector<Case>{
             {"nothing", {}, {}, {}},
             {"a file", {QStringLiteral("tile.las")}, QStringLiteral("tile.las"), {}},
             {"folder and file",
              {QStringLiteral("--open-folder"), QStringLiteral("/data"), QStringLiteral("/data/tile.las")},
              QStringLiteral("/data/tile.las"),
              QStringLiteral("/data")},
             {"file first",
              {QStringLiteral("a.las"), QStringLiteral("--open-folder"), QStringLiteral("/d")},
              QStringLiteral("a.las"),
              QStringLiteral("/d")},
         }) {
        const LaunchOptions options = CTervolanPlenmarkApp::ParseArguments(c.args);
        EXPECT_EQ(options.file, c.file) << c.name;
        EXPECT_EQ(options.openFolder, c.folder) << c.name;
    }

    ASSERT_TRUE(m_dlg->OpenFile(QString::fromStdString(DataFile(kTopography))));
    WaitIdle();
    EXPECT_TRUE(m_dialogs.m_requests.empty());
    EXPECT_TRUE(m_dialogs.m_messages.empty());
    EXPECT_FALSE(m_dlg->GetModel().m_xyzGrid.empty());
    EXPECT_EQ(m_dlg->GetDisplayTab().GetFileTitle(), "las12_fmt1_Topography");
    EXPECT_EQ(EnabledIds(), kAfterLoadIds);
    EXPECT_EQ(Shown(), HillShadeByCore());
    // Load LAS then starts in the file's folder.
    m_dialogs.m_answers.push_back(std::nullopt);
    Click(57601);
    ASSERT_EQ(m_dialogs.m_requests.size(), 1u);
    EXPECT_EQ(std::filesystem::weakly_canonical(m_dialogs.m_requests[0].folder.toStdString()),
              std::filesystem::weakly_canonical(std::filesystem::path(DataFile(kTopography)).parent_path()));
}

TEST_F(WindowLayoutTest, DroppedFileIsLoaded)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const auto dragEnter = [this](const QMimeData& mime) {
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        Send(m_dlg.get(), enter);
        return enter.isAccepted();
    };
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.org/tile.las"))});
    EXPECT_FALSE(dragEnter(web));
    QMimeData text;
    text.setText(QStringLiteral("tile.las"));
    EXPECT_FALSE(dragEnter(text));

    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(QString::fromStdString(DataFile(kTopography)))});
    ASSERT_TRUE(dragEnter(file));
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
    Send(m_dlg.get(), drop);
    EXPECT_TRUE(drop.isAccepted());
    // While the file loads, nothing more is taken.
    EXPECT_TRUE(m_dlg->IsBusy());
    EXPECT_FALSE(dragEnter(file));
    WaitIdle();
    EXPECT_FALSE(m_dlg->GetModel().m_xyzGrid.empty());
    EXPECT_EQ(m_dlg->GetDisplayTab().GetFileTitle(), "las12_fmt1_Topography");
    EXPECT_EQ(EnabledIds(), kAfterLoadIds);
    EXPECT_TRUE(m_dialogs.m_requests.empty());
    EXPECT_TRUE(m_dialogs.m_messages.empty());

    // A dropped file that is no LAS file says why, as Load LAS does.
    QMimeData notLas;
    notLas.setUrls({QUrl::fromLocalFile(QStringLiteral(PLENMARK_TEST_SCREEN_CONFIG))});
    ASSERT_TRUE(dragEnter(notLas));
    QDropEvent dropNotLas(QPointF(10, 10), Qt::CopyAction, &notLas, Qt::LeftButton, Qt::NoModifier);
    Send(m_dlg.get(), dropNotLas);
    WaitIdle();
    ASSERT_EQ(m_dialogs.m_messages.size(), 1u);
    EXPECT_EQ(m_dialogs.m_messages[0].caption, QStringLiteral("Error"));
    EXPECT_TRUE(m_dialogs.m_messages[0].text.startsWith(QStringLiteral(PLENMARK_TEST_SCREEN_CONFIG ": ")));
    EXPECT_TRUE(m_dlg->GetModel().m_xyzGrid.empty());
}

TEST(WindowProgram, AnswersWithoutAWindow)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool hasDisplay;
        // No value means that the program should go on and open its window. Otherwise 0 stands for
        // an answered question, 2 for wrong arguments and 1 for a missing display. Version and
        // help are answered before the display is looked at.
        std::optional<int> exitCode;
        const char* outStart;
        const char* errStart;
    };
    const std::vector<Case> cases = {
        {"version", {"--version"}, false, 0, "plenmark " PLENMARK_VERSION "\n", ""},
        {"help", {"--help"}, false, 0, "Usage: plenmark [FILE.las] [--open-folder DIR]\n", ""},
        {"help after a file", {"tile.las", "-h"}, true, 0, "Usage: plenmark ", ""},
        {"unknown option", {"--bogus"}, true, 2, "", "plenmark: unknown option --bogus.\nUsage: plenmark "},
        {"folder missing",
         {"--open-folder"},
         true,
         2,
         "",
         "plenmark: the option --open-folder needs a folder."},
        {"two files", {"a.las", "b.las"}, true, 2, "", "plenmark: the window loads one file at a time."},
        {"no display", {"tile.las"}, false, 1, "", "plenmark: the window needs a display"},
        {"a file", {"tile.las"}, true, std::nullopt, "", ""},
        {"Qt's own options", {"-platform", "offscreen", "tile.las"}, true, std::nullopt, "", ""},
        {"folder and file", {"--open-folder", "/d", "tile.las"}, true, std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(CTervolanPlenmarkApp::AnswerWithoutWindow(c.args, c.hasDisplay, out, err), c.exitCode)
            << c.name;
        EXPECT_TRUE(out.str().starts_with(c.outStart)) << c.name << ": " << out.str();
        EXPECT_TRUE(err.str().starts_with(c.errStart)) << c.name << ": " << err.str();
        // An empty expected start would match any output, so emptiness is compared as well: an
        // answer on one stream must not come with stray text on the other.
        EXPECT_EQ(out.str().empty(), std::string(c.outStart).empty()) << c.name;
        EXPECT_EQ(err.str().empty(), std::string(c.errStart).empty()) << c.name;
    }
}

// plenmark FILE.las: the real window with Qt's dialogs, watched from a timer while it runs modally.
TEST(WindowProgram, FileOnTheCommandLineOpensTheWindowLoaded)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const LaunchOptions options =
        CTervolanPlenmarkApp::ParseArguments({QString::fromStdString(DataFile(kTopography))});
    std::string fileTitle;
    bool hadGrid = false;
    QString unexpected;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        CTervolanPlenmarkDlg* dlg = nullptr;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<CTervolanPlenmarkDlg*>(window);
                found != nullptr && found->isVisible()) {
                dlg = found;
            } else if (window->isVisible()) {
                // A message box or dialog the window should not have shown.
                unexpected = window->windowTitle();
                window->close();
            }
        }
        if (dlg == nullptr) {
            return;
        }
        if ((!dlg->IsBusy() && dlg->GetModel().HasGrid()) || elapsed.elapsed() > 60000) {
            hadGrid = dlg->GetModel().HasGrid();
            fileTitle = dlg->GetDisplayTab().GetFileTitle();
            poll.stop();
            dlg->reject();
        }
    });
    poll.start(20);
    CTervolanPlenmarkApp::RunWindow(options);
    EXPECT_TRUE(hadGrid);
    EXPECT_EQ(fileTitle, "las12_fmt1_Topography");
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.toStdString();
}

// The real program, as a user starts it without a display.
TEST(WindowProgram, VersionAndHelpNeedNoDisplay)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child inherits this process's environment, where the test's main may have set
    // QT_QPA_PLATFORM to offscreen. Left in place, it would give the program a platform that needs
    // no display, and the second case would not reach its message.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(name));
    }
    struct Case {
        QStringList args;
        int exitCode;
        QString out;
        QString errStart;
    };
    for (const Case& c : std::vector<Case>{
             {{QStringLiteral("--version")}, 0, QStringLiteral("plenmark " PLENMARK_VERSION "\n"), {}},
             {{QStringLiteral("tile.las")}, 1, {}, QStringLiteral("plenmark: the window needs a display")},
         }) {
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(PLENMARK_APP_PATH), c.args);
        // False also when the program could not be started, in which case exit code and output
        // would mean nothing.
        ASSERT_TRUE(program.waitForFinished(30000));
        // A crashed process has no meaningful exit code, so the way it ended is checked first.
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.exitCode);
        EXPECT_EQ(QString::fromUtf8(program.readAllStandardOutput()), c.out);
        const QString err = QString::fromUtf8(program.readAllStandardError());
        // Without an expected start the error stream must be completely empty, so warnings from Qt
        // or the program count as a failure too.
        EXPECT_TRUE(c.errStart.isEmpty() ? err.isEmpty() : err.startsWith(c.errStart)) << err.toStdString();
    }
}

} // namespace
} // namespace plenmark::app
