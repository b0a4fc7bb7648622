#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>

#include "WindowTestSupport.h"
#include "synth/SyntheticLas.h"
#include "ui/CProfilePanel.h"

namespace plenmark::app {
namespace {

// Pictures of the window at three screen sizes with the synthetic sample scene filtered, the legend and
// a cross-section through buildings and trees: build/.../ui-output/screenshots/window-WxH.png and
// section-WxH.png (the README shows the 1280 x 720 ones). The test checks what each picture must show.
TEST_F(WindowTest, ScreenshotsAtThreeScreenSizes)
{
    const std::string scene = Output("sample.las");
    synth::SyntheticLasOptions options;
    options.scene.points = 400'000;
    synth::WriteSyntheticLas(options, scene);
    LoadAndFilter(scene);
    const std::filesystem::path folder = std::filesystem::path(PLENMARK_TEST_OUTPUT_DIR) / "screenshots";
    std::filesystem::create_directories(folder);

    struct Size {
        int width;
        int height;
    };
    for (const Size& s : std::vector<Size>{{1024, 600}, {1280, 720}, {1920, 1080}}) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        // The whole screen, as a maximised window has it.
        m_dlg->resize(QSize(s.width, s.height).expandedTo(m_dlg->minimumSize()));
        QApplication::processEvents();
        QWidget* picture = Control<QWidget>(1004);
        // A section from the west edge to the east, a little south of the middle, where the scene's
        // buildings stand.
        const view::PictureArea& area = m_dlg->GetViewArea();
        const int y = picture->height() - area.bottom - area.height * 2 / 5;
        const QPoint from(area.left + area.width / 20, y);
        const QPoint to(area.left + area.width * 19 / 20, y - area.height / 10);
        for (const auto& [type, pos, held] : std::vector<std::tuple<QEvent::Type, QPoint, Qt::MouseButtons>>{
                 {QEvent::MouseButtonPress, from, Qt::LeftButton},
                 {QEvent::MouseMove, to, Qt::LeftButton},
                 {QEvent::MouseButtonRelease, to, Qt::NoButton}}) {
            QMouseEvent event(type, QPointF(pos), picture->mapToGlobal(QPointF(pos)), Qt::LeftButton, held,
                              Qt::ShiftModifier);
            QApplication::sendEvent(picture, &event);
        }
        WaitIdle();
        ASSERT_TRUE(m_dlg->IsSectionShown());
        // The status line names a cell, as it would under the pointer; the picture is smaller now.
        const view::PictureArea& shrunk = m_dlg->GetViewArea();
        const QPointF pointer(shrunk.left + shrunk.width / 3,
                              picture->height() - shrunk.bottom - shrunk.height / 2);
        QMouseEvent move(QEvent::MouseMove, pointer, picture->mapToGlobal(pointer), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(picture, &move);
        QApplication::processEvents();

        const QImage window = m_dlg->grab().toImage();
        EXPECT_EQ(window.size(), m_dlg->size());
        const auto* profile = Named<ui::CProfilePanel>("profile");
        EXPECT_TRUE(m_dlg->rect().contains(profile->geometry()));
        EXPECT_TRUE(m_dlg->rect().contains(Named<QWidget>("legend")->geometry()));
        EXPECT_TRUE(Named<QLabel>("status")->text().startsWith(QStringLiteral("X ")));
        const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
        EXPECT_TRUE(window.save(QString::fromStdString((folder / ("window-" + size + ".png")).string())));
        EXPECT_TRUE(Named<ui::CProfilePanel>("profile")->grab().save(
            QString::fromStdString((folder / ("section-" + size + ".png")).string())));
        Named<QPushButton>("closeProfile")->click();
    }
}

} // namespace
} // namespace plenmark::app
