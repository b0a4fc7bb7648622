#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>

#include "WindowTestSupport.h"
#include "model/CloudFacts.h"
#include "model/CoreOperations.h"
#include "model/ModelSection.h"
#include "synth/SyntheticLas.h"
#include "ui/CDisplayTab.h"
#include "ui/CProfilePanel.h"

namespace plenmark::app {
namespace {

class CrossSectionInWindowTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        m_scene = Output("scene.las");
        synth::SyntheticLasOptions options;
        options.scene.points = 200'000;
        synth::WriteSyntheticLas(options, m_scene);
    }

    QWidget* Picture() const { return Control<QWidget>(1004); }
    ui::CProfilePanel* Profile() const { return Named<ui::CProfilePanel>("profile"); }

    void Mouse(QEvent::Type type, QPoint pos, Qt::MouseButtons held) const
    {
        QMouseEvent event(type, QPointF(pos), Picture()->mapToGlobal(QPointF(pos)), Qt::LeftButton, held,
                          Qt::ShiftModifier);
        QApplication::sendEvent(Picture(), &event);
    }
    void ShiftDrag(QPoint from, QPoint to) const
    {
        Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
        Mouse(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
        Mouse(QEvent::MouseMove, to, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
        // The points' index and the DTM of the classes are made as a command.
        WaitIdle();
    }

    // The scene loaded and filtered, and a section 8 m wide drawn across most of it.
    void ShowSectionAcross()
    {
        LoadAndFilter(m_scene);
        const view::PictureArea area = m_dlg->GetViewArea();
        const int bottom = Picture()->height() - area.bottom;
        ShiftDrag({area.left + 5, bottom - area.height / 2},
                  {area.left + area.width - 5, bottom - area.height / 3});
        ASSERT_TRUE(m_dlg->IsSectionShown());
        Named<QDoubleSpinBox>("sectionWidth")->setValue(8.0);
    }

    // The section the core takes for the window's line and width with the page's k, n and b now.
    model::CrossSection CoreSection() const
    {
        model::CLidarModel& model = m_dlg->GetModel();
        const view::CPointCellIndex index(model, model.Geometry());
        view::SectionGround ground;
        if (model::DescribeCloud(model).classified) {
            ground = view::SectionGroundOf(model::DtmOfCurrentClasses(model), m_dlg->GetDisplayTab().GetB());
        }
        return model::TakeCrossSection(model, index, ground, m_dlg->GetSectionLine(),
                                       Profile()->GetWidth() / 2.0);
    }
    // Two lines of the section equal, a NaN (no height) matching a NaN.
    static bool SameLine(const std::vector<view::SectionSample>& a, const std::vector<view::SectionSample>& c)
    {
        return std::equal(a.begin(), a.end(), c.begin(), c.end(), [](const auto& p, const auto& q) {
            return p.along == q.along && (p.z == q.z || (std::isnan(p.z) && std::isnan(q.z)));
        });
    }
    static int Count(const model::CrossSection& section, view::SectionClass cls)
    {
        int n = 0;
        for (const view::SectionPoint& point : section.points) {
            n += point.cls == cls ? 1 : 0;
        }
        return n;
    }

    std::string m_scene;
};

TEST_F(CrossSectionInWindowTest, ShiftDragShowsTheSectionAndItFollowsTheParameters)
{
    LoadAndFilter(m_scene);
    EXPECT_FALSE(m_dlg->IsSectionShown());
    EXPECT_FALSE(Profile()->isVisible());
    const int fullHeight = Picture()->height();

    const view::PictureArea area = m_dlg->GetViewArea();
    const QPoint from(area.left + area.width / 8, Picture()->height() - area.bottom - area.height / 2);
    const QPoint to(area.left + area.width * 7 / 8, Picture()->height() - area.bottom - area.height / 3);
    const QPointF start = m_dlg->PictureToMap(from);
    const QPointF end = m_dlg->PictureToMap(to);
    ShiftDrag(from, to);
    ASSERT_TRUE(m_dlg->IsSectionShown());
    EXPECT_TRUE(Profile()->isVisible());
    EXPECT_LT(Picture()->height(), fullHeight) << "the profile takes room under the view";
    EXPECT_EQ(m_dlg->GetSectionLine(), (view::SectionLine{start.x(), start.y(), end.x(), end.y()}));
    // A plain drag did not pan.
    EXPECT_EQ(m_dlg->GetViewExtent(),
              view::WholeTile(m_dlg->GetModel().m_xyzGrid.rows(), m_dlg->GetModel().m_xyzGrid.cols()));

    const model::CrossSection& shown = Profile()->GetPlot().GetSection();
    model::CrossSection expected = CoreSection();
    ASSERT_GT(expected.points.size(), 50u);
    EXPECT_EQ(shown.points, expected.points);
    EXPECT_GT(Count(shown, view::SectionClass::Ground), 0);
    EXPECT_GT(Count(shown, view::SectionClass::NonGround), 0);
    EXPECT_FALSE(shown.dtm.empty());
    EXPECT_FALSE(shown.surface.empty());

    // k, n and b change the classes at once; the width the points taken.
    struct Step {
        const char* name;
        int id;
    };
    for (const Step& step :
         std::vector<Step>{{"k up", 1030}, {"n up", 1032}, {"b up", 1034}, {"b down", 1033}}) {
        Click(step.id);
        expected = CoreSection();
        EXPECT_EQ(Profile()->GetPlot().GetSection().points, expected.points) << step.name;
    }
    const std::size_t narrow = Profile()->GetPlot().GetSection().points.size();
    Named<QDoubleSpinBox>("sectionWidth")->setValue(8.0);
    EXPECT_GT(Profile()->GetPlot().GetSection().points.size(), narrow);
    EXPECT_EQ(Profile()->GetPlot().GetSection().points, CoreSection().points);

    // Saved as a PNG under the name typed, with the extension added.
    m_dialogs.m_answers.push_back(Output("profile"));
    Named<QPushButton>("saveProfile")->click();
    ASSERT_FALSE(m_dialogs.m_requests.empty());
    EXPECT_EQ(m_dialogs.m_requests.back().proposedName, QStringLiteral("scene_section.png"));
    QImage saved;
    ASSERT_TRUE(saved.load(QString::fromStdString(Output("profile.png"))));
    EXPECT_GE(saved.width(), 800);
    ASSERT_FALSE(m_dialogs.m_messages.empty());
    EXPECT_EQ(m_dialogs.m_messages.back().text,
              QStringLiteral("File saved: ") + QString::fromStdString(Output("profile.png")));

    // Close gives the view its room back; a new Load forgets the section.
    Named<QPushButton>("closeProfile")->click();
    EXPECT_FALSE(m_dlg->IsSectionShown());
    EXPECT_EQ(Picture()->height(), fullHeight);
    ShiftDrag(from, to);
    ASSERT_TRUE(m_dlg->IsSectionShown());
    Load(m_scene);
    EXPECT_FALSE(m_dlg->IsSectionShown());
}

// A k step keeps the section of before on show while the DTM of the new classes is made as a command;
// once made, the section is what a fresh synchronous build gives: its points with their classes and the
// DTM and surface lines. A step meanwhile stops it; Cancel keeps the section of before and says so.
TEST_F(CrossSectionInWindowTest, AStepMakesTheDtmAsACommandAndEndsWithTheSynchronousSection)
{
    ASSERT_NO_FATAL_FAILURE(ShowSectionAcross());
    const auto* info = Named<QLabel>("sectionInfo");
    const auto expectSynchronous = [&](const char* when) {
        const model::CrossSection& shown = Profile()->GetPlot().GetSection();
        const model::CrossSection expected = CoreSection();
        ASSERT_GT(expected.points.size(), 200u) << when;
        EXPECT_EQ(shown.points, expected.points) << when;
        EXPECT_TRUE(SameLine(shown.dtm, expected.dtm)) << when;
        EXPECT_TRUE(SameLine(shown.surface, expected.surface)) << when;
        EXPECT_FALSE(shown.dtm.empty()) << when;
    };
    expectSynchronous("drawn");

    // Up to a few k steps, until one changes a class of the section or its DTM line.
    bool changed = false;
    for (int step = 0; step < 4 && !changed; ++step) {
        const model::CrossSection before = Profile()->GetPlot().GetSection();
        const int builds = m_dlg->GetSectionGroundBuilds();
        Button(1030)->click();
        EXPECT_EQ(Profile()->GetPlot().GetSection().points, before.points)
            << "shown until the new one is made";
        EXPECT_EQ(info->text(), QStringLiteral("Updating the section\u2026"));
        WaitIdle();
        EXPECT_EQ(m_dlg->GetSectionGroundBuilds(), builds + 1);
        expectSynchronous("after k up");
        changed = Profile()->GetPlot().GetSection().points != before.points ||
                  !SameLine(Profile()->GetPlot().GetSection().dtm, before.dtm);
    }
    EXPECT_TRUE(changed) << "no k step changed the section: the comparisons proved nothing";

    // The page stays usable meanwhile: a step while the DTM is being made stops that command and starts
    // one for its own classes.
    const int buildsBefore = m_dlg->GetSectionGroundBuilds();
    bool enabledWhileBusy = false;
    Button(1030)->click();
    QMetaObject::invokeMethod(
        m_dlg.get(),
        [this, &enabledWhileBusy] {
            enabledWhileBusy = m_dlg->IsBusy() && Button(1030)->isEnabled();
            Button(1030)->click();
        },
        Qt::QueuedConnection);
    WaitIdle();
    EXPECT_TRUE(enabledWhileBusy);
    EXPECT_EQ(m_dlg->GetSectionGroundBuilds(), buildsBefore + 1) << "the first command was not stopped";
    expectSynchronous("after a step that stopped the one before");

    // Cancel pressed as soon as the command runs: the section of before stays, marked, until the next step.
    const model::CrossSection before = Profile()->GetPlot().GetSection();
    const int builds = m_dlg->GetSectionGroundBuilds();
    Button(1029)->click();
    auto* cancel = Named<QPushButton>("cancel");
    QMetaObject::invokeMethod(
        m_dlg.get(), [cancel] { cancel->click(); }, Qt::QueuedConnection);
    WaitIdle();
    EXPECT_EQ(m_dlg->GetSectionGroundBuilds(), builds);
    EXPECT_EQ(Profile()->GetPlot().GetSection().points, before.points);
    EXPECT_TRUE(info->text().startsWith(QStringLiteral("Not updated"))) << info->text().toStdString();
    Button(1030)->click();
    WaitIdle();
    expectSynchronous("after the cancel and k up");
}

TEST_F(CrossSectionInWindowTest, BeforeFilterThePointsAreNotClassified)
{
    Load(m_scene);
    const view::PictureArea area = m_dlg->GetViewArea();
    const int bottom = Picture()->height() - area.bottom;
    ShiftDrag({area.left + 10, bottom - area.height / 2},
              {area.left + area.width - 10, bottom - area.height / 2});
    ASSERT_TRUE(m_dlg->IsSectionShown());
    const model::CrossSection& shown = Profile()->GetPlot().GetSection();
    ASSERT_FALSE(shown.points.empty());
    EXPECT_EQ(Count(shown, view::SectionClass::NotClassified), static_cast<int>(shown.points.size()));
    EXPECT_TRUE(shown.dtm.empty());
    EXPECT_FALSE(shown.surface.empty());
    EXPECT_EQ(shown.points, CoreSection().points);
}

// The section's classes are the classes of the cloud's points that Classify in LAS File writes: with
// "Refine with the points" checked, those of the refinement, made once per change of the cell classes or b
// (a new width or line reuses them), in a command of its own.
TEST_F(CrossSectionInWindowTest, RefineShowsTheRefinedClassesOfThePoints)
{
    ASSERT_NO_FATAL_FAILURE(ShowSectionAcross());
    auto* refine = Control<QCheckBox>(1037);
    ASSERT_TRUE(refine->isEnabled());
    EXPECT_FALSE(refine->isChecked());

    // The classes of every point, as Classify in LAS File gives them without and with the refinement.
    model::CLidarModel& model = m_dlg->GetModel();
    const auto pointClasses = [this, &model](bool refined) {
        model::ClassifyPoints(model, m_dlg->GetDisplayTab().GetB());
        if (refined) {
            model::RefineClassifiedPoints(model, m_dlg->GetDisplayTab().GetRefineParameters());
        }
        std::vector<std::uint8_t> classes;
        for (const las::LASPoint* point : model.GetPointList()) {
            classes.push_back(point->GetClassification());
        }
        return classes;
    };
    // How many of the section's points are not in the class the cloud's point has.
    const auto mismatches = [](const model::CrossSection& section, const std::vector<std::uint8_t>& classes) {
        int wrong = 0;
        for (const view::SectionPoint& point : section.points) {
            const auto expected =
                classes[point.index] == 2 ? view::SectionClass::Ground : view::SectionClass::NonGround;
            wrong += point.cls == expected ? 0 : 1;
        }
        return wrong;
    };
    const std::vector<std::uint8_t> plain = pointClasses(false);
    const std::vector<std::uint8_t> refined = pointClasses(true);
    ASSERT_NE(plain, refined) << "the scene must give the refinement something to change";
    const model::CrossSection& shown = Profile()->GetPlot().GetSection();
    ASSERT_GT(shown.points.size(), 200u);
    EXPECT_EQ(mismatches(shown, plain), 0);

    refine->click();
    WaitIdle();
    EXPECT_EQ(m_dlg->GetSectionRefinements(), 1);
    EXPECT_EQ(mismatches(Profile()->GetPlot().GetSection(), refined), 0);
    EXPECT_NE(mismatches(Profile()->GetPlot().GetSection(), plain), 0)
        << "the refinement changes some of the section's points";
    // The DTM drawn stays the cells'.
    EXPECT_FALSE(Profile()->GetPlot().GetSection().dtm.empty());
    EXPECT_TRUE(SameLine(Profile()->GetPlot().GetSection().dtm, CoreSection().dtm));

    // A new width, a repaint or a new line reuse the classes made.
    Named<QDoubleSpinBox>("sectionWidth")->setValue(6.0);
    Picture()->repaint();
    const view::PictureArea area = m_dlg->GetViewArea();
    const int bottom = Picture()->height() - area.bottom;
    ShiftDrag({area.left + 5, bottom - area.height / 3},
              {area.left + area.width - 5, bottom - area.height / 2});
    WaitIdle();
    EXPECT_EQ(m_dlg->GetSectionRefinements(), 1);
    EXPECT_EQ(mismatches(Profile()->GetPlot().GetSection(), refined), 0);

    // Off shows the cells' classes at once; on again, the classes made before.
    refine->click();
    WaitIdle();
    EXPECT_EQ(mismatches(Profile()->GetPlot().GetSection(), plain), 0);
    refine->click();
    WaitIdle();
    EXPECT_EQ(m_dlg->GetSectionRefinements(), 1);
    EXPECT_EQ(mismatches(Profile()->GetPlot().GetSection(), refined), 0);

    // k and b each make them again, for their new classes.
    for (const int id : {1030, 1034}) {
        Click(id);
        WaitIdle();
        EXPECT_EQ(mismatches(Profile()->GetPlot().GetSection(), pointClasses(true)), 0) << id;
    }
    EXPECT_EQ(m_dlg->GetSectionRefinements(), 3);
}

} // namespace
} // namespace plenmark::app
