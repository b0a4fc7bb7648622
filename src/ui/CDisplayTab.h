#pragma once

#include <exception>
#include <functional>
#include <initializer_list>
#include <string>

#include <QString>
#include <QWidget>

#include "filter/PointRefinement.h"
#include "las/FileUnits.h"
#include "ui/CCommandRunner.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace plenmark::model {
class CLidarModel;
}

namespace plenmark::ui {

class CDisplayHost;

// The DTM generation page: Load LAS, Filter, the k, n and b parameters with their arrow buttons, and
// the outputs. Every control carries its command id as objectName ("57601", "1022", ...). Its
// controls are enabled only in the order in which the steps make sense: Load first, then Filter, then
// the parameters and outputs. Long steps run through the host while the page is disabled.
class CDisplayTab : public QWidget {
    Q_OBJECT

public:
    explicit CDisplayTab(QWidget* parent = nullptr);

    // Links set by the main window after it created the page: both must outlive the page.
    void SetLinks(model::CLidarModel* model, CDisplayHost* mainDlg);
    // Where the open dialog starts until a file has been chosen.
    void SetOpenFolder(const QString& folder) { m_folder = folder; }

    // The loaded file's name without folder and without its last four characters.
    const std::string& GetFileTitle() const { return m_fileTitle; }
    // The path of the file loaded into the model; empty while none is (before a load, after a failed or
    // cancelled one, and while one runs).
    const std::string& GetLoadedPath() const { return m_loadedPath; }
    // How many loads have succeeded: what was derived from one file's points holds until this changes.
    int GetLoadCount() const { return m_loadCount; }
    // The tolerance b as its field reads.
    double GetB() const;
    // Whether "Refine with the points" ("1037") is checked: Classify in LAS File then writes the refined
    // classes, and the cross-section shows them.
    // The unit the maximum size is read in: the cloud's horizontal one ("m" where its CRS names none).
    void SetLengthUnit(las::LengthUnit unit);
    bool IsRefineChecked() const;
    void SetRefineChecked(bool checked);
    // The refinement's settings (its defaults) in the loaded cloud's units.
    filter::RefineParameters GetRefineParameters() const;

    void OnLoadLas();
    // What Load LAS does once the file is chosen: the window loads a file given on its command line or
    // dropped on it this way. path is in the file system's encoding.
    void LoadFile(const std::string& path);
    void OnFilter();
    void OnKDown();
    void OnKUp();
    void OnNDown();
    void OnNUp();
    void OnBDown();
    void OnBUp();
    void OnClassifyLas();
    void OnDtmLas();
    void OnDtmTxt();
    void OnDtmTif();
    void OnDtmAscii();
    void OnDtmPicture();
    // Fills k and n with the values suggested for the loaded tile and classifies with them; the line
    // under the parameters says from what (or why there is no suggestion).
    void OnSuggestParameters();
    void OnRefineClicked();

private:
    using Continuation = std::function<void()>;
    enum class Step { Down, Up };

    // The processing steps of the outputs: each runs (when its input exists) and then calls then.
    void OnGenerateDtm(Continuation then);
    void OnClassifyPoints(Continuation then);

    // After the filter step: "Done." and a repaint, when the filter produced a result.
    void Reclassify();
    void StepParameter(QLineEdit* edit, Step step, double upperBound);
    // The value of a parameter field: the suggested value itself while the field shows it rounded,
    // else the number its text reads as.
    double ParameterValue(const QLineEdit* edit) const;
    // Asks for the output file and writes it with write (which may be cancelled through progress), the
    // first of extensions appended unless the name ends in one of them; "File saved: PATH" under the
    // window's title when that succeeded.
    using Writer = std::function<void(const std::string& path, const grid::Progress& progress)>;
    void SaveOutput(const QString& filter, std::string_view suffix,
                    std::initializer_list<std::string_view> extensions, Writer write);

    // Enables what the model allows: Load always, Filter once a file is loaded, the parameters and the
    // outputs once this file has been filtered.
    void EnableForModel();
    void SetParameterControlsEnabled(bool enabled);
    void ShowMessage(const QString& text, const QString& caption);
    // Shows what a failed step threw, with the caption "Error", after the name of the file the step was
    // reading or writing, when there is one; a cancelled step shows nothing.
    void ShowFailure(std::exception_ptr error, const std::string& path = {});
    // The end of a processing step run off the user-interface thread: repaint, then the failure's
    // message or the next step.
    CCommandRunner::Done AfterStep(Continuation then);

    QPushButton* AddButton(int id, const QString& text, int x, int y, int w, int h);
    QLineEdit* AddEdit(int id, int x, int y, int w, int h);
    QLabel* AddStatic(const QString& text, int x, int y, int w, int h);
    void AddGroup(const QString& text, int x, int y, int w, int h);

    model::CLidarModel* m_pModel = nullptr;
    CDisplayHost* m_pMainDlg = nullptr;
    std::string m_fileTitle;
    std::string m_loadedPath;
    int m_loadCount = 0;
    // The folder of the last chosen file: the file dialogs start there.
    QString m_folder;

    QLineEdit* m_editK = nullptr;
    QLineEdit* m_editN = nullptr;
    QLineEdit* m_editB = nullptr;
    QLineEdit* m_editMaxSize = nullptr;
    QLabel* m_maxSizeUnit = nullptr;

    QPushButton* m_loadLas = nullptr;
    QPushButton* m_filterButton = nullptr;
    QPushButton* m_kDown = nullptr;
    QPushButton* m_kUp = nullptr;
    QPushButton* m_nDown = nullptr;
    QPushButton* m_nUp = nullptr;
    QPushButton* m_bDown = nullptr;
    QPushButton* m_bUp = nullptr;
    QPushButton* m_dtmLas = nullptr;
    QPushButton* m_dtmTxt = nullptr;
    QPushButton* m_dtmTif = nullptr;
    QPushButton* m_dtmAscii = nullptr;
    QPushButton* m_dtmPicture = nullptr;
    QPushButton* m_classifyLas = nullptr;
    QPushButton* m_suggest = nullptr;
    QLabel* m_suggestion = nullptr;
    QCheckBox* m_refine = nullptr;

    struct SuggestedValue {
        const QLineEdit* edit = nullptr;
        QString text;
        double value = 0.0;
    };
    SuggestedValue m_suggestedK;
    SuggestedValue m_suggestedN;
};

} // namespace plenmark::ui
