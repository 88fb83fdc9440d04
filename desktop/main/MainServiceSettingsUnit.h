// The main window's commands that edit a global service's settings: one flow for every service,
// stated once, and each service's command a row of what differs.
#pragma once

#include "desktop/kit/MainFormRunnersUnit.h"
#include "model/UsersUnit.h"
#include "storage/JournalUnit.h"

namespace varno {

class TMainForm;

// Run: the dialog's entry of the runners table; Service: the one instance of the service; Save and
// Journal: its save and its journal entry; Shown: what the window shows of it, or nullptr.
template <TUserPermission Right, auto Run, auto Service, auto Save, auto Journal, void (*Shown)(TMainForm&) = nullptr>
struct TServiceSettingsCommand {
    // An item whose settings dialog is not built stays hidden.
    static bool Built() { return bool(MainFormRunners().*Run); }
    // The right is checked first; then, when the dialog is built, the service exists and the user
    // confirms, the window shows the new settings, the service saves itself and the change is
    // journalled.
    static void Execute(TMainForm& window) {
        AssertPermission(Right);
        const auto& run = MainFormRunners().*Run;
        if (!run || !*Service || !run(**Service)) return;
        if constexpr (Shown != nullptr) Shown(window);
        ((**Service).*Save)();
        if (GJournal) Journal(*GJournal, CurrentUser());
    }
};

}  // namespace varno
