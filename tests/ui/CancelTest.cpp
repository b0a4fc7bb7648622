#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QPushButton>

#include "WindowTestSupport.h"
#include "model/CoreOperations.h"
#include "synth/SyntheticLas.h"

namespace plenmark::app {
namespace {

class CancelTest : public WindowTest {
protected:
    // A synthetic scene large enough that a command still runs when Cancel is pressed right after it
    // started: the commands report progress many times on the way. One per test, as tests run at once.
    const std::string& SceneFile()
    {
        if (m_scene.empty()) {
            m_scene = Output("scene.las");
            synth::SyntheticLasOptions options;
            options.scene.points = 1'500'000;
            synth::WriteSyntheticLas(options, m_scene);
        }
        return m_scene;
    }

    QPushButton* CancelButton() const { return Named<QPushButton>("cancel"); }

    // Presses Cancel while the command that started runs, and waits for its end.
    void CancelRunning() const
    {
        ASSERT_TRUE(m_dlg->IsBusy()) << "the command ended before Cancel";
        ASSERT_TRUE(CancelButton()->isVisible());
        ASSERT_TRUE(CancelButton()->isEnabled());
        CancelButton()->click();
        WaitIdle();
        EXPECT_FALSE(CancelButton()->isVisible());
    }
    // Clicks id and presses Cancel once the save dialog has been answered, while the file is written.
    void CancelTheWrite(int id, const std::string& path)
    {
        m_dialogs.m_answers.push_back(path);
        const std::size_t asked = m_dialogs.m_requests.size();
        Button(id)->click();
        while (m_dialogs.m_requests.size() == asked && m_dlg->IsBusy()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        ASSERT_EQ(m_dialogs.m_requests.size(), asked + 1) << "no save dialog";
        CancelRunning();
    }

    std::string m_scene;
};

TEST_F(CancelTest, CancelledLoadLeavesNoFileAndTheControlsOfNoFile)
{
    EXPECT_FALSE(CancelButton()->isVisible());
    m_dialogs.m_answers.push_back(SceneFile());
    Button(57601)->click();
    CancelRunning();
    const model::CLidarModel& model = m_dlg->GetModel();
    EXPECT_FALSE(model.HasGrid());
    EXPECT_FALSE(model.HasPoints());
    EXPECT_EQ(EnabledIds(), std::vector<int>{57601});
    EXPECT_EQ(m_dlg->windowTitle(), QStringLiteral("Tervolan - Plenmark"));
    // A cancel is the user's own choice: no message.
    EXPECT_TRUE(m_dialogs.m_messages.empty());
    // Load then works as ever.
    Load(SceneFile());
    EXPECT_TRUE(model.HasGrid());
    EXPECT_EQ(EnabledIds(), kAfterLoadIds);
}

TEST_F(CancelTest, CancelledFilterLeavesTheModelAsItWasAndFilterThenGivesTheSameClasses)
{
    Load(SceneFile());
    const model::CLidarModel& model = m_dlg->GetModel();
    const grid::IntGrid labelsAfterLoad = model.m_labels;
    Button(1022)->click();
    CancelRunning();
    EXPECT_FALSE(model.HasProfile());
    EXPECT_EQ(model.m_labels, labelsAfterLoad);
    EXPECT_EQ(EnabledIds(), kAfterLoadIds);
    EXPECT_TRUE(m_dialogs.m_messages.empty());

    // Filter runs to what a filter without the cancel gives.
    Click(1022);
    model::CLidarModel reference;
    model::LoadLas(reference, SceneFile());
    model::FilterSurface(reference, 50.0, 0.05, 0.15);
    ASSERT_TRUE(model.HasProfile());
    EXPECT_EQ(model.m_labels, reference.m_labels);
    EXPECT_EQ(model.m_filter.m_maxDiff, reference.m_filter.m_maxDiff);
    EXPECT_EQ(EnabledIds(), kAllPageIds);

    // A second filter cancelled keeps the first one's profile and classes, and every control.
    Edit(1009)->setText(QStringLiteral("30.0"));
    Button(1022)->click();
    CancelRunning();
    EXPECT_EQ(model.m_filter.m_maxDiff, reference.m_filter.m_maxDiff);
    EXPECT_EQ(model.m_filter.m_sizes, reference.m_filter.m_sizes);
    EXPECT_EQ(model.m_labels, reference.m_labels);
    EXPECT_EQ(EnabledIds(), kAllPageIds);
}

TEST_F(CancelTest, CancelledWritesLeaveNoFileAndThePointsTheirClasses)
{
    LoadAndFilter(SceneFile());
    m_dialogs.m_messages.clear();
    const model::CLidarModel& model = m_dlg->GetModel();
    std::vector<std::uint8_t> classes;
    for (const las::LASPoint* point : model.GetPointList()) {
        classes.push_back(point->GetClassification());
    }

    // Cancelled while the points are classified: they keep the classes they had, nothing is asked.
    m_dialogs.m_answers.push_back(Output("never.laz"));
    Button(57603)->click();
    CancelRunning();
    std::vector<std::uint8_t> after;
    for (const las::LASPoint* point : model.GetPointList()) {
        after.push_back(point->GetClassification());
    }
    EXPECT_TRUE(after == classes) << "the points' classes changed";
    m_dialogs.m_answers.clear();

    for (const auto& [id, name] :
         std::vector<std::pair<int, const char*>>{{57603, "cancelled.laz"}, {57605, "cancelled.txt"}}) {
        CancelTheWrite(id, Output(name));
        EXPECT_FALSE(std::filesystem::exists(Output(name))) << name;
    }
    EXPECT_TRUE(m_dialogs.m_messages.empty());
    EXPECT_EQ(EnabledIds(), kAllPageIds);
}

} // namespace
} // namespace plenmark::app
