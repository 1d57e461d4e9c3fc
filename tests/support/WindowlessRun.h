#pragma once

#include "app/SimulatedInstruments.h"
#include "common/SaveDialog.h"
#include "common/TimeSource.h"
#include "experiment/ExperimentClock.h"
#include "WorkbenchFixture.h"

#include <QString>

// The program on its simulated instruments and the manual clock with no window made:
// Start through the workbench, the passes by the clock's tick, as a status page, a
// watcher or a test drives it.
struct WindowlessRun
{
    explicit WindowlessRun(const QString &homePath)
        : bench(time, dialog, WorkbenchFixture::options(homePath), true)
    {
        WorkbenchFixture::feedFreeSpace(bench, WorkbenchFixture::PlentyOfFreeSpace);
    }

    // Start with the settings as they stand; every question answered yes.
    bool start(const QString &base)
    {
        dialog.answer(base);
        bench.startExperiment([this] { return dialog.getSaveFileName(nullptr, {}); },
                              [](const QString &) { return true; });
        return bench.state().expRunning == 1;
    }
    // The clock's tick once the next pass is due.
    void nextPass()
    {
        const auto due = bench.state().nextAcquTime;
        if (due && time.now() <= *due)
            time.setNow(due->addSecs(1));
        bench.clock().tick();
    }

    ManualTimeSource time;
    ScriptedSaveDialog dialog;
    SimulatedWorkbench bench;
};
