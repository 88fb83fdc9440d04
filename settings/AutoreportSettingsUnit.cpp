/*
 * Maps each kind of automatic report to its settings frame and format flags, and works out the
 * state of the dialog's controls from the entries. The kind is found by dynamic casts, and a
 * report that matches none gets no frame and no formats.
 */
#include "settings/AutoreportSettingsUnit.h"

#include "core/PathsUnit.h"
#include "settings/ValueMarksUnit.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/JournalFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

namespace varno {

std::string AutoreportSettingsFrameClass(const TAutoreport& report) {
    if (dynamic_cast<const TAutoreportChart*>(&report)) return "TChartStatisticAutoreportSettingsFrame";
    if (dynamic_cast<const TAutoreportGrid*>(&report)) return "TGridStatisticAutoreportSettingsFrame";
    if (dynamic_cast<const TAutoreportSummary*>(&report)) return "TSummaryStatisticAutoreportSettingsFrame";
    if (dynamic_cast<const TAutoreportJournal*>(&report)) return "TJournalAutoreportSettingsFrame";
    return {};
}

// The returned entries point at the flags inside the report, so the report must outlive the list,
// and a write through Flag changes it at once.
std::vector<TAutoreportFormat> AutoreportFormats(TAutoreport& report) {
    if (auto* chart = dynamic_cast<TAutoreportChart*>(&report))
        return {{"JPGCheckBox", "JPG", &chart->SaveAsJPG},
                {"PNGCheckBox", "PNG", &chart->SaveAsPNG},
                {"PDFCheckBox", "PDF", &chart->SaveAsPDF}};
    if (auto* summary = dynamic_cast<TAutoreportSummary*>(&report))
        return {{"TXTCheckBox", "TXT", &summary->SaveAsTXT}, {"PDFCheckBox", "PDF", &summary->SaveAsPDF}};
    // Grid and journal.
    if (AutoreportSettingsFrameClass(report).empty()) return {};
    // The cast is unchecked and relies on the class name test above: past it only a grid or a
    // journal is left.
    auto& table = static_cast<TAutoreportTable&>(report);
    return {{"TXTCheckBox", "TXT", &table.SaveAsTXT},
            {"CSVCheckBox", "CSV", &table.SaveAsCSV},
            {"PDFCheckBox", "PDF", &table.SaveAsPDF}};
}

TAutoreportSettingsControls AutoreportSettingsControls(const TAutoreportSettingsEntries& entries) {
    TAutoreportSettingsControls controls;
    controls.SettingsEnabled = entries.Active;
    controls.RecipientsListEnabled = entries.SendViaEmail;
    controls.FolderButtonEnabled = entries.SaveToFolder;
    const bool formatsValid = !entries.HasFormats || entries.FormatsValid;
    const bool emailValid = entries.SendViaEmail && entries.AnyRecipientsListChecked;
    const bool folderExists = !entries.SaveFolder.empty() && DirectoryExists(entries.SaveFolder);
    // The folder is marked only while saving to it is ticked; an empty path then counts as
    // missing, without asking the disk.
    controls.FolderColor = ValueMarkColor(!entries.SaveToFolder || folderExists);
    const bool folderValid = entries.SaveToFolder && folderExists;
    // One valid destination is enough: with a recipient list checked, OK stays enabled even if the
    // ticked folder is missing. Ticking e-mail with no list checked does not count.
    controls.OKEnabled = !entries.Active || (formatsValid && (emailValid || folderValid));
    return controls;
}

}  // namespace varno
