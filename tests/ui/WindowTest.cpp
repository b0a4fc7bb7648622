#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QTabWidget>
#include <QTimer>

#include "WindowTestSupport.h"
#include "export/ClassifiedLasOutput.h"
#include "export/DtmLasOutput.h"
#include "export/DtmTextOutput.h"
#include "filter/CellClassification.h"
#include "filter/PointClassification.h"
#include "las/CLasException.h"
#include "model/CoreOperations.h"
#include "model/FilterParameters.h"
#include "model/ModelOutputs.h"
#include "support/RealData.h"
#include "ui/CDisplayTab.h"
#include "ui/NumberText.h"

namespace plenmark::app {
namespace {

// Names of input tiles that DataFile turns into full paths. The topography tile is used where
// classification results matter; the smaller cloud serves where any loadable file will do.
constexpr const char* kTopography = "las12_fmt1_Topography.las";
constexpr const char* kSmallCloud = "las12_fmt1_point-time.las";

const CScriptedDialogs::Message kDone{QStringLiteral("Done."), QStringLiteral("Tervolan - Plenmark")};
const QString kCloudFilter = QStringLiteral("LAS or LAZ file (*.las *.laz *.LAS *.LAZ)");

// What a save says: the path written, under the window's title.
CScriptedDialogs::Message FileSaved(const std::string& path, const char* loaded)
{
    return {QStringLiteral("File saved: ") + QString::fromStdString(path),
            QStringLiteral("Plenmark \u2013 ") + QString::fromLatin1(loaded)};
}

TEST_F(WindowTest, StartsWithOnlyLoadLasEnabled)
{
    EXPECT_EQ(m_dlg->windowTitle(), QStringLiteral("Tervolan - Plenmark"));
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Local AppWizard-Generated Applications"));
    EXPECT_EQ(EnabledIds(), std::vector<int>{57601});

    auto* check = Control<QCheckBox>(1010);
    EXPECT_EQ(check->text(), QStringLiteral("View in Hill Shade"));
    EXPECT_TRUE(check->isChecked());
    auto* tab = Control<QTabWidget>(1002);
    EXPECT_EQ(tab->count(), 1);
    EXPECT_EQ(tab->tabText(0), QStringLiteral("DTM generation"));

    struct Text {
        int id;
        const char* text;
    };
    for (const Text& t : std::vector<Text>{{1009, "50.0"}, {1026, "0.05"}, {1027, "0.15"}, {1028, "0.25"}}) {
        EXPECT_EQ(Edit(t.id)->text(), QString::fromLatin1(t.text)) << t.id;
    }
    // The fields start from the values the command line uses when no option is given.
    const model::FilterParameters defaults;
    EXPECT_EQ(ui::ReadNumber(Edit(1009)->text()), defaults.maxSize);
    EXPECT_EQ(ui::ReadNumber(Edit(1026)->text()), defaults.k);
    EXPECT_EQ(ui::ReadNumber(Edit(1027)->text()), defaults.n);
    EXPECT_EQ(ui::ReadNumber(Edit(1028)->text()), defaults.b);
    for (const Text& t : std::vector<Text>{{57601, "Load LAS"},
                                           {1022, "Filter"},
                                           {1029, "<"},
                                           {1030, ">"},
                                           {1031, "<"},
                                           {1032, ">"},
                                           {1033, "<"},
                                           {1034, ">"},
                                           {57604, "Generate DTM in LAS File"},
                                           {57605, "Generate DTM in TXT File"},
                                           {57606, "Generate DTM in GeoTIFF File"},
                                           {57607, "Generate DTM in ASCII grid"},
                                           {57608, "Generate DTM picture (PNG)"},
                                           {57603, "Classsify in LAS File"}}) {
        EXPECT_EQ(Button(t.id)->text(), QString::fromLatin1(t.text)) << t.id;
    }

    // Tab order of the page's controls.
    std::vector<int> order;
    QWidget* widget = Button(57601);
    for (int steps = 0; steps < 200 && order.size() < kAllPageIds.size(); ++steps) {
        bool ok = false;
        const int id = widget->objectName().toInt(&ok);
        if (ok && std::find(kAllPageIds.begin(), kAllPageIds.end(), id) != kAllPageIds.end() &&
            std::find(order.begin(), order.end(), id) == order.end()) {
            order.push_back(id);
        }
        widget = widget->nextInFocusChain();
    }
    EXPECT_EQ(order, (std::vector<int>{57601, 57604, 57603, 1009, 1022, 1026, 1027, 1028, 1029, 1030, 1031,
                                       1032, 1033, 1034, 57605, 57606, 57607, 57608}));

    // Every control of the page lies inside it, and no button's text is cut off.
    const QWidget& page = m_dlg->GetDisplayTab();
    for (const int id : kAllPageIds) {
        const QWidget* control = Control<QWidget>(id);
        EXPECT_TRUE(page.rect().contains(control->geometry())) << id;
        if (auto* button = qobject_cast<const QPushButton*>(control)) {
            EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width() - 4) << id;
        }
    }
    auto* decoration = Control<QLabel>(1044);
    EXPECT_EQ(decoration->size(), QSize(199, 105));
    EXPECT_TRUE(page.rect().contains(decoration->geometry()));

