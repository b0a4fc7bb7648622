#include "ui/CDisplayTab.h"

#include <memory>
#include <optional>
#include <utility>

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "export/ClassifiedLasOutput.h"
#include "export/DtmLasOutput.h"
#include "export/DtmTextOutput.h"
#include "export/OutputNames.h"
#include "export/gdal/GeoTiffOutput.h"
#include "filter/PointClassification.h"
#include "grid/CCoreException.h"
#include "grid/ParallelFor.h"
#include "las/LasCrs.h"
#include "model/CLidarModel.h"
#include "model/CloudFacts.h"
#include "model/CoreOperations.h"
#include "model/FilterParameters.h"
#include "model/ModelOutputs.h"
#include "ui/Artwork.h"
#include "ui/CDialogUnits.h"
#include "ui/CDisplayHost.h"
#include "ui/CUserDialogs.h"
#include "ui/NumberText.h"

namespace plenmark::ui {

namespace {

// Both cases of each extension: the file dialogs match names case-sensitively.
const QString kOpenLasFilter = QStringLiteral("LAS or LAZ file (*.las *.laz *.LAS *.LAZ)");
const QString kSaveLasFilter = QStringLiteral("LAS or LAZ file (*.las *.laz *.LAS *.LAZ)");
const QString kSaveTextFilter = QStringLiteral("Text file (*.txt *.TXT)");
const QString kSaveTiffFilter = QStringLiteral("GeoTIFF file (*.tif *.tiff *.TIF *.TIFF)");
const QString kSaveAsciiFilter = QStringLiteral("ESRI ASCII grid (*.asc *.ASC)");
const QString kSavePictureFilter = QStringLiteral("PNG picture (*.png *.PNG)");
const QString kErrorCaption = QStringLiteral("Error");

// Upper ends for the arrow buttons: k stops at 2.5, n and b at 5. StepParameter applies them only
// when stepping up.
constexpr double kUpperBoundK = 2.5;
constexpr double kUpperBoundNB = 5.0;

// Dialog units: six output buttons.
constexpr int kSaveGroupHeight = 114;

// Below 0.1 the parameters move by 0.01, above it by 0.05; from 0.1 itself down takes the small step
// and up the large one. Results are kept to [0, upperBound].
double StepDown(double value)
{
    // 0.12 is above 0.1 and goes to 0.07; 0.005 would fall below zero and becomes 0.
    value -= value <= 0.1 ? 0.01 : 0.05;
    return value <= 0.0 ? 0.0 : value;
}

// With an upper bound of 2.5, 2.48 becomes 2.5 instead of 2.53. A field that reads 0.1 already
// takes the large step, to 0.15.
double StepUp(double value, double upperBound)
{
    value += value < 0.1 ? 0.01 : 0.05;
    return value >= upperBound ? upperBound : value;
}

QString FolderOf(const std::string& path)
{
    // The path is in the file system's encoding, hence decodeName. A relative path is resolved
    // against the current directory, so the folder stays right if that directory changes later.
    return QFileInfo(QFile::decodeName(path.c_str())).absolutePath();
}

} // namespace

CDisplayTab::CDisplayTab(QWidget* parent) : QWidget(parent)
{
    const CDialogUnits units(font());

    m_loadLas = AddButton(57601, QStringLiteral("Load LAS"), 7, 7, 50, 14);
    AddGroup(QStringLiteral("Filtering"), 7, 28, 159, 30);
    AddStatic(QStringLiteral("Max size value:"), 14, 42, 54, 8);
    m_editMaxSize = AddEdit(1009, 68, 39, 40, 14);
    m_maxSizeUnit = AddStatic(QStringLiteral("m"), 111, 42, 8, 8);
    m_maxSizeUnit->setObjectName(QStringLiteral("maxSizeUnit"));
    m_filterButton = AddButton(1022, QStringLiteral("Filter"), 119, 38, 33, 14);
    AddGroup(QStringLiteral("Digital Terrain Model - parameters"), 7, 58, 159, 70);
    AddStatic(QStringLiteral("k ="), 24, 73, 12, 8);
    m_editK = AddEdit(1026, 39, 71, 30, 14);
    m_kDown = AddButton(1029, QStringLiteral("<"), 71, 71, 15, 14);
    m_kUp = AddButton(1030, QStringLiteral(">"), 88, 71, 15, 14);
    AddStatic(QStringLiteral("n ="), 24, 89, 12, 8);
    m_editN = AddEdit(1027, 39, 87, 30, 14);
    m_nDown = AddButton(1031, QStringLiteral("<"), 71, 89, 15, 14);
    m_nUp = AddButton(1032, QStringLiteral(">"), 87, 89, 15, 14);
    AddStatic(QStringLiteral("b ="), 24, 106, 12, 8);
    m_editB = AddEdit(1028, 39, 105, 29, 14);
    m_bDown = AddButton(1033, QStringLiteral("<"), 71, 105, 15, 14);
    m_bUp = AddButton(1034, QStringLiteral(">"), 87, 105, 15, 14);
    m_suggest = AddButton(1035, QStringLiteral("Suggest parameters"), 106, 71, 57, 14);
    // The text is longer than the room beside the arrows at the page's own font.
    QFont smaller = m_suggest->font();
    smaller.setPointSizeF(smaller.pointSizeF() * 0.85);
    m_suggest->setFont(smaller);
    m_suggestion = new QLabel(this);
    m_suggestion->setObjectName(QStringLiteral("1036"));
    m_suggestion->setFont(smaller);
    m_suggestion->setGeometry(CDialogUnits(font()).ToPixels(12, 119, 152, 8));
    // Right of the n and b arrows, on two lines at the smaller font.
    m_refine = new QCheckBox(QStringLiteral("Refine with\nthe points"), this);
    m_refine->setObjectName(QStringLiteral("1037"));
    m_refine->setFont(smaller);
    m_refine->setGeometry(CDialogUnits(font()).ToPixels(106, 89, 57, 20));
    AddGroup(QStringLiteral("Save "), 7, 130, 159, kSaveGroupHeight);
    m_dtmLas = AddButton(57604, QStringLiteral("Generate DTM in LAS File"), 59, 140, 94, 14);
    m_dtmTxt = AddButton(57605, QStringLiteral("Generate DTM in TXT File"), 59, 157, 93, 14);
    m_dtmTif = AddButton(57606, QStringLiteral("Generate DTM in GeoTIFF File"), 59, 190, 100, 14);
    m_classifyLas = AddButton(57603, QStringLiteral("Classsify in LAS File"), 59, 173, 93, 14);
    m_dtmAscii = AddButton(57607, QStringLiteral("Generate DTM in ASCII grid"), 59, 207, 100, 14);
    m_dtmPicture = AddButton(57608, QStringLiteral("Generate DTM picture (PNG)"), 59, 224, 100, 14);

    // A picture control takes the size of its bitmap.
    auto* decoration = new QLabel(this);
    decoration->setObjectName(QStringLiteral("1044"));
    const QPixmap picture = DrawDecorationPicture();
    decoration->setPixmap(picture);
    const int decorationTop = 130 + kSaveGroupHeight + 2;
    decoration->setGeometry(units.ToPixelsX(7), units.ToPixelsY(decorationTop), picture.width(),
                            picture.height());
    // The page is as wide as its template and at least as tall as its controls; the tab control gives it
    // any height above that, the controls keep their places.
    setFixedWidth(units.ToPixelsX(173));
    setMinimumHeight(decoration->geometry().bottom() + 1 + units.ToPixelsY(7));

    const model::FilterParameters defaults;
    m_editMaxSize->setText(FormatInitialNumber(defaults.maxSize));
    m_editB->setText(FormatInitialNumber(defaults.b));
    m_editK->setText(FormatInitialNumber(defaults.k));
    m_editN->setText(FormatInitialNumber(defaults.n));

    QWidget* const tabOrder[] = {m_loadLas, m_dtmLas,   m_classifyLas, m_editMaxSize, m_filterButton,
                                 m_editK,   m_editN,    m_editB,       m_kDown,       m_kUp,
                                 m_nDown,   m_nUp,      m_bDown,       m_bUp,         m_dtmTxt,
                                 m_dtmTif,  m_dtmAscii, m_dtmPicture,  m_suggest,     m_refine};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i) {
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
    }

