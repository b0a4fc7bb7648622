#include "ui/CCommandRunner.h"

#include <cassert>
#include <utility>

namespace plenmark::ui {

CCommandRunner::CCommandRunner(QObject* parent) : QObject(parent) {}

CCommandRunner::~CCommandRunner() { CancelAndWait(); }

void CCommandRunner::Run(Job job, Done done)
{
    assert(!m_busy);
    m_busy = true;
    m_cancel = false;
    m_error = nullptr;
    m_done = std::move(done);
    const unsigned run = ++m_run;
    // Emitted before the thread starts, so directly connected slots have finished before the job
    // touches anything.
    emit BusyChanged(true);
    m_thread = std::thread([this, run, job = std::move(job)] {
        try {
            job(grid::Progress(
                [this](std::string_view stage, double fraction) { return Report(stage, fraction); }));
        } catch (...) {
            m_error = std::current_exception();
        }
        // Queued to this object: dropped by Qt if the runner is gone by then.
        QMetaObject::invokeMethod(
            this, [this, run] { Finish(run); }, Qt::QueuedConnection);
    });
}

void CCommandRunner::CancelAndWait()
{
    if (!m_thread.joinable()) {
        return;
    }
    m_cancel = true;
    m_thread.join();
    m_done = nullptr;
    m_error = nullptr;
    m_busy = false;
    // The joined run may already have queued its Finish; the new number makes that call a no-op
    // even if another run has started by then.
    ++m_run;
}

void CCommandRunner::RequestCancel()
{
    if (m_busy) {
        m_cancel = true;
    }
}

bool CCommandRunner::Report(std::string_view stage, double fraction)
{
    bool post = false;
    {
        const std::lock_guard<std::mutex> lock(m_progressMutex);
        m_stage.assign(stage);
        m_fraction = fraction;
        // Only a report that finds no delivery pending posts one. Later reports just overwrite the
        // stage and fraction, so a fast job can't flood the event queue.
        post = !m_progressPending;
        m_progressPending = true;
    }
    if (post) {
        QMetaObject::invokeMethod(this, &CCommandRunner::DeliverProgress, Qt::QueuedConnection);
    }
    return !m_cancel;
}

void CCommandRunner::DeliverProgress()
{
    QString stage;
    double fraction = 0.0;
    {
        const std::lock_guard<std::mutex> lock(m_progressMutex);
        stage = QString::fromStdString(m_stage);
        fraction = m_fraction;
        m_progressPending = false;
    }
    if (m_busy) {
        emit ProgressChanged(stage, fraction);
    }
}

void CCommandRunner::Finish(unsigned run)
{
    // The late notice of a cancelled run finds nothing to finish.
    if (run != m_run || !m_thread.joinable()) {
        return;
    }
    m_thread.join();
    m_busy = false;
    // The callback is taken out and the state cleared before it is called, because done may itself
    // call Run, which needs an idle runner and sets m_done again.
    Done done = std::move(m_done);
    m_done = nullptr;
    const std::exception_ptr error = std::exchange(m_error, nullptr);
    emit BusyChanged(false);
    if (done) {
        done(error);
    }
}

} // namespace plenmark::ui