    // Nothing is drawn before a file is loaded, in either view.
    auto* picture = Control<QWidget>(1004);
    const QImage empty = picture->grab().toImage();
    check->click();
    EXPECT_EQ(picture->grab().toImage(), empty);
    EXPECT_EQ(m_dlg->GetHillShadeBuilds(), 0);
}

TEST_F(WindowTest, CancelledFirstLoadLeavesOnlyLoadLasEnabled)
{
    m_dialogs.m_answers.push_back(std::nullopt);
    Click(57601);
    ASSERT_EQ(m_dialogs.m_requests.size(), 1u);
    EXPECT_EQ(m_dialogs.m_requests[0].kind, "open");
    EXPECT_EQ(m_dialogs.m_requests[0].filter, kCloudFilter);
    EXPECT_EQ(m_dialogs.m_requests[0].folder, QString::fromLatin1(kOpenFolder));
    // Nothing is loaded, so there is nothing to filter.
    EXPECT_EQ(EnabledIds(), std::vector<int>{57601});
    EXPECT_TRUE(m_dialogs.m_messages.empty());
}

TEST_F(WindowTest, LoadRunsOffTheUserInterfaceThreadWithProgress)
{
    PLENMARK_REQUIRE_REAL_DATA();
    QProgressBar* bar = m_dlg->findChild<QProgressBar*>(QStringLiteral("progress"));
    ASSERT_NE(bar, nullptr);
    std::vector<QString> stages;
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [&] { stages.push_back(bar->format()); });

    m_dialogs.m_answers.push_back(DataFile(kTopography));
    Button(57601)->click();
    // The command runs on the worker: the window is busy, the page disabled, the progress shown.
    EXPECT_TRUE(m_dlg->IsBusy());
    EXPECT_FALSE(m_dlg->GetDisplayTab().isEnabled());
    EXPECT_FALSE(Control<QCheckBox>(1010)->isEnabled());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(m_dlg->findChild<QLabel*>(QStringLiteral("status"))->text(),
              QStringLiteral("Working; Cancel stops it."));
    WaitIdle();

    EXPECT_TRUE(m_dlg->GetDisplayTab().isEnabled());
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(stages.empty());
    EXPECT_EQ(m_dlg->GetDisplayTab().GetFileTitle(), "las12_fmt1_Topography");
    EXPECT_EQ(EnabledIds(), kAfterLoadIds);
    EXPECT_FALSE(m_dlg->GetModel().m_xyzGrid.empty());
    EXPECT_TRUE(m_dialogs.m_messages.empty());
}