    connect(m_loadLas, &QPushButton::clicked, this, &CDisplayTab::OnLoadLas);
    connect(m_classifyLas, &QPushButton::clicked, this, &CDisplayTab::OnClassifyLas);
    connect(m_dtmLas, &QPushButton::clicked, this, &CDisplayTab::OnDtmLas);
    connect(m_dtmTxt, &QPushButton::clicked, this, &CDisplayTab::OnDtmTxt);
    connect(m_dtmTif, &QPushButton::clicked, this, &CDisplayTab::OnDtmTif);
    connect(m_dtmAscii, &QPushButton::clicked, this, &CDisplayTab::OnDtmAscii);
    connect(m_dtmPicture, &QPushButton::clicked, this, &CDisplayTab::OnDtmPicture);
    connect(m_filterButton, &QPushButton::clicked, this, &CDisplayTab::OnFilter);
    connect(m_kDown, &QPushButton::clicked, this, &CDisplayTab::OnKDown);
    connect(m_kUp, &QPushButton::clicked, this, &CDisplayTab::OnKUp);
    connect(m_nDown, &QPushButton::clicked, this, &CDisplayTab::OnNDown);
    connect(m_nUp, &QPushButton::clicked, this, &CDisplayTab::OnNUp);
    connect(m_bDown, &QPushButton::clicked, this, &CDisplayTab::OnBDown);
    connect(m_bUp, &QPushButton::clicked, this, &CDisplayTab::OnBUp);
    connect(m_suggest, &QPushButton::clicked, this, &CDisplayTab::OnSuggestParameters);
    connect(m_refine, &QCheckBox::clicked, this, &CDisplayTab::OnRefineClicked);

