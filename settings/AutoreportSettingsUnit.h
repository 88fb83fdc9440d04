// What the automatic report settings dialog decides without a widget: the format check boxes of
// each kind of report and which controls are enabled, how the folder is coloured and whether OK
// may be pressed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varno {

class TAutoreport;

// One format check box: its object name, caption and the report's flag it edits.
struct TAutoreportFormat {
    const char* Name;
    const char* Caption;
    bool* Flag;
};

// The format frame's class name of the report's kind (chart, grid, summary, journal); empty for a
// report of another kind, which gets no format frame.
std::string AutoreportSettingsFrameClass(const TAutoreport& report);
// The report's format flags in check-box order; none for another kind.
std::vector<TAutoreportFormat> AutoreportFormats(TAutoreport& report);

// The entries as the dialog shows them.
struct TAutoreportSettingsEntries {
    bool Active = false;
    bool HasFormats = false;
    // At least one format checked.
    bool FormatsValid = false;
    bool SendViaEmail = false;
    bool AnyRecipientsListChecked = false;
    bool SaveToFolder = false;
    std::string SaveFolder;
};

struct TAutoreportSettingsControls {
    // Schedules, formats and the destination tab.
    bool SettingsEnabled = false;
    bool RecipientsListEnabled = false;
    bool FolderButtonEnabled = false;
    uint32_t FolderColor = 0;
    bool OKEnabled = false;
};

// An inactive report can always be confirmed; an active one needs a format (when its kind has
// any) and a destination: a checked recipient list, or an existing folder (links followed).
TAutoreportSettingsControls AutoreportSettingsControls(const TAutoreportSettingsEntries& entries);

}  // namespace varno
