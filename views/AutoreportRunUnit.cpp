/*
 * Runs the automatic reports of charts, grids, summaries and journals in two phases. The first
 * uses the live view: it works out the period, refreshes the view, renders the enabled formats
 * into memory and copies everything else the delivery needs into one output object. The second
 * mails and saves from that object alone, so it can run later on another thread. Each Execute only
 * supplies its view's refresh and render functions to RunAutoreport. A failure in the first phase
 * is journaled and ends the run before anything is delivered.
 */
#include "views/AutoreportRunUnit.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "acquisition/AutoreportUnit.h"
#include "frames/JournalFrameWritersUnit.h"
#include "model/ScheduleUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "frames/AttachableFrameUnit.h"
#include "notifications/clients/SMTPClientUnit.h"
#include "storage/JournalUnit.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/JournalFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"
#include "views/TableExportUnit.h"

namespace varno {

// Further calls do nothing, so the strings may be registered from several places or threads.
void RegisterAutoreportStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSAutoreportEmailSubject, "Varno Scopia automatic report"},
            {&_RSAutoreportEmailBody, "Varno Scopia automatic report of form \"%s\"."},
            {&_RSCannotCreateAutoreportFolder, "Failed to create folder to save automatic report of form \"%s\"!"},
            {&_RSAutoreportDeliveriesBusy,
             "the report was not sent or saved: %d earlier reports are still waiting to be delivered"},
        });
    });
}

