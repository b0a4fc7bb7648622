#include "cli/Interruption.h"

#include <csignal>

namespace plenmark::cli {

namespace {

// sig_atomic_t is what a handler may write and the program read, by the language's own rule.
volatile std::sig_atomic_t g_signal = 0;

// A second signal while the first is still being honoured ends the program at once, as without handlers:
// the way out of a step that does not report progress.
extern "C" void RecordSignal(int signal)
{
    if (g_signal != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_signal = signal;
}

} // namespace

void InstallInterruptHandlers()
{
    struct sigaction action {};
    action.sa_handler = &RecordSignal;
    sigemptyset(&action.sa_mask);
    // Restarted system calls: a write in progress finishes its call and the next report cancels.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int InterruptSignal() { return g_signal; }

void ClearInterrupt() { g_signal = 0; }

} // namespace plenmark::cli