TEST_F(WindowTest, ClosingDuringACommandStopsItFirst)
{
    m_dialogs.m_answers.push_back(DataFile(kTopography));
    Button(57601)->click();
    ASSERT_TRUE(m_dlg->IsBusy());
    // Closing has to end the command before reject() returns, because the very next line expects
    // the window to be idle without any waiting.
    m_dlg->reject();
    EXPECT_FALSE(m_dlg->IsBusy());
    EXPECT_FALSE(m_dlg->isVisible());
    // The abandoned command's end is not delivered to the closed window.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_dialogs.m_messages.empty());
    // Destroys the window inside the test body, so that tearing it down after an abandoned command
    // is exercised here as well.
    m_dlg.reset();
}

TEST_F(WindowTest, FilterSaysDoneOnceAndEnablesEverything)
{
    PLENMARK_REQUIRE_REAL_DATA();
    LoadAndFilter(DataFile(kTopography));
    EXPECT_EQ(m_dialogs.m_messages, std::vector<CScriptedDialogs::Message>{kDone});
    EXPECT_EQ(EnabledIds(), kAllPageIds);
    EXPECT_FALSE(m_dlg->GetModel().m_labels.empty());
    EXPECT_EQ(m_dlg->GetModel().m_labels, m_dlg->GetModel().m_filter.m_classes);

    // The window after Filter, for a look by eye.
    QApplication::processEvents();
    m_dlg->grab().save(QString::fromStdString(
        (std::filesystem::path(PLENMARK_TEST_OUTPUT_DIR) / "window_after_filter.png").string()));

    // A new Load returns to the second state.
    Load(DataFile(kSmallCloud));
    EXPECT_EQ(EnabledIds(), kAfterLoadIds);
}

TEST_F(WindowTest, ArrowButtonsStepAndReclassify)
{
    PLENMARK_REQUIRE_REAL_DATA();
    LoadAndFilter(DataFile(kTopography));
    ASSERT_EQ(EnabledIds(), kAllPageIds);
    m_dialogs.m_messages.clear();

    struct Case {
        const char* name;
        int edit;
        const char* text;
        int button;
        int clicks;
        const char* shown;
        // The k and n the last click classified with.
        double k;
        double n;
    };
    const std::vector<Case> cases = {
        {"k 0.10 down", 1026, "0.10", 1029, 1, "0.09", 0.1 - 0.01, 0.15},
        {"k 0.10 up", 1026, "0.10", 1030, 1, "0.15", 0.1 + 0.05, 0.15},
        {"k 0.02 down twice", 1026, "0.02", 1029, 2, "0.00", 0.0, 0.15},
        {"k 0.00 stays", 1026, "0.00", 1029, 1, "0.00", 0.0, 0.15},
        {"k 2.45 up", 1026, "2.45", 1030, 1, "2.50", 2.5, 0.15},
        {"k 2.50 stays", 1026, "2.50", 1030, 1, "2.50", 2.5, 0.15},
        {"n 4.98 up", 1027, "4.98", 1032, 1, "5.00", 0.05, 5.0},
        {"n 0.10 down", 1027, "0.10", 1031, 1, "0.09", 0.05, 0.1 - 0.01},
        {"k 0.123 up written as 0.17", 1026, "0.123", 1030, 1, "0.17", 0.123 + 0.05, 0.15},
        {"text that is no number reads 0", 1026, "abc", 1030, 1, "0.01", 0.01, 0.15},
        // Only 19 characters are read: 0.09999999999999999 is below 0.1 (the whole text would round
        // to 0.1 and step by 0.05).
        {"first 19 characters", 1026, "0.0999999999999999999", 1030, 1, "0.11", 0.09999999999999999 + 0.01,
         0.15},
        {"b 0.25 down", 1028, "0.25", 1033, 1, "0.20", 0.05, 0.15},
        {"b 0.05 up", 1028, "0.05", 1034, 1, "0.06", 0.05, 0.15},
        {"b 4.98 up", 1028, "4.98", 1034, 1, "5.00", 0.05, 0.15},
    };
    const model::CLidarModel& model = m_dlg->GetModel();
    for (const Case& c : cases) {
        Edit(1026)->setText(QStringLiteral("0.05"));
        Edit(1027)->setText(QStringLiteral("0.15"));
        Edit(1028)->setText(QStringLiteral("0.25"));
        Edit(c.edit)->setText(QString::fromLatin1(c.text));
        for (int i = 0; i < c.clicks; ++i) {
            Click(c.button);
        }
        EXPECT_EQ(Edit(c.edit)->text(), QString::fromLatin1(c.shown)) << c.name;
        filter::CFilterState expected = model.m_filter;
        filter::ClassifyCells(expected, c.k, c.n);
        EXPECT_TRUE(model.m_labels == expected.m_classes) << c.name;
    }
    EXPECT_TRUE(m_dialogs.m_messages.empty());

    // 0.173, not the 0.17 shown, is what classified.
    Edit(1026)->setText(QStringLiteral("0.123"));
    Click(1030);
    filter::CFilterState shown = model.m_filter;
    filter::ClassifyCells(shown, 0.17, 0.15);
    filter::CFilterState used = model.m_filter;
    filter::ClassifyCells(used, 0.123 + 0.05, 0.15);
    EXPECT_TRUE(model.m_labels == used.m_classes);
    EXPECT_TRUE(shown.m_classes != used.m_classes) << "the tile does not tell 0.17 from 0.173";
}