    // Only Load LAS is enabled until a file has been loaded.
    m_editMaxSize->setEnabled(false);
    m_filterButton->setEnabled(false);
    SetParameterControlsEnabled(false);
}

// Stores plain pointers without taking ownership. The handlers dereference them without a check,
// so this has to run before the first click or LoadFile.
void CDisplayTab::SetLinks(model::CLidarModel* model, CDisplayHost* mainDlg)
{
    m_pModel = model;
    m_pMainDlg = mainDlg;
}

QPushButton* CDisplayTab::AddButton(int id, const QString& text, int x, int y, int w, int h)
{
    // The page is the parent and deletes the button with itself, so the member pointers need no
    // cleanup.
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString::number(id));
    button->setGeometry(CDialogUnits(font()).ToPixels(x, y, w, h));
    // Enter in an edit must not press some button of the page.
    button->setAutoDefault(false);
    return button;
}

QLineEdit* CDisplayTab::AddEdit(int id, int x, int y, int w, int h)
{
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::number(id));
    edit->setGeometry(CDialogUnits(font()).ToPixels(x, y, w, h));
    return edit;
}

QLabel* CDisplayTab::AddStatic(const QString& text, int x, int y, int w, int h)
{
    auto* label = new QLabel(text, this);
    label->setGeometry(CDialogUnits(font()).ToPixels(x, y, w, h));
    return label;
}

void CDisplayTab::SetLengthUnit(las::LengthUnit unit)
{
    // The label has room for two letters: either foot is "ft", the tooltip says which.
    const bool feet = unit == las::LengthUnit::Foot || unit == las::LengthUnit::UsSurveyFoot;
    m_maxSizeUnit->setText(feet ? QStringLiteral("ft") : QStringLiteral("m"));
    m_maxSizeUnit->setToolTip(unit == las::LengthUnit::Unknown ? QString()
                                                               : QString::fromLatin1(las::UnitName(unit)));
}

