#pragma once

namespace plenmark::cli {

// Ctrl-C (SIGINT) and SIGTERM stop a run cleanly: the handlers only record the signal, which the
// progress callback reads, so that the running operation throws its cancellation at its next report, the
// temporary file of a write in progress is removed by its owner and the program exits 128 + the signal.

// Installs the handlers for SIGINT and SIGTERM; plenmark-cli's main calls it once. A second signal ends
// the program at once.
void InstallInterruptHandlers();

// The signal received since the handlers were installed (or since ClearInterrupt), 0 when none.
int InterruptSignal();

// Forgets a received signal.
void ClearInterrupt();

} // namespace plenmark::cli
