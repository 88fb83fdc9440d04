/*
 * Runs one settings test on its own thread: Prepare and the progress window, Work, Release, then
 * the done message. Everything but Work goes through Synchronize or the completion callback, so
 * the steps keep their order.
 */
#include "desktop/settings/SettingsTestUnit.h"

#include <QPointer>
#include <QWidget>

#include <memory>

#include "core/ThreadUnit.h"
#include "desktop/kit/GuiApplicationUnit.h"
#include "desktop/kit/ProgressFormUnit.h"

namespace varno {

void RunSettingsTest(QWidget* owner, const std::string& caption, const std::string& text, float maxProgress,
                     TSettingsTest test) {
    // Both callbacks share the state, which must outlive this call because it returns while the
    // test is running.
    auto state = std::make_shared<TSettingsTest>(std::move(test));
    // Becomes null if the owner is destroyed before the progress window is created.
    QPointer<QWidget> guardedOwner(owner);
    TThread::CreateAnonymousThread(
        [state, guardedOwner, caption, text, maxProgress] {
            TProgressForm* progress = nullptr;
            TThread::Synchronize([&] {
                if (state->Prepare) state->Prepare();
                progress = maxProgress < 0 ? new TProgressForm(guardedOwner.data(), caption, text, false)
                                           : new TProgressForm(guardedOwner.data(), caption, text, maxProgress, false);
            });
            const auto release = [&] {
                TThread::Synchronize([&] {
                    delete progress;
                    if (state->Release) state->Release();
                });
            };
            try {
                state->Work(*progress);
            } catch (...) {
                // Cleans up before rethrowing, so the progress window is gone when the second
                // callback reports the error.
                release();
                throw;
            }
            release();
            TThread::Synchronize([&] { ShowMessage(state->DoneMessage); });
        },
        [state](TThread& thread) {
            if (!thread.FatalException()) return;
            if (state->OnError) state->OnError(thread.FatalException());
            else ShowMessage(thread.FatalExceptionMessage());
        },
        "settings test");
}

}  // namespace varno