void CDisplayTab::AddGroup(const QString& text, int x, int y, int w, int h)
{
    auto* group = new QGroupBox(text, this);
    group->setGeometry(CDialogUnits(font()).ToPixels(x, y, w, h));
    // As on the dialog templates' platform, the frame runs through the middle of the title, so that the
    // controls placed just below the title are inside the frame.
    group->setStyleSheet(QStringLiteral("QGroupBox { border: 1px solid palette(mid); border-radius: 2px;"
                                        " margin-top: 0.5em; }"
                                        "QGroupBox::title { subcontrol-origin: margin; left: 6px;"
                                        " padding: 0px 2px; }"));
    // Created before the controls it frames, it must stay behind them.
    group->lower();
}

void CDisplayTab::OnLoadLas()
{
    const std::optional<std::string> path =
        m_pMainDlg->GetDialogs().AskOpenFileName(m_pMainDlg->GetOwnerWindow(), kOpenLasFilter, m_folder);
    if (!path) {
        // Nothing changed: the controls stay as the model allows.
        EnableForModel();
        return;
    }
    LoadFile(*path);
}

void CDisplayTab::LoadFile(const std::string& path)
{
    m_fileTitle = output::FileTitle(path);
    m_folder = FolderOf(path);
    m_loadedPath.clear();
    model::CLidarModel& model = *m_pModel;
    m_pMainDlg->RunCommand(
        [&model, file = path](const grid::Progress& progress) {
            model::LoadLas(model, file, {}, {grid::HardwareThreads(), progress});
        },
        [this, file = path](std::exception_ptr error) {
            // A failed load leaves the model empty and the page as after a cancelled one.
            if (!error) {
                m_loadedPath = file;
                ++m_loadCount;
            }
            m_pMainDlg->Invalidate();
            EnableForModel();
            if (error) {
                ShowFailure(error, file);
            }
        });
}

void CDisplayTab::OnFilter()
{
    if (!m_pModel->HasGrid()) {
        return;
    }
    const double maxSize = ReadNumber(m_editMaxSize->text());
    // k, n and b are read with the maximum size; b is not used by the cell classes. The page stays
    // disabled while the filter runs, so the values can't change in between.
    const double k = ParameterValue(m_editK);
    const double n = ParameterValue(m_editN);
    (void)ReadNumber(m_editB->text());
    model::CLidarModel& model = *m_pModel;
    m_pMainDlg->RunCommand(
        [&model, maxSize, k, n](const grid::Progress& progress) {
            model::FilterSurface(model, maxSize, k, n, {grid::HardwareThreads(), progress});
        },
        [this](std::exception_ptr error) {
            // A failed or cancelled filter left the model as it was.
            m_pMainDlg->Invalidate();
            EnableForModel();
            if (error) {
                ShowFailure(error);
                return;
            }
            Reclassify();
        });
}

void CDisplayTab::Reclassify()
{
    // The classes themselves came with the filter step; here the user is told and the view repaints.
    if (!m_pModel->HasProfile()) {
        return;
    }
    ShowMessage(QStringLiteral("Done."), QCoreApplication::applicationName());
    m_pMainDlg->Invalidate();
}

void CDisplayTab::StepParameter(QLineEdit* edit, Step step, double upperBound)
{
    m_pMainDlg->StopReadingCommand();
    if (!m_pModel->HasClasses()) {
        return;
    }
    double k = ParameterValue(m_editK);
    double n = ParameterValue(m_editN);
    double b = ReadNumber(m_editB->text());
    double& value = edit == m_editK ? k : edit == m_editN ? n : b;
    value = step == Step::Down ? StepDown(value) : StepUp(value, upperBound);
    edit->setText(FormatNumber(value));
    // The classification takes the stepped value itself, not the two decimals shown; b only steps.
    if (m_pModel->HasProfile()) {
        model::ReclassifyCells(*m_pModel, k, n);
    }
    m_pMainDlg->Invalidate();
}

