#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include <QDialog>
#include <QIcon>
#include <QString>

#include "grid/Grid.h"
#include "model/CLidarModel.h"
#include "ui/CCommandRunner.h"
#include "ui/CDisplayHost.h"
#include "view/CBitmapEx.h"
#include "view/CrossSection.h"
#include "view/RasterView.h"
#include "view/ViewExtent.h"

class QCheckBox;
class QLabel;
class QPainter;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace plenmark::ui {
class CDisplayTab;
class CPictureFrame;
class CUserDialogs;
class CViewLegend;
class CProfilePanel;
} // namespace plenmark::ui

namespace plenmark::app {

// The main window: the tab control with the DTM generation page, the raster view of the working model
// in a black-framed picture (objectName "1004") and the "View in Hill Shade" check box ("1010"). It owns
// the model, the view's bitmap and hill-shade cache, and runs the page's long commands on a worker
// thread: meanwhile the page and the check boxes are disabled, the progress bar shows the command's stage
// with a Cancel button ("cancel") beside it, and the view keeps showing the picture drawn before the
// command. Cancel stops the command at its next progress report; the step leaves the model as before. The
// About box is offered in the window's context menu and on F1.
//
// The view draws every cell square, the tile centred in the picture with north up; the "Fill the frame"
// check box ("fill") stretches it over the whole picture instead, as the preview picture is drawn.
// The window can be resized: the page keeps its place and layout, the picture takes the rest. Under the
// picture a status line ("status") names the cell under the pointer: its map coordinates, height and
// class; under it a line ("shown") says which surface the view shows. Above the picture a line ("info")
// names the file, its points, version and format, CRS, cell size and grid size; beside it the legend
// ("legend") explains the colours and gives a scale bar. Shift + drag draws a cross-section: a profile
// panel ("profile") under the picture shows the points near the line by class, over the DTM and the
// prepared surface, and follows k, n, b and its width; the DTM of new cell classes and the points' index are
// made as a command of their own (with progress and Cancel), the section of before shown until then. The
// wheel zooms the view around the pointer, dragging pans it, a double click shows the whole tile again; a
// file dropped on the window is loaded as Load LAS loads it.
class CTervolanPlenmarkDlg : public QDialog, public ui::CDisplayHost {
    Q_OBJECT

public:
    // dialogs answers the page's file dialogs and messages; openFolder is where the first open dialog
    // starts (empty: the current folder).
    explicit CTervolanPlenmarkDlg(ui::CUserDialogs& dialogs, const QString& openFolder = {},
                                  QWidget* parent = nullptr);
    ~CTervolanPlenmarkDlg() override;

    // Loads the LAS file at path as Load LAS does after its dialog; false, doing nothing, while a command
    // runs.
    bool OpenFile(const QString& path);

    // The window's size at start: the larger of its template's size and kScreenShare of the screen's
    // available area, within that area less room for the window manager's frame, and not below its
    // minimum. The window opens centred on the screen.
    static QSize StartSize(const QSize& wanted, const QSize& minimum, const QSize& available);
    static constexpr double kScreenShare = 0.8;
    // Room left around the window for the frame and title bar that the window manager adds.
    static constexpr QSize kFrameAllowance{16, 48};

    QWidget* GetOwnerWindow() override { return this; }
    ui::CUserDialogs& GetDialogs() override { return m_dialogs; }
    void Invalidate() override;
    void RunCommand(ui::CCommandRunner::Job job, ui::CCommandRunner::Done done) override;
    void StopReadingCommand() override;

    bool IsBusy() const { return m_runner.IsBusy(); }
    model::CLidarModel& GetModel() { return m_model; }
    ui::CDisplayTab& GetDisplayTab() { return *m_displayTab; }
    const view::CBitmapEx& GetBitmap() const { return m_bitmap; }
    // How often the hill-shade cache has been rebuilt from the surface.
    int GetHillShadeBuilds() const { return m_hillShadeBuilds; }
    // How often the section's refined classes have been made.
    int GetSectionRefinements() const { return m_sectionRefinements; }
    // How often the section's DTM of the cell classes (with the points' index, when due) has been made.
    int GetSectionGroundBuilds() const { return m_sectionGroundBuilds; }
    // The part of the grid the view shows (the whole tile until zoomed).
    const view::ViewExtent& GetViewExtent() const { return m_extent; }
    // Where in the picture the view is drawn (the bitmap's size and place): square cells, centred, unless
    // "Fill the frame" stretches it over the whole picture.
    const view::PictureArea& GetViewArea() const { return m_area; }
    // The cross-section's line on the map, and whether its profile panel is shown.
    const view::SectionLine& GetSectionLine() const { return m_sectionLine; }
    bool IsSectionShown() const { return m_sectionShown; }
    // The map coordinates under a pixel of the picture (clamped to the drawing area), and back.
    QPointF PictureToMap(QPoint pos) const;
    QPointF MapToPicture(double x, double y) const;

