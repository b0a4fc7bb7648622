#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <QObject>
#include <QString>

#include "grid/Progress.h"

namespace plenmark::ui {

// Runs one long command at a time on a worker thread, so that the window keeps painting, and reports
// its progress and its end on the user-interface thread. The caller keeps everything the job touches
// unchanged until the job is done; the window does this by disabling its controls while busy.
class CCommandRunner : public QObject {
    Q_OBJECT

public:
    using Job = std::function<void(const grid::Progress& progress)>;
    // Called on the user-interface thread after the job, with what it threw (null when it succeeded).
    using Done = std::function<void(std::exception_ptr error)>;

    explicit CCommandRunner(QObject* parent = nullptr);
    ~CCommandRunner() override;

    bool IsBusy() const { return m_busy; }

    // Starts job; must not be called while busy.
    void Run(Job job, Done done);

    // Asks the job to stop at its next progress report and waits for it; done is then not called. The
    // window uses this when it closes during a command.
    void CancelAndWait();
    // Asks the job to stop at its next progress report and returns at once; done is called as usual,
    // with the job's cancellation (or its result, when it ended first).
    void RequestCancel();

signals:
    void BusyChanged(bool busy);
    void ProgressChanged(const QString& stage, double fraction);

private:
    bool Report(std::string_view stage, double fraction);
    void DeliverProgress();
    void Finish(unsigned run);

    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
    bool m_busy = false;
    // Number of the current run, so that a finished notice of an abandoned run is ignored.
    unsigned m_run = 0;
    Done m_done;
    std::exception_ptr m_error;

    // Latest report of the worker, handed to the user-interface thread at most once per delivery.
    std::mutex m_progressMutex;
    std::string m_stage;
    double m_fraction = 0.0;
    bool m_progressPending = false;
};

} // namespace plenmark::ui