double CDisplayTab::GetB() const { return ReadNumber(m_editB->text()); }

bool CDisplayTab::IsRefineChecked() const { return m_refine->isChecked(); }

void CDisplayTab::SetRefineChecked(bool checked) { m_refine->setChecked(checked); }

void CDisplayTab::OnRefineClicked()
{
    // The view's section follows the box at once; Classify reads it when pressed.
    m_pMainDlg->StopReadingCommand();
    m_pMainDlg->Invalidate();
}

filter::RefineParameters CDisplayTab::GetRefineParameters() const
{
    return model::RefineParametersFor(*m_pModel);
}

double CDisplayTab::ParameterValue(const QLineEdit* edit) const
{
    // A match needs both the same field and the same text. With a suggestion of 0.4567 shown as
    // 0.46, the field yields 0.4567 until its text changes; typing 0.5 yields 0.5. Before the
    // first suggestion the edit pointers are null and match no field, and b has no entry, so its
    // text is read as a number.
    for (const SuggestedValue& suggested : {m_suggestedK, m_suggestedN}) {
        if (edit == suggested.edit && edit->text() == suggested.text) {
            return suggested.value;
        }
    }
    return ReadNumber(edit->text());
}

void CDisplayTab::OnSuggestParameters()
{
    if (!m_pModel->HasProfile()) {
        return;
    }
    const model::CLidarModel& model = *m_pModel;
    auto suggestion = std::make_shared<filter::ParameterSuggestion>();
    m_pMainDlg->RunCommand(
        [&model, suggestion](const grid::Progress& progress) {
            *suggestion = model::SuggestParameters(model, {grid::HardwareThreads(), progress});
        },
        [this, suggestion](std::exception_ptr error) {
            if (error) {
                ShowFailure(error);
                return;
            }
            if (!suggestion->available) {
                m_suggestion->setText(QString::fromUtf8(("No suggestion: " + suggestion->reason).c_str()));
                return;
            }
            // The fields show two decimals; the classes take the values themselves until a field changes.
            m_suggestedK = {m_editK, FormatNumber(suggestion->k), suggestion->k};
            m_suggestedN = {m_editN, FormatNumber(suggestion->n), suggestion->n};
            m_editK->setText(m_suggestedK.text);
            m_editN->setText(m_suggestedN.text);
            m_suggestion->setText(QStringLiteral("Slope s95 %1, objects %2 %, \u03b2 %3")
                                      .arg(suggestion->s95, 0, 'f', 3)
                                      .arg(100.0 * suggestion->rho, 0, 'f', 1)
                                      .arg(suggestion->beta, 0, 'f', 2));
            if (m_pModel->HasProfile()) {
                model::ReclassifyCells(*m_pModel, suggestion->k, suggestion->n);
            }
            m_pMainDlg->Invalidate();
        });
}

// Stepping down stops at 0 and ignores the bound passed here.
void CDisplayTab::OnKDown() { StepParameter(m_editK, Step::Down, kUpperBoundK); }
void CDisplayTab::OnKUp() { StepParameter(m_editK, Step::Up, kUpperBoundK); }
void CDisplayTab::OnNDown() { StepParameter(m_editN, Step::Down, kUpperBoundNB); }
void CDisplayTab::OnNUp() { StepParameter(m_editN, Step::Up, kUpperBoundNB); }
void CDisplayTab::OnBDown() { StepParameter(m_editB, Step::Down, kUpperBoundNB); }
void CDisplayTab::OnBUp() { StepParameter(m_editB, Step::Up, kUpperBoundNB); }

