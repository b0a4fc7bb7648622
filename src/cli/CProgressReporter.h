#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

#include "grid/Progress.h"

namespace plenmark::cli {

// Shows the core's progress on a stream: each stage's line ("[3/6] Write DTM GeoTIFF dtm.tif") with
// a bar redrawn in place on a terminal, and an estimate of the time left once a step has run for a
// while; without a terminal, the stage's line and then an indented line per tenth of each of its
// steps; nothing when quiet. A log, if added, gets the lines as without a terminal. Also times the
// stages for --timings.
class CProgressReporter {
public:
    enum class Mode { Quiet, Lines, Bar };

    CProgressReporter(std::ostream& out, Mode mode);

    // Also writes the progress to log, as Lines; log must outlive the reporter.
    void AddLog(std::ostream& log);

    // Reports to the streams; asks to cancel once SIGINT or SIGTERM arrived (see Interruption.h).
    grid::Progress Callback();

    // Starts timing the stage name, shown as label; the previous stage, if any, ends here.
    void BeginStage(const std::string& name, const std::string& label);
    void BeginStage(const std::string& name) { BeginStage(name, name); }
    // Ends the current stage (and the bar line).
    void EndStage();
    // Ends the bar's line, so that a message printed during the stage starts a line of its own; the bar
    // is drawn again below it at the next report.
    void BreakLine();
    void PrintTimings(std::ostream& out) const;
    // Forgets the timings printed, for the next input of a run.
    void ClearTimings() { m_timings.clear(); }
    // The stage a reporter of this process began last, for messages about a failure that has no
    // context of its own (an exhausted memory); "" before any.
    static const std::string& LastStageBegun();

private:
    struct Sink {
        Sink(std::ostream& stream, Mode sinkMode) : out(&stream), mode(sinkMode) {}

        std::ostream* out;
        Mode mode;
        std::string shownStep;
        int shownPercent = -1;
        std::string shownTimeLeft;
        bool barOpen = false;
        std::size_t barLength = 0;
    };

    void Report(std::string_view step, double fraction);
    void ReportTo(Sink& sink, std::string_view step, double fraction, double stepSeconds);

    std::vector<Sink> m_sinks;
    std::string m_stage;
    std::string m_label;
    std::string m_step;
    std::chrono::steady_clock::time_point m_stageStart;
    std::chrono::steady_clock::time_point m_stepStart;
    std::vector<std::pair<std::string, double>> m_timings;
};

// The time a step will still take, from the seconds it has run and the fraction done, as a terminal
// shows it beside the bar: "about 40 s left", "about 3 min left", "about 1 h 5 min left"; "" for a
// step that has run less than kTimeLeftAfterSeconds (too early to tell), has done less than 1 % or is
// done.
inline constexpr double kTimeLeftAfterSeconds = 2.0;
std::string DescribeTimeLeft(double seconds, double fraction);

} // namespace plenmark::cli
