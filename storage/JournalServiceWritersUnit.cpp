// The journal's writers for events that name no device, user or window: the service, failures of
// the servers, the pushed-data receiver and the MQTT client, backups' results, the scheduler and
// the OPC server. Texts are filled with Format: error texts are arguments, never formats.
#include "core/DateTimeUnit.h"
#include "core/FormatSettingsUnit.h"
#include "core/StringsUnit.h"
#include "storage/JournalUnit.h"

namespace varno {

// The format settings are read at each call, so a changed date or time format applies to the next
// text. The stored UTC milliseconds are turned into local time only here, for display.
std::string JournalDateTimeText(int64_t unixMs) {
    const TFormatSettings settings = FormatSettings();
    return FormatDateTime(settings.ShortDateFormat + " " + settings.LongTimeFormat, UnixMsToLocal(unixMs));
}

// Fixed texts such as this one have no placeholders and go in without Format.
void TJournal::JournalServiceStarted() {
    AddSystemEntry(_RSEventServiceStarted(), TSeverity::Info);
}

void TJournal::JournalServiceStopped() {
    AddSystemEntry(_RSEventServiceStopped(), TSeverity::Info);
}

// The severity also decides what ConsoleJournalEventCallback prints: Error entries pass, Info and
// Warning entries do not.
void TJournal::JournalWebServerException(const std::string& errorText) {
    AddSystemEntry(Format(_RSEventWebServerException(), errorText), TSeverity::Error);
}

// The name must come before the address, the order in which the text's two placeholders use them.
void TJournal::JournalWebServerLoginFailures(const std::string& name, const std::string& address) {
    AddSystemEntry(Format(_RSEventWebServerLoginFailures(), name, address), TSeverity::Warning);
}

void TJournal::JournalTCPServerException(const std::string& errorText) {
    AddSystemEntry(Format(_RSEventTCPServerException(), errorText), TSeverity::Error);
}

// Port 5000 gives "UDP server (for data from devices) started on port 5000" in English; the text's
// placeholder is %d, so the port stays a number.
void TJournal::JournalVarnoPassiveJSONUDPServerStarted(int32_t port) {
    AddSystemEntry(Format(_RSEventUDPServerStarted(), port), TSeverity::Info);
}

void TJournal::JournalVarnoPassiveJSONUDPServerStopped() {
    AddSystemEntry(_RSEventUDPServerStopped(), TSeverity::Info);
}

void TJournal::JournalVarnoPassiveJSONUDPServerException(const std::string& errorText) {
    AddSystemEntry(Format(_RSEventUDPServerException(), errorText), TSeverity::Error);
}

void TJournal::JournalMQTTClientException(const std::string& errorText) {
    AddSystemEntry(Format(_RSEventMQTTClientException(), errorText), TSeverity::Error);
}

// A finished backup is Info and so reaches the journal but not the console, unlike the failure
// below.
void TJournal::JournalBackupSuccess(const std::string& fileName) {
    AddSystemEntry(Format(_RSEventBackupSuccess(), fileName), TSeverity::Info);
}

void TJournal::JournalBackupException(const std::string& errorText) {
    AddSystemEntry(Format(_RSEventBackupException(), errorText), TSeverity::Error);
}

void TJournal::JournalSchedulerException(const std::string& errorText) {
    AddSystemEntry(Format(_RSEventSchedulerException(), errorText), TSeverity::Error);
}

// A warning, not an error, because work goes on with the previous value. The file name fills the
// first placeholder and the key the second.
void TJournal::JournalSettingsFileValueIgnored(const std::string& fileName, const std::string& key) {
    AddSystemEntry(Format(_RSEventSettingsFileValueIgnored(), fileName, key), TSeverity::Warning);
}

void TJournal::JournalOPCServerStarted() {
    AddSystemEntry(_RSEventOPCServerStarted(), TSeverity::Info);
}

void TJournal::JournalOPCServerStopped() {
    AddSystemEntry(_RSEventOPCServerStopped(), TSeverity::Info);
}

}  // namespace varno
