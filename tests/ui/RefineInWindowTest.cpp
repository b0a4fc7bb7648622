#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QCheckBox>
#include <QProcess>

#include "WindowTestSupport.h"
#include "synth/SyntheticLas.h"

namespace plenmark::app {
namespace {

// With "Refine with the points" checked, Classify in LAS File writes what run --refine --classified writes
// with the same k, n and b; unchecked, the classes of before. On terraces, where the refinement has work.
TEST_F(WindowTest, ClassifyWithRefinementWritesWhatRunRefineWrites)
{
    const std::string scene = Output("terraces.las");
    synth::SyntheticLasOptions options;
    options.scene.points = 150'000;
    options.scene.kind = synth::SceneKind::Terraces;
    synth::WriteSyntheticLas(options, scene);

    Load(scene);
    ASSERT_FALSE(m_dlg->GetModel().m_xyzGrid.empty());
    // Not the defaults, so that the run below must be given the same ones.
    Edit(1026)->setText(QStringLiteral("0.07"));
    Edit(1027)->setText(QStringLiteral("0.2"));
    Edit(1028)->setText(QStringLiteral("0.3"));
    Click(1022);
    auto* refine = Control<QCheckBox>(1037);
    ASSERT_TRUE(refine->isEnabled());

    m_dialogs.m_answers.push_back(Output("plain.las"));
    Click(57603);
    refine->click();
    m_dialogs.m_answers.push_back(Output("refined.las"));
    Click(57603);
    ASSERT_TRUE(m_dialogs.m_answers.empty());

    const auto run = [this, &scene](const char* output, bool withRefine) {
        QStringList args{QStringLiteral("run"),
                         QString::fromStdString(scene),
                         QStringLiteral("--quiet"),
                         QStringLiteral("--k"),
                         QStringLiteral("0.07"),
                         QStringLiteral("--n"),
                         QStringLiteral("0.2"),
                         QStringLiteral("--b"),
                         QStringLiteral("0.3"),
                         QStringLiteral("--classified"),
                         QString::fromStdString(Output(output))};
        if (withRefine) {
            args << QStringLiteral("--refine");
        }
        QProcess cli;
        cli.start(QStringLiteral(PLENMARK_CLI_PATH), args);
        ASSERT_TRUE(cli.waitForFinished(120000));
        ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    };
    run("cli_plain.las", false);
    run("cli_refined.las", true);
    const std::vector<char> refined = FileBytes(Output("refined.las"));
    ASSERT_FALSE(refined.empty());
    EXPECT_TRUE(refined == FileBytes(Output("cli_refined.las")));
    EXPECT_TRUE(FileBytes(Output("plain.las")) == FileBytes(Output("cli_plain.las")));
    EXPECT_FALSE(refined == FileBytes(Output("plain.las"))) << "the refinement changed no class";
}

} // namespace
} // namespace plenmark::app