void CDisplayTab::OnGenerateDtm(Continuation then)
{
    if (!m_pModel->HasProfile()) {
        then();
        return;
    }
    const double k = ParameterValue(m_editK);
    const double n = ParameterValue(m_editN);
    model::CLidarModel& model = *m_pModel;
    m_pMainDlg->RunCommand(
        [&model, k, n](const grid::Progress& progress) {
            model::GenerateDtm(model, k, n, {grid::HardwareThreads(), progress});
        },
        AfterStep(std::move(then)));
}

// Joins the two commands of an output button. For OnDtmLas the path is GenerateDtm in the job,
// this function on the user-interface thread, then SaveOutput with its dialog and a second
// RunCommand. On an error the chain ends here, so no file dialog opens for a result that was not
// produced. Starting a command from inside done relies on CCommandRunner being idle again before
// it calls done.
CCommandRunner::Done CDisplayTab::AfterStep(Continuation then)
{
    return [this, then = std::move(then)](std::exception_ptr error) {
        m_pMainDlg->Invalidate();
        if (error) {
            ShowFailure(error);
            return;
        }
        then();
    };
}

void CDisplayTab::OnClassifyPoints(Continuation then)
{
    if (!m_pModel->HasClasses()) {
        then();
        return;
    }
    const double b = ReadNumber(m_editB->text());
    // The same steps as run --refine --classified: the classes against the DTM of the cells, refined.
    std::optional<filter::RefineParameters> refine;
    if (m_refine->isChecked()) {
        refine = GetRefineParameters();
    }
    model::CLidarModel& model = *m_pModel;
    m_pMainDlg->RunCommand(
        [&model, b, refine](const grid::Progress& progress) {
            const grid::WorkOptions work{grid::HardwareThreads(), progress};
            model::ClassifyPoints(model, b, work);
            if (refine) {
                model::RefineClassifiedPoints(model, *refine, work);
            }
        },
        AfterStep(std::move(then)));
}

void CDisplayTab::SaveOutput(const QString& filter, std::string_view suffix,
                             std::initializer_list<std::string_view> extensions, Writer write)
{
    if (!m_pModel->HasPoints()) {
        return;
    }
    const QString proposed = QFile::decodeName(output::ProposedOutputName(m_fileTitle, suffix).c_str());
    const std::optional<std::string> chosen =
        m_pMainDlg->GetDialogs().AskSaveFileName(m_pMainDlg->GetOwnerWindow(), filter, m_folder, proposed);
    if (!chosen) {
        return;
    }
    m_folder = FolderOf(*chosen);
    const std::string path = output::WithOneOfExtensions(*chosen, extensions);
    m_pMainDlg->RunCommand(
        [write = std::move(write), path](const grid::Progress& progress) { write(path, progress); },
        [this, path](std::exception_ptr error) {
            if (error) {
                ShowFailure(error, path);
                return;
            }
            ShowMessage(QStringLiteral("File saved: ") + QFile::decodeName(path.c_str()),
                        m_pMainDlg->GetOwnerWindow()->windowTitle());
            m_pMainDlg->Invalidate();
        });
}

void CDisplayTab::OnClassifyLas()
{
    OnClassifyPoints([this] {
        model::CLidarModel& model = *m_pModel;
        SaveOutput(kSaveLasFilter, output::kClassifiedSuffix, {".las", ".laz"},
                   [&model](const std::string& path, const grid::Progress& progress) {
                       model::WriteClassifiedLas(model, path, {grid::HardwareThreads(), progress});
                   });
    });
}

void CDisplayTab::OnDtmLas()
{
    OnGenerateDtm([this] {
        model::CLidarModel& model = *m_pModel;
        SaveOutput(kSaveLasFilter, output::kDtmLasSuffix, {".las", ".laz"},
                   [&model](const std::string& path, const grid::Progress& progress) {
                       model::WriteDtmLas(model, path, {grid::HardwareThreads(), progress});
                   });
    });
}

