// The journal's writers for the program, windows, messaging and network services, automatic
// reports, backups and the scheduler. Texts are filled with Format: names and error texts are
// arguments, never formats, so a "%" in them is copied as it is.
#include <cmath>

#include "storage/JournalUnit.h"
#include "core/DateTimeUnit.h"
#include "core/StringsUnit.h"
#include "model/UsersUnit.h"
#include "frames/AttachableFrameUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

namespace varno {

// Shortens a local time to its date when it falls exactly on midnight, and prints date and time
// otherwise. The split follows the computer's local time, so the same unixMs can give the short
// form in one time zone and the long form in another.
std::string JournalDateTimeText(int64_t unixMs) {
    const TDateTimeParts parts = UnixMsToLocal(unixMs);
    // Milliseconds are part of the test although neither format prints them: 00:00:00.000 gives
    // the date alone, while 00:00:00.001 takes the long format and reads as 00:00:00.
    if (parts.Hour == 0 && parts.Minute == 0 && parts.Second == 0 && parts.Millisecond == 0)
        return FormatDateTime("dd/mm/yyyy", parts);
    return FormatDateTime("dd/mm/yyyy hh:nn:ss", parts);
}

// Common path of the entries that belong to a window. Both pointers may be null: the entry then
// keeps the Source or User that Create gave it, and is still queued.
void TJournal::AddFrameEntry(const TAttachableFrame* frame, const std::string& text, TSeverity severity,
                             const TUser* user) {
    TJournalEntry entry = TJournalEntry::Create(severity, text);
    if (frame) entry.Source = frame->GUID();
    if (user) entry.User = user->GUID();
    // The entry is moved away here, so Source and User have to be filled in before this line and
    // entry must not be read after it.
    QueueEntry(std::move(entry));
}

namespace {

// A null user gives an empty string, so callers can fill a text that expects a name without
// testing the pointer first.
std::string UserName(const TUser* user) {
    return user ? user->Name : std::string();
}
// The same guard for windows: with a null frame the text is still built, with an empty caption in
// it.
std::string Caption(const TAttachableFrame* frame) {
    return frame ? frame->Caption() : std::string();
}

}  // namespace

// --- Program and users -----------------------------------------------------------------------

void TJournal::JournalApplicationStarted(const TUser* user) {
    AddCommonEntry(_RSEventApplcationStarted(), TSeverity::Info, user);
}

void TJournal::JournalApplicationStopped(const TUser* user) {
    AddCommonEntry(_RSEventApplcationStopped(), TSeverity::Info, user);
}

// The service entries have no user to name and pass nullptr, unlike the two application entries
// above, which hand on the user they are given.
void TJournal::JournalServiceStarted() {
    AddCommonEntry(_RSEventServiceStarted(), TSeverity::Info, nullptr);
}

void TJournal::JournalServiceStopped() {
    AddCommonEntry(_RSEventServiceStopped(), TSeverity::Info, nullptr);
}

void TJournal::JournalUserLoggedIn(const TUser* user) {
    // The user goes in twice: the name becomes part of the text, and the pointer goes to
    // AddCommonEntry separately. With a null user the text has an empty name.
    AddCommonEntry(Format(_RSEventUserLoggedIn(), UserName(user)), TSeverity::Info, user);
}

void TJournal::JournalUserListChanged(const TUser* user) {
    AddCommonEntry(_RSEventUserListChanged(), TSeverity::Info, user);
}

// --- Windows ---------------------------------------------------------------------------------

void TJournal::JournalAttachableFrameAdded(const TAttachableFrame* frame, const TUser* user) {
    // Read once, because the general text and whichever special text replaces it are filled with
    // the same caption.
    const std::string caption = Caption(frame);
    std::string text = Format(_RSEventAttachableFrameAdded(), caption);
    // The tests are independent, not an else chain, so the last one that matches decides the text.
    // A chart window starts with the general text and has it replaced at the third test; a window
    // of none of the four types keeps the general one. A null frame also keeps it, since
    // dynamic_cast of a null pointer yields null. A new window type needs its own test here and
    // its header included above.
    if (dynamic_cast<const TDevicesTreeFrame*>(frame))
        text = Format(_RSEventDevicesTreeFrameAdded(), caption);
    if (dynamic_cast<const TGridStatisticFrame*>(frame))
        text = Format(_RSEventGridStatisticFrameAdded(), caption);
    if (dynamic_cast<const TChartStatisticFrame*>(frame))
        text = Format(_RSEventChartStatisticFrameAdded(), caption);
    if (dynamic_cast<const TSummaryStatisticFrame*>(frame))
        text = Format(_RSEventSummaryStatisticFrameAdded(), caption);
    AddFrameEntry(frame, text, TSeverity::Info, user);
}

void TJournal::JournalAttachableFrameDeleted(const TAttachableFrame* frame, const TUser* user) {
    // The caption and the GUID are read from the frame during this call, so it must be made while
    // the window object still exists.
    AddFrameEntry(frame, Format(_RSEventAttachableFrameDeleted(), Caption(frame)), TSeverity::Info, user);
}

void TJournal::JournalAttachableFrameSettingsChanged(const TAttachableFrame* frame, const std::string& detail,
                                                     const TUser* user) {
    std::string text = Format(_RSEventAttachableFrameSettingsChanged(), Caption(frame));
    // The finished text goes in as an argument of a second Format, so "Changed" with the detail
    // "period" becomes "Changed (period)". An empty detail leaves the text without brackets.
    if (!detail.empty()) text = Format("%s (%s)", text, detail);
    AddFrameEntry(frame, text, TSeverity::Info, user);
}

void TJournal::JournalAttachableFrameError(const TAttachableFrame* frame, const std::string& errorText) {
    // The arguments are positional: the resource text has to take the caption first and the error
    // text second. A translation that swaps them would swap the two in the journal.
    AddFrameEntry(frame, Format(_RSEventAttachableFrameError(), Caption(frame), errorText), TSeverity::Error,
                  nullptr);
}

// --- Settings of messaging and network services ------------------------------------------------

void TJournal::JournalSMTPSettingsChanged(const TUser* user) {
    // This and the other settings entries of this group record only that the settings changed and
    // by whom; neither old nor new values reach the journal.
    AddCommonEntry(_RSEventSMTPSettingsChanged(), TSeverity::Info, user);
}

void TJournal::JournalGSMSettingsChanged(const TUser* user) {
    AddCommonEntry(_RSEventGSMSettingsChanged(), TSeverity::Info, user);
}

void TJournal::JournalTelegramSettingsChanged(const TUser* user) {
    AddCommonEntry(_RSEventTelegramSettingsChanged(), TSeverity::Info, user);
}

void TJournal::JournalViberSettingsChanged(const TUser* user) {
    AddCommonEntry(_RSEventViberSettingsChanged(), TSeverity::Info, user);
}

void TJournal::JournalMQTTSettingsChanged(const TUser* user) {
    AddCommonEntry(_RSEventMQTTSettingsChanged(), TSeverity::Info, user);
}

void TJournal::JournalAutobackupSettingsChanged(const TUser* user) {
    AddCommonEntry(_RSEventAutobackupSettingsChanged(), TSeverity::Info, user);
}

void TJournal::JournalWebServerSettingsChanged(const TUser* user) {
    AddCommonEntry(_RSEventWebServerSettingsChanged(), TSeverity::Info, user);
}

void TJournal::JournalTCPServerSettingsChanged(const TUser* user) {
    AddCommonEntry(_RSEventTCPServerSettingsChanged(), TSeverity::Info, user);
}

// --- Servers and clients ---------------------------------------------------------------------

void TJournal::JournalWebServerStarted(int32_t port, const TUser* user) {
    // The port is passed as a number, so the placeholder in the resource text has to be one that
    // Format accepts for an integer.
    AddCommonEntry(Format(_RSEventWebServerStarted(), port), TSeverity::Info, user);
}

void TJournal::JournalWebServerStopped(const TUser* user) {
    AddCommonEntry(_RSEventWebServerStopped(), TSeverity::Info, user);
}

void TJournal::JournalWebServerException(const std::string& errorText) {
    // Server exceptions are stored with severity Error and without a user, which is why these
    // methods take the error text alone.
    AddCommonEntry(Format(_RSEventWebServerException(), errorText), TSeverity::Error, nullptr);
}

void TJournal::JournalWebServerUserLoggedIn(const TUser* user) {
    AddCommonEntry(Format(_RSEventUserLoggedInWeb(), UserName(user)), TSeverity::Info, user);
}

void TJournal::JournalWebServerUserLoggedOut(const TUser* user) {
    // A null user still gives this same text with an empty name; the OPC logout at the end of the
    // file switches to a different text instead.
    AddCommonEntry(Format(_RSEventUserLoggedOutWeb(), UserName(user)), TSeverity::Info, user);
}

void TJournal::JournalTCPServerStarted(int32_t port, const TUser* user) {
    AddCommonEntry(Format(_RSEventTCPServerStarted(), port), TSeverity::Info, user);
}

void TJournal::JournalTCPServerStopped(const TUser* user) {
    AddCommonEntry(_RSEventTCPServerStopped(), TSeverity::Info, user);
}

void TJournal::JournalTCPServerException(const std::string& errorText) {
    AddCommonEntry(Format(_RSEventTCPServerException(), errorText), TSeverity::Error, nullptr);
}

void TJournal::JournalVarnoPassiveJSONUDPServerStarted(int32_t port) {
    // Unlike the web and TCP servers, the start and stop of this server take no user, so their
    // entries name nobody.
    AddCommonEntry(Format(_RSEventUDPServerStarted(), port), TSeverity::Info, nullptr);
}

void TJournal::JournalVarnoPassiveJSONUDPServerStopped() {
    AddCommonEntry(_RSEventUDPServerStopped(), TSeverity::Info, nullptr);
}

void TJournal::JournalVarnoPassiveJSONUDPServerException(const std::string& errorText) {
    AddCommonEntry(Format(_RSEventUDPServerException(), errorText), TSeverity::Error, nullptr);
}

void TJournal::JournalMQTTClientException(const std::string& errorText) {
    AddCommonEntry(Format(_RSEventMQTTClientException(), errorText), TSeverity::Error, nullptr);
}

// --- Automatic reports -----------------------------------------------------------------------

void TJournal::JournalAutoreportStart(const TAttachableFrame* frame) {
    // Report entries carry the window as their source and no user. Nothing here ties a start to
    // its outcome except that window and its caption, so the caller has to report both for the
    // same frame.
    AddFrameEntry(frame, Format(_RSEventAutoreportStart(), Caption(frame)), TSeverity::Info, nullptr);
}

void TJournal::JournalAutoreportSuccess(const TAttachableFrame* frame) {
    AddFrameEntry(frame, Format(_RSEventAutoreportSuccess(), Caption(frame)), TSeverity::Info, nullptr);
}

void TJournal::JournalAutoreportException(const TAttachableFrame* frame, const std::string& errorText) {
    AddFrameEntry(frame, Format(_RSEventAutoreportException(), Caption(frame), errorText), TSeverity::Error,
                  nullptr);
}

void TJournal::JournalAutoreportRecipientsListNotFound(const TAttachableFrame* frame) {
    // A list that is not found and a list that is empty have separate texts, and both are
    // warnings, below the Error used when the report fails with an exception.
    AddFrameEntry(frame, Format(_RSEventAutoreportRecipientsListNotFound(), Caption(frame)),
                  TSeverity::Warning, nullptr);
}

void TJournal::JournalAutoreportEmptyRecipientsList(const TAttachableFrame* frame) {
    AddFrameEntry(frame, Format(_RSEventAutoreportEmptyRecipientsList(), Caption(frame)), TSeverity::Warning,
                  nullptr);
}

// --- Backups and the scheduler ---------------------------------------------------------------

void TJournal::JournalBackupStart(const TUser* user) {
    AddCommonEntry(_RSEventBackupStart(), TSeverity::Info, user);
}

void TJournal::JournalBackupSuccess(const std::string& fileName) {
    AddCommonEntry(Format(_RSEventBackupSuccess(), fileName), TSeverity::Info, nullptr);
}

void TJournal::JournalBackupAbort(const TUser* user) {
    // An aborted backup is stored as Info with the user, whereas a failed one is an Error without
    // a user.
    AddCommonEntry(_RSEventBackupAbort(), TSeverity::Info, user);
}

void TJournal::JournalBackupException(const std::string& errorText) {
    AddCommonEntry(Format(_RSEventBackupException(), errorText), TSeverity::Error, nullptr);
}

void TJournal::JournalRestoreSuccess(int64_t backupTime, const TUser* user) {
    // The time in the text is backupTime in local time, not the moment of this entry. A value of
    // exactly local midnight appears as a date only.
    AddCommonEntry(Format(_RSEventRestoreSuccess(), JournalDateTimeText(backupTime)), TSeverity::Info, user);
}

void TJournal::JournalSchedulerException(const std::string& errorText) {
    AddCommonEntry(Format(_RSEventSchedulerException(), errorText), TSeverity::Error, nullptr);
}

// --- OPC server (part of the interface; neither program calls these) -------------------------

void TJournal::JournalOPCServerStarted() {
    AddCommonEntry(_RSEventOPCServerStarted(), TSeverity::Info, nullptr);
}

void TJournal::JournalOPCServerStopped() {
    AddCommonEntry(_RSEventOPCServerStopped(), TSeverity::Info, nullptr);
}

void TJournal::JournalOPCServerSettingsChanged(const TUser* user) {
    AddCommonEntry(_RSEventOPCServerSettingsChanged(), TSeverity::Info, user);
}

void TJournal::JournalOPCServerUserLoggedIn(const TUser* user) {
    AddCommonEntry(Format(_RSEventUserLoggedInOPC(), UserName(user)), TSeverity::Info, user);
}

void TJournal::JournalOPCServerUserLoggedOut(const TUser* user) {
    // The null test comes first because user->Name is read directly here, without the UserName
    // helper. A null user gets a text of its own, with no name to fill in.
    const std::string text = user ? Format(_RSEventUserLoggedOut(), user->Name) : _RSEventNilUserLoggedOut();
    AddCommonEntry(text, TSeverity::Info, user);
}

}  // namespace varno
