// The journal's writers for windows and their automatic reports. Texts are filled with Format:
// captions and error texts are arguments, never formats.
#include <mutex>

#include "core/StringsUnit.h"
#include "frames/AttachableFrameUnit.h"
#include "frames/JournalFrameWritersUnit.h"
#include "model/UsersUnit.h"
#include "storage/JournalUnit.h"

namespace varno {

using TSeverity = TJournalEntry::TSeverity;

// A concurrent caller waits here until the texts are in. If the lambda throws, the flag stays
// unset and the next call runs it again.
void RegisterJournalFrameWritersStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Each English text must keep the number and order of placeholders that its writer fills:
        // the caption first, then the error text where there is one.
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSEventAttachableFrameDeleted, "Form \"%s\" deleted"},
            {&_RSEventAttachableFrameSettingsChanged, "Form \"%s\" settings changed"},
            {&_RSEventAttachableFrameError, "Form \"%s\" error: %s"},
            {&_RSEventAutoreportStart, "Automatic report generation for form \"%s\" started"},
            {&_RSEventAutoreportSuccess, "Automatic report for form \"%s\" generated"},
            {&_RSEventAutoreportException,
             "An exception occurred while generating the automatic report for form \"%s\": \"%s\"!"},
            {&_RSEventAutoreportRecipientsListNotFound,
             "One or more recipient lists for automatic report for form \"%s\" were not found"},
            {&_RSEventAutoreportEmptyRecipientsList,
             "Recipient list for automatic report for form \"%s\" is empty"},
        });
    });
}

namespace {

// A null frame gives an empty caption, so a deletion then reads: Form "" deleted.
std::string Caption(const TAttachableFrame* frame) {
    return frame ? frame->Caption() : std::string();
}

}  // namespace

// The frame-based writers below all end here with a finished text; nothing is formatted at this
// point. A null frame or user leaves that field as Create set it.
void AddFrameEntry(TJournal& journal, const TAttachableFrame* frame, const std::string& text,
                   TSeverity severity, const TUser* user) {
    TJournalEntry entry = TJournalEntry::Create(severity, text);
    if (frame) entry.Source = frame->GUID();
    if (user) entry.User = user->GUID();
    journal.Add(std::move(entry));
}

// The caption and GUID are read from the frame during this call, so a non-null frame must still be
// alive: journal the deletion before destroying the window.
void JournalAttachableFrameDeleted(TJournal& journal, const TAttachableFrame* frame, const TUser* user) {
    AddFrameEntry(journal, frame, Format(_RSEventAttachableFrameDeleted(), Caption(frame)), TSeverity::Info,
                  user);
}

void JournalAttachableFrameSettingsChanged(TJournal& journal, const TAttachableFrame* frame,
                                           const std::string& detail, const TUser* user) {
    std::string text = Format(_RSEventAttachableFrameSettingsChanged(), Caption(frame));
    // The first result goes in as an argument because it already holds the caption: a window named
    // "Load 50%" would otherwise put its percent sign into a format. With the detail "font" the
    // entry ends in: settings changed (font).
    if (!detail.empty()) text = Format("%s (%s)", text, detail);
    AddFrameEntry(journal, frame, text, TSeverity::Info, user);
}

// No user is passed, so the entry's User stays as Create left it; the automatic report writers do
// the same.
void JournalAttachableFrameError(TJournal& journal, const TAttachableFrame* frame,
                                 const std::string& errorText) {
    AddFrameEntry(journal, frame, Format(_RSEventAttachableFrameError(), Caption(frame), errorText),
                  TSeverity::Error, nullptr);
}

void JournalAutoreportStart(TJournal& journal, const TAttachableFrame* frame) {
    AddFrameEntry(journal, frame, Format(_RSEventAutoreportStart(), Caption(frame)), TSeverity::Info,
                  nullptr);
}

void JournalAutoreportSuccess(TJournal& journal, const TAttachableFrame* frame) {
    AddFrameEntry(journal, frame, Format(_RSEventAutoreportSuccess(), Caption(frame)), TSeverity::Info,
                  nullptr);
}

void JournalAutoreportException(TJournal& journal, const TAttachableFrame* frame,
                                const std::string& errorText) {
    AddFrameEntry(journal, frame, Format(_RSEventAutoreportException(), Caption(frame), errorText),
                  TSeverity::Error, nullptr);
}

// Needs no live window, since it builds the entry from the values given instead of going through
// AddFrameEntry. Source is set unconditionally, and the text matches the frame overload's.
void JournalAutoreportSuccess(TJournal& journal, const TGUID& source, const std::string& caption) {
    TJournalEntry entry =
        TJournalEntry::Create(TSeverity::Info, Format(_RSEventAutoreportSuccess(), caption));
    entry.Source = source;
    journal.Add(std::move(entry));
}

// Caption and errorText are both strings, so swapping them compiles but puts each into the other's
// placeholder.
void JournalAutoreportException(TJournal& journal, const TGUID& source, const std::string& caption,
                                const std::string& errorText) {
    TJournalEntry entry =
        TJournalEntry::Create(TSeverity::Error, Format(_RSEventAutoreportException(), caption, errorText));
    entry.Source = source;
    journal.Add(std::move(entry));
}

// Recipient list problems are journaled as warnings, while an exception during the report is an
// error.
void JournalAutoreportRecipientsListNotFound(TJournal& journal, const TAttachableFrame* frame) {
    AddFrameEntry(journal, frame, Format(_RSEventAutoreportRecipientsListNotFound(), Caption(frame)),
                  TSeverity::Warning, nullptr);
}

void JournalAutoreportEmptyRecipientsList(TJournal& journal, const TAttachableFrame* frame) {
    AddFrameEntry(journal, frame, Format(_RSEventAutoreportEmptyRecipientsList(), Caption(frame)),
                  TSeverity::Warning, nullptr);
}

}  // namespace varno
