// The journal's writers for windows and their automatic reports. Texts are filled with Format:
// captions and error texts are arguments, never formats.
#include "core/StringsUnit.h"
#include "frames/AttachableFrameUnit.h"
#include "model/UsersUnit.h"
#include "storage/JournalUnit.h"

namespace varno {

namespace {

std::string Caption(const TAttachableFrame* frame) {
    return frame ? frame->Caption() : std::string();
}

}  // namespace

void TJournal::AddFrameEntry(const TAttachableFrame* frame, const std::string& text, TSeverity severity,
                             const TUser* user) {
    TJournalEntry entry = TJournalEntry::Create(severity, text);
    if (frame) entry.Source = frame->GUID();
    if (user) entry.User = user->GUID();
    QueueEntry(std::move(entry));
}

void TJournal::JournalAttachableFrameDeleted(const TAttachableFrame* frame, const TUser* user) {
    AddFrameEntry(frame, Format(_RSEventAttachableFrameDeleted(), Caption(frame)), TSeverity::Info, user);
}

void TJournal::JournalAttachableFrameSettingsChanged(const TAttachableFrame* frame, const std::string& detail,
                                                     const TUser* user) {
    std::string text = Format(_RSEventAttachableFrameSettingsChanged(), Caption(frame));
    if (!detail.empty()) text = Format("%s (%s)", text, detail);
    AddFrameEntry(frame, text, TSeverity::Info, user);
}

void TJournal::JournalAttachableFrameError(const TAttachableFrame* frame, const std::string& errorText) {
    AddFrameEntry(frame, Format(_RSEventAttachableFrameError(), Caption(frame), errorText), TSeverity::Error,
                  nullptr);
}

void TJournal::JournalAutoreportStart(const TAttachableFrame* frame) {
    AddFrameEntry(frame, Format(_RSEventAutoreportStart(), Caption(frame)), TSeverity::Info, nullptr);
}

void TJournal::JournalAutoreportSuccess(const TAttachableFrame* frame) {
    AddFrameEntry(frame, Format(_RSEventAutoreportSuccess(), Caption(frame)), TSeverity::Info, nullptr);
}

void TJournal::JournalAutoreportException(const TAttachableFrame* frame, const std::string& errorText) {
    AddFrameEntry(frame, Format(_RSEventAutoreportException(), Caption(frame), errorText), TSeverity::Error,
                  nullptr);
}

void TJournal::JournalAutoreportSuccess(const TGUID& source, const std::string& caption) {
    TJournalEntry entry = TJournalEntry::Create(TSeverity::Info, Format(_RSEventAutoreportSuccess(), caption));
    entry.Source = source;
    QueueEntry(std::move(entry));
}

void TJournal::JournalAutoreportException(const TGUID& source, const std::string& caption,
                                          const std::string& errorText) {
    TJournalEntry entry =
        TJournalEntry::Create(TSeverity::Error, Format(_RSEventAutoreportException(), caption, errorText));
    entry.Source = source;
    QueueEntry(std::move(entry));
}

void TJournal::JournalAutoreportRecipientsListNotFound(const TAttachableFrame* frame) {
    AddFrameEntry(frame, Format(_RSEventAutoreportRecipientsListNotFound(), Caption(frame)),
                  TSeverity::Warning, nullptr);
}

void TJournal::JournalAutoreportEmptyRecipientsList(const TAttachableFrame* frame) {
    AddFrameEntry(frame, Format(_RSEventAutoreportEmptyRecipientsList(), Caption(frame)), TSeverity::Warning,
                  nullptr);
}

}  // namespace varno
