#include "cli/CProgressReporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "cli/Interruption.h"

namespace plenmark::cli {

namespace {

std::string g_lastStage;

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

std::string DescribeTimeLeft(double seconds, double fraction)
{
    if (!(seconds >= kTimeLeftAfterSeconds) || !(fraction >= 0.01) || fraction >= 1.0) {
        return {};
    }
    const double left = seconds * (1.0 - fraction) / fraction;
    char text[64];
    if (left < 99.5) {
        // Tens of seconds are as close as a rate measured over a few seconds can tell.
        std::snprintf(text, sizeof text, "about %.0f s left", std::max(1.0, std::round(left)));
    } else if (left < 3570.0) {
        std::snprintf(text, sizeof text, "about %.0f min left", std::round(left / 60.0));
    } else {
        const long minutes = std::lround(left / 60.0);
        std::snprintf(text, sizeof text, "about %ld h %ld min left", minutes / 60, minutes % 60);
    }
    return text;
}

CProgressReporter::CProgressReporter(std::ostream& out, Mode mode) { m_sinks.emplace_back(out, mode); }

void CProgressReporter::AddLog(std::ostream& log) { m_sinks.emplace_back(log, Mode::Lines); }

grid::Progress CProgressReporter::Callback()
{
    // The callback captures this, so the reporter must outlive it. The signal is checked in Quiet
    // mode too, where Report returns at once; returning false asks for the cancellation.
    return grid::Progress([this](std::string_view stage, double fraction) {
        Report(stage, fraction);
        return InterruptSignal() == 0;
    });
}

void CProgressReporter::Report(std::string_view step, double fraction)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (step != m_step) {
        m_step = std::string(step);
        m_stepStart = std::chrono::steady_clock::now();
    }
    // The clock is read only for a bar, which alone shows the time left.
    const bool bar =
        std::any_of(m_sinks.begin(), m_sinks.end(), [](const Sink& s) { return s.mode == Mode::Bar; });
    const double stepSeconds = bar ? SecondsSince(m_stepStart) : 0.0;
    for (Sink& sink : m_sinks) {
        ReportTo(sink, step, fraction, stepSeconds);
    }
}

void CProgressReporter::ReportTo(Sink& sink, std::string_view step, double fraction, double stepSeconds)
{
    std::ostream& out = *sink.out;
    const bool newStep = step != sink.shownStep;
    if (sink.mode == Mode::Lines) {
        const int tenth = static_cast<int>(fraction * 10.0);
        if (newStep || tenth != sink.shownPercent) {
            out << "  " << step << ": " << tenth * 10 << " %\n" << std::flush;
        }
        sink.shownPercent = tenth;
    } else if (sink.mode == Mode::Bar) {
        constexpr int kWidth = 20;
        const int percent = static_cast<int>(fraction * 100.0);
        std::string timeLeft = DescribeTimeLeft(stepSeconds, fraction);
        if (newStep || percent != sink.shownPercent || timeLeft != sink.shownTimeLeft) {
            const int filled = static_cast<int>(fraction * kWidth);
            char bar[160];
            std::snprintf(bar, sizeof bar, "  %-18.18s [%s%s] %3d %%", std::string(step).c_str(),
                          std::string(filled, '#').c_str(), std::string(kWidth - filled, '.').c_str(),
                          percent);
            std::string line = m_label + bar;
            if (!timeLeft.empty()) {
                line += "  " + timeLeft;
            }
            // Blanks over the rest of a longer line drawn before.
            const std::size_t length = line.size();
            line.resize(std::max(length, sink.barLength), ' ');
            out << '\r' << line << std::flush;
            sink.barLength = length;
            sink.barOpen = true;
        }
        sink.shownPercent = percent;
        sink.shownTimeLeft = std::move(timeLeft);
    }
    sink.shownStep = std::string(step);
}

void CProgressReporter::BeginStage(const std::string& name, const std::string& label)
{
    EndStage();
    m_stage = name;
    m_label = label;
    g_lastStage = name;
    m_stageStart = std::chrono::steady_clock::now();
    for (Sink& sink : m_sinks) {
        if (sink.mode == Mode::Lines) {
            *sink.out << label << '\n' << std::flush;
        } else if (sink.mode == Mode::Bar) {
            // The stage's line stands until its steps draw their bar on it.
            *sink.out << '\r' << label << std::flush;
            sink.barLength = label.size();
            sink.barOpen = true;
        }
    }
}

void CProgressReporter::EndStage()
{
    if (!m_stage.empty()) {
        m_timings.emplace_back(m_stage, SecondsSince(m_stageStart));
        m_stage.clear();
    }
    for (Sink& sink : m_sinks) {
        if (sink.barOpen) {
            *sink.out << '\n' << std::flush;
            sink.barOpen = false;
        }
        sink.shownStep.clear();
        sink.shownPercent = -1;
        sink.shownTimeLeft.clear();
        sink.barLength = 0;
    }
    m_step.clear();
}

void CProgressReporter::BreakLine()
{
    for (Sink& sink : m_sinks) {
        if (sink.barOpen) {
            *sink.out << '\n' << std::flush;
            sink.barOpen = false;
            sink.barLength = 0;
            // Drawn again, whole, at the next report.
            sink.shownStep.clear();
        }
    }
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
