#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

#include "grid/Progress.h"

namespace plenmark::cli {

// Shows the core's progress on a stream: a bar redrawn in place on a terminal, a plain line per tenth
// of a stage otherwise, nothing when quiet. Also times named stages for --timings.
class CProgressReporter {
public:
    enum class Mode { Quiet, Lines, Bar };

    CProgressReporter(std::ostream& out, Mode mode);

    // Reports to the stream; asks to cancel once SIGINT or SIGTERM arrived (see Interruption.h).
    grid::Progress Callback();

    // Starts timing a stage; the previous one, if any, ends here.
    void BeginStage(const std::string& name);
    // Ends the current stage (and the bar line).
    void EndStage();
    void PrintTimings(std::ostream& out) const;
    // The stage a reporter of this process began last, for messages about a failure that has no
    // context of its own (an exhausted memory); "" before any.
    static const std::string& LastStageBegun();

private:
    void Report(std::string_view stage, double fraction);

    std::ostream& m_out;
    Mode m_mode;
    std::string m_shownStage;
    int m_shownStep = -1;
    bool m_barOpen = false;
    std::string m_stage;
    std::chrono::steady_clock::time_point m_stageStart;
    std::vector<std::pair<std::string, double>> m_timings;
};

} // namespace plenmark::cli
