/*
 * Turns a running operation's stage names and fractions into output on a stream and, separately,
 * times the stages the caller names. Callback hands out the hook that feeds Report, which
 * remembers what it showed last so that a call changing nothing visible prints nothing. BeginStage
 * and EndStage bracket the timed work and also reset that memory; PrintTimings lists only stages
 * already ended, so EndStage must come before it.
 */
#include "cli/CProgressReporter.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "cli/Interruption.h"

namespace plenmark::cli {

namespace {

std::string g_lastStage;

} // namespace

CProgressReporter::CProgressReporter(std::ostream& out, Mode mode) : m_out(out), m_mode(mode) {}

grid::Progress CProgressReporter::Callback()
{
    // The callback captures this, so the reporter must outlive it. The signal is checked in Quiet
    // mode too, where Report returns at once; returning false asks for the cancellation.
    return grid::Progress([this](std::string_view stage, double fraction) {
        Report(stage, fraction);
        return InterruptSignal() == 0;
    });
}

void CProgressReporter::Report(std::string_view stage, double fraction)
{
    if (m_mode == Mode::Quiet) {
        return;
    }
    fraction = std::clamp(fraction, 0.0, 1.0);
    const bool newStage = stage != m_shownStage;
    if (m_mode == Mode::Lines) {
        // Truncated, not rounded: 0.37 gives step 3 and prints 30 %, and the next line waits for
        // 0.4.
        const int step = static_cast<int>(fraction * 10.0);
        if (newStage || step != m_shownStep) {
            m_out << stage << ": " << step * 10 << " %\n" << std::flush;
        }
        m_shownStep = step;
    } else {
        constexpr int kWidth = 30;
        const int step = static_cast<int>(fraction * 100.0);
        if (newStage || step != m_shownStep) {
            const int filled = static_cast<int>(fraction * kWidth);
            char line[160];
            std::snprintf(line, sizeof line, "\r%-24.24s [%s%s] %3d %%", std::string(stage).c_str(),
                          std::string(filled, '#').c_str(), std::string(kWidth - filled, '.').c_str(), step);
            m_out << line << std::flush;
            m_barOpen = true;
        }
        m_shownStep = step;
    }
    m_shownStage = std::string(stage);
}

void CProgressReporter::BeginStage(const std::string& name)
{
    EndStage();
    m_stage = name;
    // EndStage leaves this name alone, so a failure reported after the stage was closed can still
    // name it.
    g_lastStage = name;
    m_stageStart = std::chrono::steady_clock::now();
}

void CProgressReporter::EndStage()
{
    if (!m_stage.empty()) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_stageStart;
        m_timings.emplace_back(m_stage, elapsed.count());
        m_stage.clear();
    }
    if (m_barOpen) {
        m_out << '\n' << std::flush;
        m_barOpen = false;
    }
    m_shownStage.clear();
    m_shownStep = -1;
}

const std::string& CProgressReporter::LastStageBegun() { return g_lastStage; }

void CProgressReporter::PrintTimings(std::ostream& out) const
{
    double total = 0.0;
    char line[128];
    for (const auto& [name, seconds] : m_timings) {
        std::snprintf(line, sizeof line, "%-24s %9.3f s\n", name.c_str(), seconds);
        out << line;
        total += seconds;
    }
    std::snprintf(line, sizeof line, "%-24s %9.3f s\n", "total", total);
    out << line;
}

} // namespace plenmark::cli
