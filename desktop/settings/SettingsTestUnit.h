// The test sends of the notification dialogs: built on the main thread from the dialog's state,
// run on a worker thread under a progress window, then a completion message or the error's own
// message, everything that touches a window back on the main thread.
#pragma once

#include <exception>
#include <functional>
#include <string>

class QWidget;

namespace varno {

class TProgressForm;

struct TSettingsTest {
    // Main thread: builds the temporary client or rule from the dialog.
    std::function<void()> Prepare;
    // Worker thread: the delivery; raises on failure.
    std::function<void(TProgressForm& progress)> Work;
    // Main thread, on every path once Prepare succeeded: frees what Prepare built.
    std::function<void()> Release;
    // Shown when Work succeeded.
    std::string DoneMessage;
    // Main thread, when the test failed; shows the error's message when empty.
    std::function<void(const std::exception_ptr& error)> OnError;
};

// Starts the test and returns at once. MaxProgress below 0: a spinning indicator.
void RunSettingsTest(QWidget* owner, const std::string& caption, const std::string& text, float maxProgress,
                     TSettingsTest test);

}  // namespace varno