void CDisplayTab::OnDtmTif()
{
    OnGenerateDtm([this] {
        model::CLidarModel& model = *m_pModel;
        SaveOutput(kSaveTiffFilter, output::kDtmTiffSuffix, {".tif", ".tiff"},
                   [&model](const std::string& path, const grid::Progress&) {
                       model::WriteDtmGeoTiff(model, path, &output::WriteDtmGeoTiff);
                   });
    });
}

void CDisplayTab::OnDtmTxt()
{
    OnGenerateDtm([this] {
        model::CLidarModel& model = *m_pModel;
        SaveOutput(kSaveTextFilter, output::kDtmTextSuffix, {".txt"},
                   [&model](const std::string& path, const grid::Progress& progress) {
                       model::WriteDtmText(model, path, {grid::HardwareThreads(), progress});
                   });
    });
}

void CDisplayTab::OnDtmAscii()
{
    OnGenerateDtm([this] {
        const model::CLidarModel& model = *m_pModel;
        SaveOutput(kSaveAsciiFilter, output::kDtmAsciiSuffix, {".asc"},
                   [&model](const std::string& path, const grid::Progress&) {
                       model::WriteDtmAsciiGrid(model, path);
                   });
    });
}

void CDisplayTab::OnDtmPicture()
{
    OnGenerateDtm([this] {
        const model::CLidarModel& model = *m_pModel;
        SaveOutput(kSavePictureFilter, output::kDtmPictureSuffix, {".png"},
                   [&model](const std::string& path, const grid::Progress&) {
                       model::WriteDtmPicture(model, path);
                   });
    });
}

void CDisplayTab::SetParameterControlsEnabled(bool enabled)
{
    for (QWidget* control :
         {static_cast<QWidget*>(m_editK), static_cast<QWidget*>(m_kDown), static_cast<QWidget*>(m_kUp),
          static_cast<QWidget*>(m_editN), static_cast<QWidget*>(m_nDown), static_cast<QWidget*>(m_nUp),
          static_cast<QWidget*>(m_editB), static_cast<QWidget*>(m_bDown), static_cast<QWidget*>(m_bUp),
          static_cast<QWidget*>(m_dtmLas), static_cast<QWidget*>(m_classifyLas),
          static_cast<QWidget*>(m_dtmTxt), static_cast<QWidget*>(m_dtmTif), static_cast<QWidget*>(m_dtmAscii),
          static_cast<QWidget*>(m_dtmPicture), static_cast<QWidget*>(m_suggest),
          static_cast<QWidget*>(m_refine)}) {
        control->setEnabled(enabled);
    }
}

void CDisplayTab::EnableForModel()
{
    const bool loaded = m_pModel->HasGrid();
    m_editMaxSize->setEnabled(loaded);
    m_filterButton->setEnabled(loaded);
    // The profile may still be the previous file's until this one is filtered.
    SetParameterControlsEnabled(loaded && m_pModel->HasProfile() && m_pModel->m_profileStructureSize >= 0);
}

void CDisplayTab::ShowMessage(const QString& text, const QString& caption)
{
    m_pMainDlg->GetDialogs().ShowMessage(m_pMainDlg->GetOwnerWindow(), text, caption);
}

void CDisplayTab::ShowFailure(std::exception_ptr error, const std::string& path)
{
    const auto text = [&path](const std::exception& e) {
        return QString::fromUtf8(path.empty() ? e.what() : model::DescribeInputFailure(path, e).c_str());
    };
    try {
        std::rethrow_exception(error);
    } catch (const grid::CCoreException& e) {
        if (e.GetKind() != grid::CCoreException::Kind::Cancelled) {
            ShowMessage(text(e), kErrorCaption);
        }
    } catch (const std::exception& e) {
        ShowMessage(text(e), kErrorCaption);
    } catch (...) {
        ShowMessage(QStringLiteral("The command failed for an unknown reason."), kErrorCaption);
    }
}

} // namespace plenmark::ui
