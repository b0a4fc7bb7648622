#pragma once

#include "ui/CCommandRunner.h"

class QWidget;

namespace plenmark::ui {

class CUserDialogs;

// What the DTM generation page needs of the main window: the owner of its dialogs, the dialogs
// themselves, a repaint of the raster view after each change of the model, and the running of long
// commands while the window shows their progress.
class CDisplayHost {
public:
    virtual ~CDisplayHost() = default;

    virtual QWidget* GetOwnerWindow() = 0;
    virtual CUserDialogs& GetDialogs() = 0;
    // Redraws the raster view from the model.
    virtual void Invalidate() = 0;
    // Runs job off the user-interface thread with the page disabled, then done on that thread.
    virtual void RunCommand(CCommandRunner::Job job, CCommandRunner::Done done) = 0;
    // Stops a command of the window's own that only reads the model (the page stays enabled meanwhile),
    // before the page changes the model on this thread.
    virtual void StopReadingCommand() = 0;
};

} // namespace plenmark::ui