// The three outputs after one Load and Filter, in the order Classify, DTM LAS, DTM text, against the
// core operations in the same order.
TEST_F(WindowTest, ExportsWriteWhatTheCoreWrites)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const std::string input = DataFile(kTopography);
    LoadAndFilter(input);
    m_dialogs.m_messages.clear();
    m_dialogs.m_requests.clear();

    m_dialogs.m_answers.push_back(Output("classified"));
    Click(57603);
    m_dialogs.m_answers.push_back(Output("dtm.las"));
    Click(57604);
    m_dialogs.m_answers.push_back(Output("dtm"));
    Click(57605);

    // A name without an extension gets the format's, in lower case.
    EXPECT_EQ(m_dialogs.m_messages,
              (std::vector<CScriptedDialogs::Message>{FileSaved(Output("classified.las"), kTopography),
                                                      FileSaved(Output("dtm.las"), kTopography),
                                                      FileSaved(Output("dtm.txt"), kTopography)}));
    EXPECT_EQ(m_dlg->windowTitle(), QStringLiteral("Plenmark \u2013 las12_fmt1_Topography.las"));
    ASSERT_EQ(m_dialogs.m_requests.size(), 3u);
    EXPECT_EQ(m_dialogs.m_requests[0].filter, kCloudFilter);
    EXPECT_EQ(m_dialogs.m_requests[0].proposedName, QStringLiteral("las12_fmt1_Topography_OUT.las"));
    EXPECT_EQ(m_dialogs.m_requests[1].filter, kCloudFilter);
    EXPECT_EQ(m_dialogs.m_requests[1].proposedName, QStringLiteral("las12_fmt1_Topography_DTM.las"));
    EXPECT_EQ(m_dialogs.m_requests[2].filter, QStringLiteral("Text file (*.txt *.TXT)"));
    EXPECT_EQ(m_dialogs.m_requests[2].proposedName, QStringLiteral("las12_fmt1_Topography_DTM.txt"));
    // The save dialogs start in the loaded file's folder.
    EXPECT_EQ(std::filesystem::weakly_canonical(m_dialogs.m_requests[0].folder.toStdString()),
              std::filesystem::weakly_canonical(std::filesystem::path(input).parent_path()));
    EXPECT_EQ(EnabledIds(), kAllPageIds);

    model::CLidarModel reference;
    model::LoadLas(reference, input);
    model::FilterSurface(reference, 50.0, 0.05, 0.15);
    model::ClassifyPoints(reference, 0.25);
    model::WriteClassifiedLas(reference, Output("reference_OUT.las"));
    model::GenerateDtm(reference, 0.05, 0.15);
    model::WriteDtmLas(reference, Output("reference_DTM.las"));
    // A second DTM generation builds on the first DTM.
    model::GenerateDtm(reference, 0.05, 0.15);
    model::WriteDtmText(reference, Output("reference_DTM.txt"));

    const std::vector<char> classified = FileBytes(Output("classified.las"));
    const std::vector<char> dtmLas = FileBytes(Output("dtm.las"));
    const std::vector<char> dtmText = FileBytes(Output("dtm.txt"));
    ASSERT_FALSE(classified.empty());
    ASSERT_FALSE(dtmLas.empty());
    ASSERT_FALSE(dtmText.empty());
    EXPECT_TRUE(classified == FileBytes(Output("reference_OUT.las")));
    EXPECT_TRUE(dtmLas == FileBytes(Output("reference_DTM.las")));
    EXPECT_TRUE(dtmText == FileBytes(Output("reference_DTM.txt")));
}