namespace {

// In this notation mm is the month and nn the minutes. Seconds are left out, so two periods of one
// view that agree to the minute give the same file name.
constexpr const char* CNameDateFormat = "ddmmyyyy-hhnn";
// The longest extension a report writes (".txt", ".jpg", ...).
constexpr size_t CLongestExtension = 4;

// The caption becomes part of the file name and of the mail's attachment headers: no "/" may
// leave the folder and no control character may reach a header.
std::string SafeNamePart(const std::string& text) {
    // One byte is replaced by one byte, so the length stays the same and a limit met before still
    // holds: "A/B" becomes "A_B". Bytes of multi-byte UTF-8 characters are 0x80 or higher and are
    // left alone.
    std::string result = text;
    for (char& c : result) {
        // Where char is signed, UTF-8 bytes would be negative and would pass for control
        // characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '/' || byte < 0x20 || byte == 0x7F) c = '_';
    }
    return result;
}

// Cut to at most Limit bytes without splitting a UTF-8 sequence.
std::string CutAtCharacter(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte to be dropped. While it is a continuation byte, the cut would
    // split a character, so it moves back. "Цех" with a limit of 3 has the second byte of "е"
    // there, so end goes to 2 and "Ц" remains.
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string FrameCaption(const TAttachableFrame* frame) { return frame ? frame->Caption() : std::string(); }


}  // namespace

std::string AutoreportBaseName(const std::string& caption, TDateTime start, TDateTime end) {
    const std::string dates =
        Format("_%s_%s", FormatDateTime(CNameDateFormat, start), FormatDateTime(CNameDateFormat, end));
    // The dates take 28 bytes, two underscores and two stamps of 13, so with the brackets and the
    // extension 34 bytes are fixed and 221 of the 255 are left for the caption.
    const size_t fixed = 2 + dates.size() + CLongestExtension;  // the brackets
    const std::string part = CutAtCharacter(caption, CAutoreportMaxFileName - fixed);
    return SafeNamePart(Format("[%s]%s", part, dates));
}

std::vector<std::string> AutoreportEmailAddresses(const TAutoreport& report) {
    std::vector<std::string> addresses;
    bool missing = false;
    {
        // Declared outside the condition so that the lock lasts through the loop: the lists found
        // belong to the client, and their addresses are copied while it is locked. The lock is
        // released before the journal is written.
        std::unique_lock<std::recursive_mutex> lock;
        if (GSMTPClient) lock = GSMTPClient->Lock();
        for (const TGUID& guid : report.EmailRecipients) {
            // Without a mail client no list can be found, so each one counts as missing.
            const TEmailRecipients* list = GSMTPClient ? GSMTPClient->FindEmailRecipients(guid) : nullptr;
            if (list)
                addresses.insert(addresses.end(), list->Emails.begin(), list->Emails.end());
            else
                missing = true;
        }
    }
    // However many lists are missing, one entry is written. A report with no lists at all cannot
    // set the flag and gets the other entry below.
    if (missing && GJournal) JournalAutoreportRecipientsListNotFound(*GJournal, report.AttachableFrame());
    if (report.EmailRecipients.empty() && GJournal)
        JournalAutoreportEmptyRecipientsList(*GJournal, report.AttachableFrame());
    return addresses;
}

std::vector<std::string> AutoreportEmailBody(const TAutoreport& report) {
    return {Format(_RSAutoreportEmailBody(), FrameCaption(report.AttachableFrame()))};
}

namespace {

// What a run hands on once its files are rendered: all it needs is copied, so that the delivery
// reads nothing of the view, the report or the settings while it runs.
struct TAutoreportOutput {
    TGUID Source;
    std::string Caption;
    bool Mail = false;
    std::vector<std::string> Addresses;
    std::string Subject;
    std::vector<std::string> Body;
    bool SaveToFolder = false;
    std::string SaveFolder;
    // Formatted in advance, so that the delivery needs neither the language tables nor the view
    // when the folder cannot be created.
    std::string FolderError;
    std::vector<TEmailAttachment> Attachments;
};

// Steps 6 to 8 of a run: mail, folder, and the entry that ends the run.
void DeliverAutoreport(const TAutoreportOutput& output, const std::atomic<bool>* cancel) {
    try {
        if (output.Mail && GSMTPClient)
            GSMTPClient->SendEmail(output.Addresses, output.Subject, output.Body, output.Attachments, cancel);
        if (output.SaveToFolder) {
            if (!ForceDirectories(output.SaveFolder)) throw Exception(output.FolderError);
            for (const TEmailAttachment& attachment : output.Attachments)
                // Written beside and renamed over: a failed write leaves an earlier report of the same name whole.
                WriteExportFile(JoinPath(output.SaveFolder, attachment.FileName), attachment.Content);
        }
        if (GJournal) JournalAutoreportSuccess(*GJournal, output.Source, output.Caption);
    } catch (const std::exception& e) {
        if (GJournal) JournalAutoreportException(*GJournal, output.Source, output.Caption, e.what());
    } catch (...) {
        if (GJournal) JournalAutoreportException(*GJournal, output.Source, output.Caption, "?");
    }
}

}  // namespace

void RunAutoreport(const TAutoreport& report, const TSchedule& schedule,
                   const std::function<void(TDateTime start, TDateTime end)>& refresh,
                   const std::vector<TAutoreportFormat>& formats) {
    const TAttachableFrame* frame = report.AttachableFrame();
    // Every view creates its report with itself; one without a view has nothing to report.
    if (!frame) return;
    // Shared, because the queued delivery may run after this function has returned, and because a
    // std::function must be copyable.
    auto output = std::make_shared<TAutoreportOutput>();
    try {
        // Journaled before the schedule is checked, so that a run which fails at once still has
        // its start entry.
        if (GJournal) JournalAutoreportStart(*GJournal, frame);
        if (IsNoDateTime(schedule.Upcoming)) throw Exception(_RSScheduleNotSet());
        const TDateTime end = schedule.Upcoming;
        // TDateTime counts in days, hence the division by the 86400 seconds of a day: a schedule
        // of 21600 seconds starts its period 0.25 days before the end.
        const TDateTime start = end - double(schedule.Seconds()) / 86400.0;
        output->Source = frame->GUID();
        output->Caption = FrameCaption(frame);
        const std::string baseName = AutoreportBaseName(output->Caption, start, end);

        // This must come before the rendering, which writes whatever the view holds at that
        // moment.
        refresh(start, end);

        // Rendered once; the mail and the folder share the bytes.
        for (const TAutoreportFormat& format : formats) {
            if (!format.Enabled) continue;
            TEmailAttachment attachment;
            format.Render(attachment.Content);
            attachment.FileName = baseName + format.Extension;
            output->Attachments.push_back(std::move(attachment));
        }

        if (report.SendViaEmail) {
            output->Addresses = AutoreportEmailAddresses(report);
            // With no address or no client the mail is left out, and the folder output still goes
            // ahead.
            output->Mail = !output->Addresses.empty() && GSMTPClient;
            output->Subject = _RSAutoreportEmailSubject();
            output->Body = AutoreportEmailBody(report);
        }
        output->SaveToFolder = report.SaveToFolder;
        output->SaveFolder = report.SaveFolder;
        output->FolderError = Format(_RSCannotCreateAutoreportFolder(), output->Caption);
    } catch (const std::exception& e) {
        if (GJournal) JournalAutoreportException(*GJournal, frame, e.what());
        // Leaving here drops the formats already rendered: a report is delivered with all its
        // enabled formats or not at all.
        return;
    } catch (...) {
        if (GJournal) JournalAutoreportException(*GJournal, frame, "?");
        return;
    }

    TAutoreportDeliveries* deliveries = TAutoreportDeliveries::Current();
    if (!deliveries) {
        // The null pointer means that this delivery has no cancel flag.
        DeliverAutoreport(*output, nullptr);
        return;
    }
    const bool queued = deliveries->Queue(
        [output](const std::atomic<bool>& cancelled) { DeliverAutoreport(*output, &cancelled); });
    // A refused delivery is not kept for later, so the journal entry is the only trace of this
    // report.
    if (!queued && GJournal)
        JournalAutoreportException(
            *GJournal, frame, Format(_RSAutoreportDeliveriesBusy(), int(TAutoreportDeliveries::CMaxWaiting)));
}

// --- The four kinds ------------------------------------------------------------------------------

void TAutoreportChart::Execute(const TSchedule& schedule) {
    TChartStatisticFrame* chart = FChart;
    // Makes one render function for each extension, which is also what tells SaveChart the picture
    // format. The extensions are string literals, so keeping the bare pointer is enough.
    const auto render = [chart](const char* extension) {
        return [chart, extension](std::string& stream) { chart->SaveChart(stream, extension); };
    };
    RunAutoreport(
        *this, schedule,
        [chart](TDateTime start, TDateTime end) {
            // In auto-update mode the chart is not queried for the schedule's period, and the
            // report takes it as it stands. The grid and the summary follow the same rule.
            if (!chart->AutoUpdateMode()) chart->UpdateChartFromAutoreport(start, end);
        },
        {{SaveAsJPG, ".jpg", render(".jpg")}, {SaveAsPNG, ".png", render(".png")}, {SaveAsPDF, ".pdf", render(".pdf")}});
}

void TAutoreportGrid::Execute(const TSchedule& schedule) {
    TGridStatisticFrame* grid = FGrid;
    RunAutoreport(
        *this, schedule,
        [grid](TDateTime start, TDateTime end) {
            if (!grid->AutoUpdateMode()) grid->UpdateGridFromAutoreport(start, end);
        },
        {{SaveAsTXT, ".txt", [grid](std::string& s) { grid->SaveGridTXT(s, nullptr); }},
         {SaveAsCSV, ".csv", [grid](std::string& s) { grid->SaveGridCSV(s, nullptr); }},
         {SaveAsPDF, ".pdf", [grid](std::string& s) { grid->SaveGridPDF(s, nullptr); }}});
}

void TAutoreportSummary::Execute(const TSchedule& schedule) {
    TSummaryStatisticFrame* summary = FSummary;
    RunAutoreport(
        *this, schedule,
        [summary](TDateTime start, TDateTime end) {
            if (!summary->AutoUpdateMode()) summary->UpdateSummaryFromAutoreport(start, end);
        },
        {{SaveAsTXT, ".txt", [summary](std::string& s) { summary->SaveSummaryTXT(s, nullptr); }},
         {SaveAsPDF, ".pdf", [summary](std::string& s) { summary->SaveSummaryPDF(s, nullptr); }}});
}

// Unlike the other three, the journal has no auto-update check here: it is queried anew for the
// period at each run.
void TAutoreportJournal::Execute(const TSchedule& schedule) {
    TJournalFrame* journal = FJournal;
    RunAutoreport(
        *this, schedule,
        [journal](TDateTime start, TDateTime end) { journal->UpdateJournalFromAutoreport(start, end); },
        {{SaveAsTXT, ".txt", [journal](std::string& s) { journal->SaveJournalTXT(s, nullptr); }},
         {SaveAsCSV, ".csv", [journal](std::string& s) { journal->SaveJournalCSV(s, nullptr); }},
         {SaveAsPDF, ".pdf", [journal](std::string& s) { journal->SaveJournalPDF(s, nullptr); }}});
}

}  // namespace varno