    // The About box's command id, as the window's menu entry carries it.
    static constexpr int kIdmAboutBox = 0x0010;

protected:
    // Closing during a command stops it first: the worker must not outlive the model.
    void done(int result) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void OnInitDialog();
    void OnAbout();
    void OnSysCommand(int id);
    void OnPaint(QPainter* painter);
    void OnHillShadeClicked();
    void OnFillClicked();
    void OnBusyChanged(bool busy);
    void OnProgressChanged(const QString& stage, double fraction);
    void OnCancelClicked();
    void OnPointerMoved(QPoint pos);
    void OnPointerLeft();
    void OnWheelTurned(QPoint pos, double steps);
    void OnDragged(QPoint delta);
    void OnDoubleClicked();
    void OnSectionDragged(QPoint from, QPoint to, bool finished);
    void OnSaveProfile();
    void OnCloseProfile();
    // Takes the section again from the model (after a change of the classes, b or the width).
    void RefreshSection();
    // With "Refine with the points" checked the section shows the refined classes of the whole cloud:
    // they are made once per DTM of the cell classes and b, as a command of their own (with progress and
    // Cancel), started after the current event so as not to break into a chain of commands.
    void ScheduleSectionRefinement();
    void StartSectionRefinement();
    // The points' index (once per file) and the DTM of the cell classes (after a command or a change of
    // the classes) are made the same way, as a command that leaves the model as it was; meanwhile the
    // panel shows the section of before and says that it is being updated.
    void ScheduleSectionGround();
    void StartSectionGround();
    // Whether the index or the DTM the section needs is out of date.
    bool SectionIndexStale() const;
    bool SectionDtmStale() const;
    // Runs a section command, which leaves the model as it was: the page stays enabled, and any step of
    // the user stops it first.
    void RunSectionCommand(ui::CCommandRunner::Job job, ui::CCommandRunner::Done done);
    // Shows what a section command threw, unless it was cancelled.
    void ShowSectionError(std::exception_ptr error);

    // The title and the lines that describe the loaded file, from the model (after each step).
    // Drops the section and the points' index, which belong to the file loaded before.
    void ForgetSection();
    void ReadCloudCrs();
    void ShowModelFacts();
    // The legend for the view as drawn now.
    void UpdateLegend();
    // Places the controls for the window's size and gives the bitmap the picture's size.
    void LayoutControls();
    // The extent shown, back to the whole tile when the grid's size changed (a new Load).
    void FollowGrid();
    // The drawing area for the extent and the picture's size; the extent first widened to the picture's
    // shape when the cells are drawn square.
    void UpdateArea();
    // The pixel of the drawing area under pos (the picture's pixels from the top left), its row counted
    // from the area's bottom; false outside the area.
    bool AreaPixel(QPoint pos, int& px, int& py) const;
    // Whether the view may read the model now: it has a grid and no command is changing it.
    bool CanReadModel() const;
    void ShowStatus(QPoint pos);

    ui::CUserDialogs& m_dialogs;
    QString m_openFolder;

    QIcon m_hIcon;
    grid::DoubleGrid m_hillShade;
    view::CBitmapEx m_bitmap;
    ui::CPictureFrame* m_picture = nullptr;
    QTabWidget* m_tab = nullptr;
    ui::CDisplayTab* m_displayTab = nullptr;
    model::CLidarModel m_model;
    QCheckBox* m_hillShadeCheck = nullptr;
    QCheckBox* m_fillCheck = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_cancel = nullptr;
    QLabel* m_status = nullptr;
    // Above the picture the loaded file's facts, beside it the legend, under the status line what is shown.
    QLabel* m_info = nullptr;
    ui::CViewLegend* m_legend = nullptr;
    QLabel* m_shown = nullptr;
    // The CRS's name for the info line, read once per loaded file.
    // The loaded cloud's CRS name and the units of its lengths, read once per load (ReadCloudCrs).
    QString m_crsText;
    QString m_lengthUnit = QStringLiteral("m");
    QString m_heightUnit = QStringLiteral("m");
    int m_crsOfLoad = -1;

    // The cross-section: its panel, line, the index of the points by cell (built for the file in
    // load m_indexOf, 0 for none, at the first section) and whether the line is being drawn.
    ui::CProfilePanel* m_profile = nullptr;
    view::SectionLine m_sectionLine;
    bool m_sectionShown = false;
    bool m_sectionDrawing = false;
    view::CPointCellIndex m_pointIndex;
    int m_indexOf = 0;
    // What the section's classes were last taken against: the DTM of the cell classes in labels after
    // `commands` commands, and its tolerance for b.
    struct SectionGroundCache {
        int commands = -1;
        grid::IntGrid labels;
        grid::DoubleGrid dtm;
        double b = 0.0;
        view::SectionGround ground;
        // Bumped whenever ground is made again; the refined classes below are those of ground.
        int groundMade = 0;
        std::vector<std::uint8_t> refined;
        bool refinedReady = false;
    };
    SectionGroundCache m_sectionGround;
    // Commands finished so far: any of them may have changed the model's grids.
    int m_commandsDone = 0;
    // The command running is the section's refinement, which leaves the model as it was (and so is not
    // counted above), and whether one is to start after the current event.
    bool m_commandKeepsModel = false;
    bool m_refinementScheduled = false;
    int m_sectionRefinements = 0;
    bool m_groundScheduled = false;
    int m_sectionGroundBuilds = 0;

    // What the view shows, and the grid size it was set for.
    view::ViewExtent m_extent;
    int m_extentRows = 0;
    int m_extentCols = 0;
    view::PictureArea m_area;
    // Where the pointer is over the picture, for the status line after a change of the view.
    QPoint m_pointer;
    bool m_pointerInside = false;

    // The colour view's height range, found again after each change of the model instead of on every
    // paint, so that a paint costs the same for every grid size.
    view::HeightRange m_heightRange;
    bool m_heightRangeStale = true;
    // Whether m_bitmap holds a drawing of the model (shown again while a command runs).
    bool m_viewDrawn = false;
    int m_hillShadeBuilds = 0;

    // Declared after the model: destroyed (and its worker joined) before the model.
    ui::CCommandRunner m_runner;
};

} // namespace plenmark::app