// plenmark-cli run writes the classified cloud first and then one DTM: the window's first two outputs.
TEST_F(WindowTest, ExportsMatchTheCommandLine)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const std::string input = DataFile(kTopography);
    LoadAndFilter(input);
    m_dialogs.m_answers.push_back(Output("classified.las"));
    Click(57603);
    m_dialogs.m_answers.push_back(Output("dtm.las"));
    Click(57604);

    QProcess cli;
    cli.start(QStringLiteral(PLENMARK_CLI_PATH),
              {QStringLiteral("run"), QString::fromStdString(input), QStringLiteral("--quiet"),
               QStringLiteral("--classified"), QString::fromStdString(Output("cli_OUT.las")),
               QStringLiteral("--dtm-las"), QString::fromStdString(Output("cli_DTM.las"))});
    ASSERT_TRUE(cli.waitForFinished(120000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    const std::vector<char> classified = FileBytes(Output("classified.las"));
    ASSERT_FALSE(classified.empty());
    EXPECT_TRUE(classified == FileBytes(Output("cli_OUT.las")));
    EXPECT_TRUE(FileBytes(Output("dtm.las")) == FileBytes(Output("cli_DTM.las")));
}

// The GeoTIFF export right after Filter: the DTM the command line rasters, under the proposed name.
TEST_F(WindowTest, GeoTiffExportMatchesTheCommandLine)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const std::string input = DataFile(kTopography);
    LoadAndFilter(input);
    m_dialogs.m_answers.push_back(Output("dtm.tif"));
    Click(57606);
    ASSERT_FALSE(m_dialogs.m_requests.empty());
    EXPECT_TRUE(m_dialogs.m_requests.back().proposedName.endsWith(QStringLiteral("_DTM.tif")))
        << m_dialogs.m_requests.back().proposedName.toStdString();

    QProcess cli;
    cli.start(QStringLiteral(PLENMARK_CLI_PATH),
              {QStringLiteral("run"), QString::fromStdString(input), QStringLiteral("--quiet"),
               QStringLiteral("--dtm-tif"), QString::fromStdString(Output("cli_DTM.tif"))});
    ASSERT_TRUE(cli.waitForFinished(120000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    const std::vector<char> tiff = FileBytes(Output("dtm.tif"));
    ASSERT_FALSE(tiff.empty());
    EXPECT_TRUE(tiff == FileBytes(Output("cli_DTM.tif")));
}

// Every format the command line writes, from the window: a typed .laz compresses without an extension
// appended, the ASCII grid and the picture are the command line's bytes.
TEST_F(WindowTest, SavesWriteEveryFormatOfTheCommandLine)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const std::string input = DataFile(kTopography);
    LoadAndFilter(input);
    m_dialogs.m_messages.clear();
    m_dialogs.m_requests.clear();
    m_dialogs.m_answers.push_back(Output("gui_OUT.laz"));
    Click(57603);
    m_dialogs.m_answers.push_back(Output("gui_DTM"));
    Click(57607);
    // Each DTM output generates the DTM again, from the one before: the picture from a fresh filter.
    LoadAndFilter(input);
    m_dialogs.m_messages.erase(m_dialogs.m_messages.end() - 1);
    m_dialogs.m_requests.erase(m_dialogs.m_requests.end() - 1);
    m_dialogs.m_answers.push_back(Output("gui_DTM.PNG"));
    Click(57608);
    EXPECT_EQ(m_dialogs.m_messages,
              (std::vector<CScriptedDialogs::Message>{FileSaved(Output("gui_OUT.laz"), kTopography),
                                                      FileSaved(Output("gui_DTM.asc"), kTopography),
                                                      FileSaved(Output("gui_DTM.PNG"), kTopography)}));
    ASSERT_EQ(m_dialogs.m_requests.size(), 3u);
    EXPECT_EQ(m_dialogs.m_requests[1].filter, QStringLiteral("ESRI ASCII grid (*.asc *.ASC)"));
    EXPECT_EQ(m_dialogs.m_requests[1].proposedName, QStringLiteral("las12_fmt1_Topography_DTM.asc"));
    EXPECT_EQ(m_dialogs.m_requests[2].filter, QStringLiteral("PNG picture (*.png *.PNG)"));
    EXPECT_EQ(m_dialogs.m_requests[2].proposedName, QStringLiteral("las12_fmt1_Topography_DTM.png"));
    EXPECT_FALSE(std::filesystem::exists(Output("gui_OUT.laz.las")));

    QProcess info;
    info.start(QStringLiteral(PLENMARK_CLI_PATH),
               {QStringLiteral("info"), QString::fromStdString(Output("gui_OUT.laz"))});
    ASSERT_TRUE(info.waitForFinished(120000));
    ASSERT_EQ(info.exitCode(), 0) << info.readAllStandardError().toStdString();
    const QString facts = QString::fromUtf8(info.readAllStandardOutput());
    EXPECT_TRUE(facts.contains(QStringLiteral("LAZ"))) << facts.toStdString();

    QProcess cli;
    cli.start(QStringLiteral(PLENMARK_CLI_PATH),
              {QStringLiteral("run"), QString::fromStdString(input), QStringLiteral("--quiet"),
               QStringLiteral("--classified"), QString::fromStdString(Output("cli_OUT.laz")),
               QStringLiteral("--dtm-asc"), QString::fromStdString(Output("cli_DTM.asc")),
               QStringLiteral("--dtm-png"), QString::fromStdString(Output("cli_DTM.png"))});
    ASSERT_TRUE(cli.waitForFinished(120000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    for (const auto& [gui, reference] :
         std::vector<std::pair<const char*, const char*>>{{"gui_OUT.laz", "cli_OUT.laz"},
                                                          {"gui_DTM.asc", "cli_DTM.asc"},
                                                          {"gui_DTM.PNG", "cli_DTM.png"}}) {
        const std::vector<char> written = FileBytes(Output(gui));
        ASSERT_FALSE(written.empty()) << gui;
        EXPECT_TRUE(written == FileBytes(Output(reference))) << gui;
    }
}

TEST_F(WindowTest, SuggestedParametersFillTheFieldsAndClassifyAsTheCommandLineDoes)
{
    PLENMARK_REQUIRE_REAL_DATA();
    const std::string input = DataFile(kTopography);
    LoadAndFilter(input);
    model::CLidarModel reference;
    model::LoadLas(reference, input);
    ASSERT_NO_THROW(model::FilterSurface(reference, 50.0, 0.05, 0.15));
    const filter::ParameterSuggestion suggestion = model::SuggestParameters(reference);
    ASSERT_TRUE(suggestion.available) << suggestion.reason;

    Click(1035);
    EXPECT_EQ(Edit(1026)->text(), ui::FormatNumber(suggestion.k));
    EXPECT_EQ(Edit(1027)->text(), ui::FormatNumber(suggestion.n));
    EXPECT_EQ(Edit(1009)->text(), QStringLiteral("50.0"));
    EXPECT_EQ(Edit(1028)->text(), QStringLiteral("0.25"));
    EXPECT_TRUE(Control<QLabel>(1036)->text().startsWith(QStringLiteral("Slope s95 ")))
        << Control<QLabel>(1036)->text().toStdString();
    ASSERT_NO_THROW(model::ReclassifyCells(reference, suggestion.k, suggestion.n));
    EXPECT_EQ(m_dlg->GetModel().m_labels, reference.m_labels);

    m_dialogs.m_answers.push_back(Output("suggested.las"));
    Click(57603);
    QProcess cli;
    cli.start(QStringLiteral(PLENMARK_CLI_PATH),
              {QStringLiteral("run"), QString::fromStdString(input), QStringLiteral("--quiet"),
               QStringLiteral("--auto"), QStringLiteral("--classified"),
               QString::fromStdString(Output("cli_auto_OUT.las"))});
    ASSERT_TRUE(cli.waitForFinished(120000));
    ASSERT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
    const std::vector<char> classified = FileBytes(Output("suggested.las"));
    ASSERT_FALSE(classified.empty());
    EXPECT_TRUE(classified == FileBytes(Output("cli_auto_OUT.las")));
}

TEST_F(WindowTest, DamagedFileShowsItsErrorAndLeavesTheModelEmpty)
{
    PLENMARK_REQUIRE_REAL_DATA();
    Load(DataFile(kSmallCloud));
    ASSERT_FALSE(m_dlg->GetModel().m_xyzGrid.empty());
    auto* picture = Control<QWidget>(1004);
    const QImage drawn = picture->grab().toImage();

    const std::string damaged = DataFile("las12_fmt3_1.2-with-color-clipped_truncated.las");
    Load(damaged);
    EXPECT_EQ(m_dialogs.m_messages,
              (std::vector<CScriptedDialogs::Message>{
                  {QString::fromStdString(damaged + ": " + las::kReadPointsError +
                                          ": the file ends after 1064 of 1065 point "
                                          "records (record 1065 would start at byte 36405)"),
                   QStringLiteral("Error")}}));
    const model::CLidarModel& model = m_dlg->GetModel();
    EXPECT_TRUE(model.m_xyzGrid.empty());
    EXPECT_TRUE(model.m_surface.empty());
    EXPECT_TRUE(model.m_labels.empty());
    EXPECT_TRUE(model.GetPointList().empty());
    EXPECT_EQ(model.GetHeader(), nullptr);
    // The controls of no file; the title names none.
    EXPECT_EQ(EnabledIds(), std::vector<int>{57601});
    EXPECT_EQ(m_dlg->windowTitle(), QStringLiteral("Tervolan - Plenmark"));
    // The picture is empty again; Filter does nothing.
    const QImage after = picture->grab().toImage();
    EXPECT_NE(after, drawn);
    EXPECT_EQ(after.pixel(after.width() / 2, after.height() / 2), m_dlg->palette().window().color().rgb());
    m_dialogs.m_messages.clear();
    m_dlg->GetDisplayTab().OnFilter();
    WaitIdle();
    EXPECT_TRUE(m_dialogs.m_messages.empty());
    EXPECT_EQ(EnabledIds(), std::vector<int>{57601});
}

TEST_F(WindowTest, DtmOfFormatFourSaysUnknownPointFormat)
{
    PLENMARK_REQUIRE_REAL_DATA();
    LoadAndFilter(DataFile("las13_fmt4_pdrf4-1.3_rl61.las"));
    ASSERT_EQ(m_dialogs.m_messages, std::vector<CScriptedDialogs::Message>{kDone});
    m_dialogs.m_answers.push_back(Output("format4_DTM.las"));
    Click(57604);
    EXPECT_EQ(m_dialogs.m_messages,
              (std::vector<CScriptedDialogs::Message>{kDone,
                                                      {QString::fromStdString(Output("format4_DTM.las")) +
                                                           QStringLiteral(": Unknown point format"),
                                                       QStringLiteral("Error")}}));
    EXPECT_FALSE(std::filesystem::exists(Output("format4_DTM.las")));
    EXPECT_FALSE(std::filesystem::exists(Output("format4_DTM.las.las")));
}

TEST_F(WindowTest, FailedWritesShowTheirErrorAndNoFileSaved)
{
    PLENMARK_REQUIRE_REAL_DATA();
    LoadAndFilter(DataFile(kSmallCloud));
    m_dialogs.m_messages.clear();
    const std::string missingFolder = Output("no-such-folder");
    m_dialogs.m_answers.push_back(missingFolder + "/classified.las");
    Click(57603);
    m_dialogs.m_answers.push_back(missingFolder + "/dtm.txt");
    Click(57605);
    ASSERT_EQ(m_dialogs.m_messages.size(), 2u);
    for (const auto& message : m_dialogs.m_messages) {
        EXPECT_EQ(message.caption, QStringLiteral("Error")) << message;
        EXPECT_FALSE(message.text.isEmpty());
    }
    EXPECT_FALSE(std::filesystem::exists(missingFolder));
    // A cancelled save dialog writes nothing and says nothing.
    m_dialogs.m_messages.clear();
    m_dialogs.m_answers.push_back(std::nullopt);
    Click(57604);
    EXPECT_TRUE(m_dialogs.m_messages.empty());
    EXPECT_EQ(EnabledIds(), kAllPageIds);
}

TEST_F(WindowTest, AboutBoxOpensOnF1)
{
    QAction* about = m_dlg->findChild<QAction*>(QStringLiteral("about"));
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text(), QStringLiteral("&About Tervolan - Plenmark..."));
    EXPECT_EQ(m_dlg->contextMenuPolicy(), Qt::ActionsContextMenu);

    // The F1 shortcut belongs to an action of this window, and Qt triggers such shortcuts only
    // while their window is active. Without this wait the key press could go nowhere.
    m_dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_dlg.get()));

    // The box is modal: it is read and closed from a timer while F1 is being handled.
    QString title;
    QStringList texts;
    QTimer poll;
    // The key press does not return until the box is closed, so the reading happens in this timer,
    // which the box's own event loop keeps running. Ticks before the box appears find no modal
    // widget and simply wait for the next one.
    QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr) {
            return;
        }
        // Stopped before the box is read, so that no later tick handles the same box a second
        // time.
        poll.stop();
        title = box->windowTitle();
        for (const QLabel* label : box->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) {
                texts << label->text();
            }
        }
        // Controls carry their id as object name, and the button named "1" closes the box, which
        // lets the key press below return.
        box->findChild<QPushButton*>(QStringLiteral("1"))->click();
    });
    poll.start(10);
    QTest::keyClick(m_dlg.get(), Qt::Key_F1);
    // Matters when no box ever opened: the timer would still be running, and the empty title then
    // fails the next check.
    poll.stop();
    EXPECT_EQ(title, QStringLiteral("About Tervolan - Plenmark"));
    EXPECT_TRUE(texts.contains(QStringLiteral("Tervolan - Plenmark, Version 1.0")))
        << texts.join(", ").toStdString();
}

} // namespace
} // namespace plenmark::app
