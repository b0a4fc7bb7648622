#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>

#include "WindowTestSupport.h"
#include "model/ModelOutputs.h"
#include "support/RealData.h"
#include "view/CBitmapEx.h"
#include "view/PreviewImage.h"
#include "view/RasterView.h"

namespace plenmark::app {
namespace {

// The bitmap as it should appear on screen: its first row at the bottom.
QImage ScreenImage(const view::CBitmapEx& bitmap)
{
    QImage image(bitmap.GetWidth(), bitmap.GetHeight(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // GetPixel takes the row first, setPixel the column. In a bitmap of height 3 the
            // image's top line reads row 2. The upper byte makes the pixel opaque.
            image.setPixel(x, y, 0xFF000000u | bitmap.GetPixel(bitmap.GetHeight() - 1 - y, x));
        }
    }
    return image;
}

class ViewInWindowTest : public WindowTest {
protected:
    // The drawing area's part of the picture on screen.
    QImage Shown() const
    {
        QWidget* picture = Control<QWidget>(1004);
        const view::PictureArea& area = m_dlg->GetViewArea();
        return picture->grab()
            .toImage()
            .convertToFormat(QImage::Format_RGB32)
            .copy(area.left, picture->height() - area.bottom - area.height, area.width, area.height);
    }

    view::CBitmapEx PictureSized() const
    {
        view::CBitmapEx bitmap;
        bitmap.Create(m_dlg->GetBitmap().GetWidth(), m_dlg->GetBitmap().GetHeight());
        return bitmap;
    }
    QImage HillShadeByCore() const
    {
        view::CBitmapEx bitmap = PictureSized();
        grid::DoubleGrid shade;
        view::BuildHillShade(m_dlg->GetModel().m_surface, m_dlg->GetModel().m_cellSize, shade);
        view::DrawShadeView(shade, m_dlg->GetModel().m_labels, bitmap);
        return ScreenImage(bitmap);
    }
    QImage ColourByCore() const
    {
        view::CBitmapEx bitmap = PictureSized();
        model::DrawColourView(m_dlg->GetModel(), bitmap);
        return ScreenImage(bitmap);
    }
};

TEST_F(ViewInWindowTest, PictureIsTheCoreDrawingWithNorthUp)
{
    PLENMARK_REQUIRE_REAL_DATA();
    Load(DataFile("las12_fmt1_Topography.las"));
    const QImage hillShade = Shown();
    ASSERT_EQ(hillShade.size(), QSize(m_dlg->GetBitmap().GetWidth(), m_dlg->GetBitmap().GetHeight()));
    EXPECT_EQ(hillShade, HillShadeByCore());
    EXPECT_EQ(m_dlg->GetHillShadeBuilds(), 1);

    // The check box repaints in the other mode at once; the shade cache stays.
    Control<QCheckBox>(1010)->click();
    const QImage colour = Shown();
    EXPECT_EQ(colour, ColourByCore());
    EXPECT_NE(colour, hillShade);
    Control<QCheckBox>(1010)->click();
    EXPECT_EQ(Shown(), hillShade);
    EXPECT_EQ(m_dlg->GetHillShadeBuilds(), 1);

    // Filter changes the labels only: new hues, same cache.
    Click(1022);
    const QImage filtered = Shown();
    EXPECT_NE(filtered, hillShade);
    EXPECT_EQ(filtered, HillShadeByCore());
    EXPECT_EQ(m_dlg->GetHillShadeBuilds(), 1);

    // DTM generation changes the surface: the cache is rebuilt once.
    m_dialogs.m_answers.push_back(std::nullopt);
    Click(57605);
    EXPECT_EQ(Shown(), HillShadeByCore());
    EXPECT_EQ(Shown(), HillShadeByCore());
    EXPECT_EQ(m_dlg->GetHillShadeBuilds(), 2);
}

TEST_F(ViewInWindowTest, PreviewIsThePictureOfTheHillShadeView)
{
    PLENMARK_REQUIRE_REAL_DATA();
    LoadAndFilter(DataFile("las12_fmt1_Topography.las"));
    // The preview stretches the tile over its picture, as the window does when told to fill the frame.
    Named<QCheckBox>("fill")->click();
    ASSERT_EQ(m_dlg->GetViewArea(),
              (view::PictureArea{0, 0, Control<QWidget>(1004)->width(), Control<QWidget>(1004)->height()}));
    const std::string path =
        (std::filesystem::path(PLENMARK_TEST_OUTPUT_DIR) / "preview_after_filter.png").string();
    model::WritePreviewPng(m_dlg->GetModel(), m_dlg->GetBitmap().GetWidth(), m_dlg->GetBitmap().GetHeight(),
                           path);
    QImage preview;
    ASSERT_TRUE(preview.load(QString::fromStdString(path))) << path;
    EXPECT_EQ(preview.convertToFormat(QImage::Format_RGB32), Shown());
}

} // namespace
} // namespace plenmark::app
