// The journal's writers for devices, channels, parameters, thresholds and notifications.
// Devices are named by name and technical number, channels and parameters by their path.
#include <cmath>
#include <mutex>

#include "model/JournalDeviceWritersUnit.h"
#include "model/JournalWritersUnit.h"
#include "storage/JournalUnit.h"
#include "core/PathsUnit.h"
#include "core/StringsUnit.h"
#include "model/CalculatedParameterUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ParameterUnit.h"
#include "model/ThresholdUnit.h"
#include "model/UsersUnit.h"
#include "model/NotificationRuleUnit.h"

namespace varno {

using TSeverity = TJournalEntry::TSeverity;

// Registers the English side of the messages the writers below use, each text paired with the
// address of its resource string. The pairing goes by variable, not by text, so rewording a
// message in one language does not break its link to the other. A new message needs its entry
// added here as well as its own definition.
void RegisterJournalDeviceWritersStrings() {
    // The flag is a function-local static, so the table is added once per process however many
    // start-up paths call this. Threads that arrive during the first call wait until it has
    // finished. If adding the strings throws, the flag stays unset and the next call tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        // Values are matched to the %s marks by position, so an English text must keep the number
        // and order of marks that its writer fills. Texts filled through DeviceText take name and
        // technical number first, then the extras; the notification texts take the description
        // first, then name and number. Some error and warning texts have no mark for the detail
        // because WithDetail adds it afterwards.
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSOPCServerShutdown,
             "The OPC server from which the device receives data has reported it has stopped working "
             "(\"%s\")!"},
            {&_RSEventNotificationQueued, "Notification \"%s\" of device \"%s\" {%s} executed"},
            {&_RSEventNotificationException,
             "An error occurred while executing notification \"%s\" on device \"%s\" {%s}: \"%s\"!"},
            {&_RSEventNotificationAbandoned,
             "Notification \"%s\" of device \"%s\" {%s} was not delivered: the program stopped first"},
            {&_RSEventNotificationRecipientsListNotFound,
             "One or more recipient lists for notification \"%s\" from device \"%s\" {%s} were not found"},
            {&_RSEventNotificationEmptyRecipientsList,
             "Recipient list for notification \"%s\" of device \"%s\" {%s} is empty"},
            {&_RSEventDevicePollStarted, "Device \"%s\" {%s} poll started"},
            {&_RSEventDevicePollStopped, "Device \"%s\" {%s} poll stopped"},
            {&_RSEventDeviceAdded, "Device \"%s\" {%s} added"},
            {&_RSEventDeviceDeleted, "Device \"%s\" {%s} deleted"},
            {&_RSEventDeviceCommonSettingsChanged, "Device \"%s\" common settings changed {%s}"},
            {&_RSEventDeviceExchangeSettingsChanged, "Device \"%s\" communication settings changed {%s}"},
            {&_RSEventDeviceNotificationsSettingsChanged,
             "Device \"%s\" notifications settings changed {%s}"},
            {&_RSEventDeviceDataExportSettingsChanged, "Device \"%s\" data export settings changed {%s}"},
            {&_RSEventDeviceActivated, "Device \"%s\" {%s} activated"},
            {&_RSEventDeviceDeactivated, "Device \"%s\" {%s} deactivated"},
            {&_RSEventDeviceMoved, "Device \"%s\" {%s} moved from form \"%s\" to wiformndow \"%s\""},
            {&_RSEventDeviceConfigurationChanged, "Device \"%s\" {%s} configuration changed"},
            {&_RSEventDeviceStatisticRead,
             "Automatic statistics data downloaded from the SD card of the device \"%s\" {%s}"},
            {&_RSEventDeviceStatisticDownloaded,
             "Automatic statistics data downloaded from the internal memory of the device \"%s\" {%s}"},
            {&_RSEventDeviceStoreDownloaded,
             "Manual statistics data downloaded from the internal memory of the device \"%s\" {%s}"},
            {&_RSEventDeviceStructureSynchronized,
             "The channels and parameters of the device \"%s\" {%s} were synchronized with its remote "
             "prototype"},
            {&_RSEventDeviceStatisticSynchronized,
             "Data from device \"%s\" {%s} synchronized with its remote counterpart for period of %s - %s"},
            {&_RSEventDeviceStartPollError,
             "An error occurred while initializing device \"%s\" {%s} poll: \"%s\"!"},
            {&_RSEventDeviceStartPollWarning,
             "An warning occurred while initializing device \"%s\" {%s} poll: \"%s\"!"},
            {&_RSEventDeviceStartPollException,
             "An exception occurred while initializing device \"%s\" {%s} poll: \"%s\"!"},
            {&_RSEventDeviceEndPollException,
             "An exception occurred while finalizing device \"%s\" {%s} poll: \"%s\"!"},
            {&_RSEventDevicePollException, "An exception occurred while polling device \"%s\" {%s}: \"%s\"!"},
            {&_RSDeviceDatabaseInitializationException,
             "An exception occurred while initializing device \"%s\" {%s} database: \"%s\"!"},
            {&_RSEventDeviceDatabaseException,
             "An exception occurred while writting to device \"%s\" {%s} database: \"%s\"!"},
            {&_RSEventDeviceNotificationsException,
             "An exception occurred while executing device \"%s\" {%s} notification: \"%s\"!"},
            {&_RSEventDeviceDataExportException,
             "An exception occurred while exporting device \"%s\" {%s} data : \"%s\"!"},
            {&_RSEventChannelAdded, "Channel \"%s\" added"},
            {&_RSEventChannelDeleted, "Channel \"%s\" deleted"},
            {&_RSEventChannelSettingsChanged, "Channel \"%s\" settings changed"},
            {&_RSEventChannelActivated, "Channel \"%s\" activated"},
            {&_RSEventChannelDeactivated, "Channel \"%s\" deactivated"},
            {&_RSEventParameterAdded, "Parameter \"%s\" added"},
            {&_RSEventMeasuredParameterAdded, "Measured parameter \"%s\" added"},
            {&_RSEventCalculatedParameterAdded, "Calculated parameter \"%s\" added"},
            {&_RSEventParameterDeleted, "Parameter \"%s\" deleted"},
            {&_RSEventParameterCommonSettingsChanged, "Parameter \"%s\" common settings changed"},
            {&_RSEventParameterThresholdsSettingsChanged, "Parameter \"%s\" thresholds settings changed"},
            {&_RSEventParameterCalculationSettingsChanged, "Parameter \"%s\" calculation settings changed"},
            {&_RSEventParameterReadSettingsChanged, "Parameter \"%s\" read settings changed"},
            {&_RSEventParameterOPCSettingsChanged, "Parameter \"%s\" OPC settings changed"},
            {&_RSEventParameterActivated, "Parameter \"%s\" activated"},
            {&_RSEventParameterDeactivated, "Parameter \"%s\" deactivated"},
            {&_RSEventThresholdViolated, "Parameter \"%s\" violated threshold \"%s\""},
            {&_RSEventThresholdNormalized, "Parameter \"%s\" no longer violates threshold \"%s\""},
            {&_RSEventDeviceError, "Device \"%s\" {%s} error"},
            {&_RSEventDeviceErrorChanged, "Device \"%s\" {%s} error"},
            {&_RSEventDeviceErrorGone, "Device \"%s\" {%s} is no longer in error state"},
            {&_RSEventDeviceWarning, "Device \"%s\" {%s} warning"},
            {&_RSEventDeviceWarningChanged, "Device \"%s\" {%s} warning: %s"},
            {&_RSEventDeviceWarningGone, "Device \"%s\" {%s} is no longer in warning state"},
            {&_RSEventChannelError, "Channel \"%s\" error"},
            {&_RSEventChannelErrorChanged, "Channel \"%s\" error"},
            {&_RSEventChannelErrorGone, "Channel \"%s\" is no longer in error state"},
            {&_RSEventChannelWarning, "Channel \"%s\" warning"},
            {&_RSEventChannelWarningChanged, "Channel \"%s\" warning: %s"},
            {&_RSEventChannelWarningGone, "Channel \"%s\" is no longer in warning state"},
            {&_RSEventParameterError, "Parameter \"%s\" error"},
            {&_RSEventParameterErrorChanged, "Parameter \"%s\" error"},
            {&_RSEventParameterErrorGone, "Parameter \"%s\" is no longer in error state"},
            {&_RSEventParameterWarning, "Parameter \"%s\" warning"},
            {&_RSEventParameterWarningChanged, "Parameter \"%s\" warning"},
            {&_RSEventParameterWarningGone, "Parameter \"%s\" is no longer in warning state"},
            {&_RSEventDeviceFileNotLoaded, "The device configuration file \"%s\" was not loaded: \"%s\"!"},
            {&_RSEventObjectGUIDChanged,
             "The element \"%s\" of the device \"%s\" {%s} had the GUID %s of another object of the program; "
             "its new GUID is %s, its stored measurements are kept"},
        });
    });
}

// Common exit of the device writers: the text arrives finished and the device pointer serves as
// the entry's source. Writers below that have no user parameter pass nullptr for the user, which
// marks events that no signed-in person is named for.
void AddDeviceEntry(TJournal& journal, const TDevice* device, const std::string& text, TSeverity severity,
                    const TUser* user) {
    AddEntry(journal, device, text, severity, user);
}

// Same route for channels. The channel itself is the source here, not the device it belongs to, so
// the device can be recognised in the text only through the path that ChannelPath builds.
void AddChannelEntry(TJournal& journal, const TChannel* channel, const std::string& text, TSeverity severity,
                     const TUser* user) {
    AddEntry(journal, channel, text, severity, user);
}

// Same route for parameters and for their thresholds: a threshold event is recorded against its
// parameter, as the threshold has no entry function of its own.
void AddParameterEntry(TJournal& journal, const TParameter* parameter, const std::string& text,
                       TSeverity severity, const TUser* user) {
    AddEntry(journal, parameter, text, severity, user);
}

namespace {

// Fills a device message with the device's name and technical number, then Extra values.
template <typename... Args>
std::string DeviceText(const TResourceString& message, const TDevice* device, const Args&... extra) {
    // With Name "Pump" and TechNumber "17", the poll-start message becomes: Device "Pump" {17}
    // poll started. Name and number are read at this moment and without a lock, so the pointer
    // must not be null and the caller must keep other threads from changing these fields
    // meanwhile. The message is evaluated on each call and not kept, so nothing here holds on to
    // an earlier language's text.
    return Format(message(), device->Name, device->TechNumber, extra...);
}

// Builds the name under which channel entries show their subject; shared by the channel writers so
// that they all print the same form.
std::string ChannelPath(const TChannel* channel) {
    // No separator is put between the two parts, so whatever divides them must already stand at
    // the end of FullPath().
    return channel->FullPath() + channel->Name;
}
// Counterpart of ChannelPath for parameters. The last part is the result of ShortName(), not a
// Name field, and again no separator is added here.
std::string ParameterPath(const TParameter* parameter) {
    return parameter->FullPath() + parameter->ShortName();
}

// Appends an optional explanation after a colon. "Channel error" with the detail "no reply" gives
// "Channel error: no reply"; with an empty detail the text comes back unchanged, so no entry ends
// in a dangling colon. Callers can therefore pass ErrorString or WarningString without testing it.
std::string WithDetail(const std::string& text, const std::string& detail) {
    return detail.empty() ? text : Format("%s: %s", text, detail);
}

// Unix ms to whole seconds, halves to the even second.
int64_t RoundedToSecond(int64_t unixMs) {
    // Worked through: 1500 ms is 1.5 and goes to 2000, 2500 ms is 2.5 and also goes to 2000, while
    // 2501 ms goes to 3000. The tie rule comes from the current floating-point rounding mode,
    // which is half-to-even unless something changes it. The division must stay in double, since
    // an integer division would cut the fraction off before it could be rounded.
    return int64_t(std::nearbyint(double(unixMs) / 1000.0)) * 1000;
}

// Translates how important a threshold is into how loud its journal entry is. It is used for
// violations only; the return to normal is written as Info whatever the threshold's significance.
TJournalEntry::TSeverity SeverityOf(TThresholdSignificance significance) {
    switch (significance) {
        case TThresholdSignificance::Medium:
            return TJournalEntry::TSeverity::Warning;
        case TThresholdSignificance::High:
            return TJournalEntry::TSeverity::Error;
        // Takes every significance other than Medium and High, so a value added to the enumeration
        // later is journalled as Info until it gets a case of its own.
        default:
            return TJournalEntry::TSeverity::Info;
    }
}

}  // namespace

// --- Notifications -----------------------------------------------------------------------------

namespace {

// Collects what a notification entry needs into one value, so that the pointer-based overloads and
// the data-based ones end in the same code and produce the same text.
TJournalNotificationData NotificationData(const TDevice* device, const TNotification* notification) {
    TJournalNotificationData data = notification->JournalData();
    // The device is optional here. With a null pointer, the device fields stay as JournalData()
    // filled them; otherwise the three assignments replace them with the device's present GUID,
    // name and number. They have to come after JournalData(), which would overwrite them if the
    // order were reversed.
    if (device) {
        data.Device = device->GUID;
        data.DeviceName = device->Name;
        data.TechNumber = device->TechNumber;
    }
    return data;
}

}  // namespace

// For callers that still hold the live objects. The notification must not be null, while the
// device may be, as NotificationData allows for it.
void JournalNotificationQueued(TJournal& journal, const TDevice* device, const TNotification* notification) {
    JournalNotificationQueued(journal, NotificationData(device, notification));
}

// Works from the captured data alone and touches neither a device nor a notification object, so it
// can be called when these are no longer at hand.
void JournalNotificationQueued(TJournal& journal, const TJournalNotificationData& notification) {
    // The kind is looked up when the entry is written, and the result is tested for null below, so
    // data carrying a kind that is not found still gets its entry.
    const TNotificationClass* kind = FindNotificationClass(notification.Kind);
    // A notification class may bring its own wording. The general text is used in two cases: the
    // class is not found, or it is found but has no QueuedText. The test of kind must come first,
    // since the second test dereferences it.
    const TResourceString* message = kind && kind->QueuedText ? kind->QueuedText : &_RSEventNotificationQueued;
    // Whichever message was chosen is filled with the same three values in the same order, so a
    // class's own QueuedText has to be written for description, device name and technical number.
    AddNotificationEntry(
        journal, notification,
        Format((*message)(), notification.Description, notification.DeviceName, notification.TechNumber),
        TSeverity::Info);
}

// Takes a snapshot through NotificationData and passes the error text on untouched; the device may
// be null here too.
void JournalNotificationException(TJournal& journal, const TDevice* device, const TNotification* notification,
                                  const std::string& errorText) {
    JournalNotificationException(journal, NotificationData(device, notification), errorText);
}

void JournalNotificationException(TJournal& journal, const TJournalNotificationData& notification,
                                  const std::string& errorText) {
    // The error text goes in as the fourth value, after the three that the other notification
    // texts share, and the entry is an Error whatever kind of notification failed.
    AddNotificationEntry(journal, notification,
                         Format(_RSEventNotificationException(), notification.Description,
                                notification.DeviceName, notification.TechNumber, errorText),
                         TSeverity::Error);
}

// Exists only in the data-based form: it records a notification still undelivered when the program
// stops. It is a Warning rather than an Error because nothing failed in the delivery itself.
void JournalNotificationAbandoned(TJournal& journal, const TJournalNotificationData& notification) {
    AddNotificationEntry(journal, notification,
                         Format(_RSEventNotificationAbandoned(), notification.Description,
                                notification.DeviceName, notification.TechNumber),
                         TSeverity::Warning);
}

// Notification entries bypass AddEntry, which is given a source object elsewhere in these writers;
// here only the captured GUID is available, so the entry is built by hand. No user is set on it.
void AddNotificationEntry(TJournal& journal, const TJournalNotificationData& notification,
                          const std::string& text, TSeverity severity) {
    TJournalEntry entry = TJournalEntry::Create(severity, text);
    // The GUID comes from the snapshot, so the entry is tied to the device without needing the
    // device object. It has to be set before the move in the next statement, after which the local
    // entry must not be used.
    entry.Source = notification.Device;
    journal.Add(std::move(entry));
}

// Unlike the writers above, this one needs both live objects: it dereferences the device for its
// name and number, so a null device is not allowed.
void JournalNotificationRecipientsListNotFound(TJournal& journal, const TDevice* device,
                                               const TNotification* notification) {
    // Format is called directly because the description stands before the device's name in this
    // text, whereas DeviceText would put name and number first.
    AddDeviceEntry(journal, device,
                   Format(_RSEventNotificationRecipientsListNotFound(), notification->Description(),
                          device->Name, device->TechNumber),
                   TSeverity::Warning, nullptr);
}

// Covers a list that was found but holds nobody, as distinct from the list that was not found. The
// same preconditions hold: neither pointer may be null.
void JournalNotificationEmptyRecipientsList(TJournal& journal, const TDevice* device,
                                            const TNotification* notification) {
    AddDeviceEntry(journal, device,
                   Format(_RSEventNotificationEmptyRecipientsList(), notification->Description(),
                          device->Name, device->TechNumber),
                   TSeverity::Warning, nullptr);
}

void JournalOPCServerShutdown(TJournal& journal, const TDevice* device, const std::string& reason) {
    // The text has room only for the reason. The device does not appear in it by name and is
    // connected to the entry only as its source.
    AddDeviceEntry(journal, device, Format(_RSOPCServerShutdown(), reason), TSeverity::Error, nullptr);
}

// --- Devices -----------------------------------------------------------------------------------

void JournalDevicePollStarted(TJournal& journal, const TDevice* device, const TUser* user) {
    // Starting and stopping a poll are recorded for the user passed in, whose pointer goes on to
    // AddEntry as it is; failures around polling have writers of their own further down, without a
    // user.
    AddDeviceEntry(journal, device, DeviceText(_RSEventDevicePollStarted, device), TSeverity::Info, user);
}

void JournalDevicePollStopped(TJournal& journal, const TDevice* device, const TUser* user) {
    AddDeviceEntry(journal, device, DeviceText(_RSEventDevicePollStopped, device), TSeverity::Info, user);
}

void JournalDeviceAdded(TJournal& journal, const TDevice* device, const TUser* user) {
    AddDeviceEntry(journal, device, DeviceText(_RSEventDeviceAdded, device), TSeverity::Info, user);
}

// Name and number are read from the object, so this must be called before the device is freed. A
// device already taken out of the list will do as long as it still exists.
void JournalDeviceDeleted(TJournal& journal, const TDevice* device, const TUser* user) {
    AddDeviceEntry(journal, device, DeviceText(_RSEventDeviceDeleted, device), TSeverity::Info, user);
}

void JournalDeviceCommonSettingsChanged(TJournal& journal, const TDevice* device, const TUser* user) {
    AddDeviceEntry(journal, device, DeviceText(_RSEventDeviceCommonSettingsChanged, device), TSeverity::Info,
                   user);
}

void JournalDeviceExchangeSettingsChanged(TJournal& journal, const TDevice* device, const TUser* user) {
    AddDeviceEntry(journal, device, DeviceText(_RSEventDeviceExchangeSettingsChanged, device),
                   TSeverity::Info, user);
}

void JournalDeviceNotificationsSettingsChanged(TJournal& journal, const TDevice* device, const TUser* user) {
    AddDeviceEntry(journal, device, DeviceText(_RSEventDeviceNotificationsSettingsChanged, device),
                   TSeverity::Info, user);
}

void JournalDeviceDataExportSettingsChanged(TJournal& journal, const TDevice* device, const TUser* user) {
    AddDeviceEntry(journal, device, DeviceText(_RSEventDeviceDataExportSettingsChanged, device),
                   TSeverity::Info, user);
}

// One writer serves both directions and reads the new state from the device, so it must be called
// after Active has been changed; called before, it would record the opposite event.
void JournalDeviceActivityChanged(TJournal& journal, const TDevice* device, const TUser* user) {
    AddDeviceEntry(journal, device,
                   DeviceText(device->Active ? _RSEventDeviceActivated : _RSEventDeviceDeactivated, device),
                   TSeverity::Info, user);
}

// Both captions come from the caller, the old one first. They fill the third and fourth marks of
// the message, so swapping them would reverse the move in the journal.
void JournalDeviceMoved(TJournal& journal, const TDevice* device, const std::string& oldCaption,
                        const std::string& newCaption, const TUser* user) {
    AddDeviceEntry(journal, device, DeviceText(_RSEventDeviceMoved, device, oldCaption, newCaption),
                   TSeverity::Info, user);
}

void JournalDeviceConfigurationChanged(TJournal& journal, const TDevice* device, const std::string& detail,
                                       const TUser* user) {
    // The detail is optional: an empty string leaves just the general sentence, anything else
    // follows it after a colon.
    AddDeviceEntry(journal, device,
                   WithDetail(DeviceText(_RSEventDeviceConfigurationChanged, device), detail),
                   TSeverity::Info, user);
}

void JournalDeviceStatisticRead(TJournal& journal, const TDevice* device, const TUser* user) {
    AddDeviceEntry(journal, device, DeviceText(_RSEventDeviceStatisticRead, device), TSeverity::Info, user);
}

void JournalDeviceStatisticDownloaded(TJournal& journal, const TDevice* device, const TUser* user) {
    AddDeviceEntry(journal, device, DeviceText(_RSEventDeviceStatisticDownloaded, device), TSeverity::Info,
                   user);
}

void JournalDeviceStoreDownloaded(TJournal& journal, const TDevice* device, const TUser* user) {
    AddDeviceEntry(journal, device, DeviceText(_RSEventDeviceStoreDownloaded, device), TSeverity::Info, user);
}

void JournalRemoteDeviceStructureSynchronized(TJournal& journal, const TDevice* device, const TUser* user) {
    AddDeviceEntry(journal, device, DeviceText(_RSEventDeviceStructureSynchronized, device), TSeverity::Info,
                   user);
}

// The bounds are Unix times in milliseconds, and the order of the two arguments is the order in
// which the period is printed.
void JournalRemoteDeviceStatisticSynchronized(TJournal& journal, const TDevice* device, int64_t start,
                                              int64_t end, const TUser* user) {
    // Each bound is rounded on its own, so 1499 and 59999 are shown as the times of 1000 and 59999
    // rounded up to 60000. Rounding keeps a bound that lies a millisecond before a full second
    // from being shown a second early. A period shorter than a second can show the same time
    // twice, as 1100 and 1400 both give 1000.
    AddDeviceEntry(
        journal, device,
        DeviceText(_RSEventDeviceStatisticSynchronized, device, JournalDateTimeText(RoundedToSecond(start)),
                   JournalDateTimeText(RoundedToSecond(end))),
        TSeverity::Info, user);
}

void JournalDeviceStartPollError(TJournal& journal, const TDevice* device, const std::string& errorText) {
    // The error text follows name and number as the third value. The neighbouring poll writers
    // fill their messages the same way and differ in the stage they report: preparing the poll,
    // polling, or finishing it.
    AddDeviceEntry(journal, device, DeviceText(_RSEventDeviceStartPollError, device, errorText),
                   TSeverity::Error, nullptr);
}

void JournalDeviceStartPollWarning(TJournal& journal, const TDevice* device, const std::string& warningText) {
    AddDeviceEntry(journal, device, DeviceText(_RSEventDeviceStartPollWarning, device, warningText),
                   TSeverity::Error, nullptr);
}

void JournalDeviceStartPollException(TJournal& journal, const TDevice* device, const std::string& errorText) {
    AddDeviceEntry(journal, device, DeviceText(_RSEventDeviceStartPollException, device, errorText),
                   TSeverity::Error, nullptr);
}

void JournalDeviceEndPollException(TJournal& journal, const TDevice* device, const std::string& errorText) {
    AddDeviceEntry(journal, device, DeviceText(_RSEventDeviceEndPollException, device, errorText),
                   TSeverity::Error, nullptr);
}

void JournalDevicePollException(TJournal& journal, const TDevice* device, const std::string& errorText) {
    AddDeviceEntry(journal, device, DeviceText(_RSEventDevicePollException, device, errorText),
                   TSeverity::Error, nullptr);
}

// Kept apart from JournalDeviceDatabaseException, so that a database that could not be set up
// reads differently in the journal from one that failed later while being written to.
void JournalDeviceDatabaseInitializationException(TJournal& journal, const TDevice* device,
                                                  const std::string& errorText) {
    AddDeviceEntry(journal, device, DeviceText(_RSDeviceDatabaseInitializationException, device, errorText),
                   TSeverity::Error, nullptr);
}

namespace {
// The file a journal entry is about, named by the GUID of its name.
class TDeviceFileSource : public IGUIDAble {
public:
    // Keeps its own copy of the GUID, so it does not depend on the variable it was made from.
    explicit TDeviceFileSource(const TGUID& guid) : FGUID(guid) {}
    TGUID GetGUID() const override { return FGUID; }

private:
    TGUID FGUID;
};
}  // namespace

void JournalDeviceFileNotLoaded(TJournal& journal, const std::string& fileName, const std::string& reason,
                                TJournalEntry::TSeverity severity) {
    // Dropping the folder does two things: the journal shows the bare file name, and the GUID, if
    // there is one, then starts at the first character, where the parse below looks for it.
    const std::string name = ExtractFileName(fileName);
    TGUID guid;
    // A GUID in braces is 38 characters long: 32 hex digits, 4 hyphens and 2 braces. The cut
    // therefore drops an extension such as ".ini"; a shorter name is simply taken whole, as substr
    // does not fail at position 0. When the text is not a GUID, the variable is reset, so that
    // nothing a failed parse may have left in it becomes the entry's source.
    if (!TryStringToGUID(std::string_view(name).substr(0, 38), guid)) guid = TGUID{};
    // A local that ends with this function, so AddEntry has to take what it needs from it during
    // the call.
    const TDeviceFileSource source(guid);
    // The severity is the caller's choice here, whereas the device writers around it fix their
    // own.
    AddEntry(journal, &source, Format(_RSEventDeviceFileNotLoaded(), name, reason), severity, nullptr);
}

// The GUIDs arrive as finished text and are printed as given, old one first. The entry is filed
// under the device, not under the element whose GUID was replaced, and it is a Warning although
// the measurements are kept.
void JournalObjectGUIDChanged(TJournal& journal, const TDevice* device, const std::string& element,
                              const std::string& oldGUID, const std::string& newGUID) {
    AddDeviceEntry(journal, device, Format(_RSEventObjectGUIDChanged(), element, device->Name, device->TechNumber,
                                           oldGUID, newGUID),
                   TSeverity::Warning, nullptr);
}

void JournalDeviceDatabaseException(TJournal& journal, const TDevice* device, const std::string& errorText) {
    AddDeviceEntry(journal, device, DeviceText(_RSEventDeviceDatabaseException, device, errorText),
                   TSeverity::Error, nullptr);
}

void JournalDeviceNotificationsException(TJournal& journal, const TDevice* device,
                                         const std::string& errorText) {
    AddDeviceEntry(journal, device, DeviceText(_RSEventDeviceNotificationsException, device, errorText),
                   TSeverity::Error, nullptr);
}

void JournalDeviceDataExportException(TJournal& journal, const TDevice* device,
                                      const std::string& errorText) {
    AddDeviceEntry(journal, device, DeviceText(_RSEventDeviceDataExportException, device, errorText),
                   TSeverity::Error, nullptr);
}

void JournalDeviceError(TJournal& journal, const TDevice* device) {
    // Writes the error without looking at the Error flag, so the caller decides that there is one.
    // ErrorString must already hold the reason; if it is empty, the entry consists of the bare
    // sentence.
    AddDeviceEntry(journal, device, WithDetail(DeviceText(_RSEventDeviceError, device), device->ErrorString),
                   TSeverity::Error, nullptr);
}

void JournalDeviceErrorChanged(TJournal& journal, const TDevice* device) {
    // The flag decides, not the string: with Error set and an empty ErrorString the entry still
    // reports an error, only without a detail. Call it after both fields have their new values.
    // The end of an error is an Info entry.
    if (device->Error)
        AddDeviceEntry(journal, device,
                       WithDetail(DeviceText(_RSEventDeviceErrorChanged, device), device->ErrorString),
                       TSeverity::Error, nullptr);
    else
        AddDeviceEntry(journal, device, DeviceText(_RSEventDeviceErrorGone, device), TSeverity::Info,
                       nullptr);
}

void JournalDeviceWarning(TJournal& journal, const TDevice* device) {
    // Like JournalDeviceError, this reports unconditionally; with an empty WarningString it writes
    // the sentence without a detail, where JournalDeviceWarningChanged would report that the
    // warning is gone.
    AddDeviceEntry(journal, device,
                   WithDetail(DeviceText(_RSEventDeviceWarning, device), device->WarningString),
                   TSeverity::Warning, nullptr);
}

void JournalDeviceWarningChanged(TJournal& journal, const TDevice* device) {
    // Warnings are judged by their text: an empty WarningString means that the warning has ended.
    // The text is passed as an extra value instead of through WithDetail because this message
    // carries its own colon and mark for it, and using both would leave that mark unfilled.
    if (!device->WarningString.empty())
        AddDeviceEntry(journal, device,
                       DeviceText(_RSEventDeviceWarningChanged, device, device->WarningString),
                       TSeverity::Warning, nullptr);
    else
        AddDeviceEntry(journal, device, DeviceText(_RSEventDeviceWarningGone, device), TSeverity::Info,
                       nullptr);
}

// --- Channels ----------------------------------------------------------------------------------

void JournalChannelAdded(TJournal& journal, const TChannel* channel, const TUser* user) {
    AddChannelEntry(journal, channel, Format(_RSEventChannelAdded(), ChannelPath(channel)), TSeverity::Info,
                    user);
}

void JournalChannelDeleted(TJournal& journal, const TChannel* channel, const TUser* user) {
    // The path is built from the live channel, so this has to run while the channel exists and can
    // still answer FullPath().
    AddChannelEntry(journal, channel, Format(_RSEventChannelDeleted(), ChannelPath(channel)), TSeverity::Info,
                    user);
}

void JournalChannelSettingsChanged(TJournal& journal, const TChannel* channel, const TUser* user) {
    AddChannelEntry(journal, channel, Format(_RSEventChannelSettingsChanged(), ChannelPath(channel)),
                    TSeverity::Info, user);
}

void JournalChannelActivityChanged(TJournal& journal, const TChannel* channel, const TUser* user) {
    // The reference only selects between two lasting message objects, without copying. As with
    // devices, Active must already hold the new state.
    const TResourceString& message = channel->Active ? _RSEventChannelActivated : _RSEventChannelDeactivated;
    AddChannelEntry(journal, channel, Format(message(), ChannelPath(channel)), TSeverity::Info, user);
}

void JournalChannelError(TJournal& journal, const TChannel* channel) {
    AddChannelEntry(journal, channel,
                    WithDetail(Format(_RSEventChannelError(), ChannelPath(channel)), channel->ErrorString),
                    TSeverity::Error, nullptr);
}

void JournalChannelErrorChanged(TJournal& journal, const TChannel* channel) {
    // Follows the device version: the Error flag picks the branch, and ErrorString only adds the
    // detail to the first one.
    if (channel->Error)
        AddChannelEntry(
            journal, channel,
            WithDetail(Format(_RSEventChannelErrorChanged(), ChannelPath(channel)), channel->ErrorString),
            TSeverity::Error, nullptr);
    else
        AddChannelEntry(journal, channel, Format(_RSEventChannelErrorGone(), ChannelPath(channel)),
                        TSeverity::Info, nullptr);
}

void JournalChannelWarning(TJournal& journal, const TChannel* channel) {
    AddChannelEntry(
        journal, channel,
        WithDetail(Format(_RSEventChannelWarning(), ChannelPath(channel)), channel->WarningString),
        TSeverity::Warning, nullptr);
}

void JournalChannelWarningChanged(TJournal& journal, const TChannel* channel) {
    // The text of the warning decides here as well, and this message too has a mark of its own for
    // it, so WithDetail is not needed.
    if (!channel->WarningString.empty())
        AddChannelEntry(journal, channel,
                        Format(_RSEventChannelWarningChanged(), ChannelPath(channel), channel->WarningString),
                        TSeverity::Warning, nullptr);
    else
        AddChannelEntry(journal, channel, Format(_RSEventChannelWarningGone(), ChannelPath(channel)),
                        TSeverity::Info, nullptr);
}

// --- Parameters and thresholds ----------------------------------------------------------------

void JournalParameterAdded(TJournal& journal, const TParameter* parameter, const TUser* user) {
    // Built once, since up to three texts may be made from it.
    const std::string path = ParameterPath(parameter);
    // The general wording is the starting value and remains for a parameter that is neither
    // measured nor calculated.
    std::string text = Format(_RSEventParameterAdded(), path);
    if (dynamic_cast<const TMeasuredParameter*>(parameter))
        text = Format(_RSEventMeasuredParameterAdded(), path);
    // Tested after the measured kind and not as an else branch, so a class deriving from both
    // would be journalled as calculated. A new parameter kind gets its own wording by adding
    // another such test.
    if (dynamic_cast<const TCalculatedParameter*>(parameter))
        text = Format(_RSEventCalculatedParameterAdded(), path);
    AddParameterEntry(journal, parameter, text, TSeverity::Info, user);
}

void JournalParameterDeleted(TJournal& journal, const TParameter* parameter, const TUser* user) {
    // Needs the parameter alive and still able to give its FullPath(), so it belongs before the
    // parameter is freed.
    AddParameterEntry(journal, parameter, Format(_RSEventParameterDeleted(), ParameterPath(parameter)),
                      TSeverity::Info, user);
}

void JournalParameterCommonSettingsChanged(TJournal& journal, const TParameter* parameter,
                                           const TUser* user) {
    // The settings writers for parameters differ only in the message, one for each group of
    // settings, so changing two groups takes two calls and leaves two entries.
    AddParameterEntry(journal, parameter,
                      Format(_RSEventParameterCommonSettingsChanged(), ParameterPath(parameter)),
                      TSeverity::Info, user);
}

void JournalParameterThresholdsSettingsChanged(TJournal& journal, const TParameter* parameter,
                                               const TUser* user) {
    AddParameterEntry(journal, parameter,
                      Format(_RSEventParameterThresholdsSettingsChanged(), ParameterPath(parameter)),
                      TSeverity::Info, user);
}

void JournalParameterCalculationSettingsChanged(TJournal& journal, const TParameter* parameter,
                                                const TUser* user) {
    AddParameterEntry(journal, parameter,
                      Format(_RSEventParameterCalculationSettingsChanged(), ParameterPath(parameter)),
                      TSeverity::Info, user);
}

void JournalParameterReadSettingsChanged(TJournal& journal, const TParameter* parameter, const TUser* user) {
    AddParameterEntry(journal, parameter,
                      Format(_RSEventParameterReadSettingsChanged(), ParameterPath(parameter)),
                      TSeverity::Info, user);
}

void JournalParameterOPCSettingsChanged(TJournal& journal, const TParameter* parameter, const TUser* user) {
    AddParameterEntry(journal, parameter,
                      Format(_RSEventParameterOPCSettingsChanged(), ParameterPath(parameter)),
                      TSeverity::Info, user);
}

void JournalParameterActivityChanged(TJournal& journal, const TParameter* parameter, const TUser* user) {
    const TResourceString& message =
        parameter->Active ? _RSEventParameterActivated : _RSEventParameterDeactivated;
    AddParameterEntry(journal, parameter, Format(message(), ParameterPath(parameter)), TSeverity::Info, user);
}

void JournalParameterThresholdViolated(TJournal& journal, const TParameter* parameter,
                                       const TThreshold* threshold) {
    // The threshold gives the entry both its wording and its severity: a High one is written as
    // Error, a Medium one as Warning. Both pointers are dereferenced and must not be null.
    AddParameterEntry(
        journal, parameter,
        Format(_RSEventThresholdViolated(), ParameterPath(parameter), threshold->SymbolicDescription()),
        SeverityOf(threshold->Significance), nullptr);
}

void JournalParameterThresholdNormalized(TJournal& journal, const TParameter* parameter,
                                         const TThreshold* threshold) {
    // Names the threshold in the same way as the violation, through SymbolicDescription(), so the
    // two entries can be matched by their text as long as the threshold has not been altered in
    // between.
    AddParameterEntry(
        journal, parameter,
        Format(_RSEventThresholdNormalized(), ParameterPath(parameter), threshold->SymbolicDescription()),
        TSeverity::Info, nullptr);
}

void JournalParameterError(TJournal& journal, const TParameter* parameter) {
    AddParameterEntry(
        journal, parameter,
        WithDetail(Format(_RSEventParameterError(), ParameterPath(parameter)), parameter->ErrorString),
        TSeverity::Error, nullptr);
}

void JournalParameterErrorChanged(TJournal& journal, const TParameter* parameter) {
    // Error must have its new value before the call: true writes the error with its current text,
    // false writes that the parameter has recovered.
    if (parameter->Error)
        AddParameterEntry(journal, parameter,
                          WithDetail(Format(_RSEventParameterErrorChanged(), ParameterPath(parameter)),
                                     parameter->ErrorString),
                          TSeverity::Error, nullptr);
    else
        AddParameterEntry(journal, parameter, Format(_RSEventParameterErrorGone(), ParameterPath(parameter)),
                          TSeverity::Info, nullptr);
}

void JournalParameterWarning(TJournal& journal, const TParameter* parameter) {
    AddParameterEntry(
        journal, parameter,
        WithDetail(Format(_RSEventParameterWarning(), ParameterPath(parameter)), parameter->WarningString),
        TSeverity::Warning, nullptr);
}

void JournalParameterWarningChanged(TJournal& journal, const TParameter* parameter) {
    // An empty WarningString means that the warning is over. Unlike the device and channel
    // messages, this one has no mark for the warning text, so it is joined on with a colon here;
    // the branch already rules out an empty text, the case WithDetail would otherwise handle.
    if (!parameter->WarningString.empty())
        AddParameterEntry(
            journal, parameter,
            Format("%s: %s", Format(_RSEventParameterWarningChanged(), ParameterPath(parameter)),
                   parameter->WarningString),
            TSeverity::Warning, nullptr);
    else
        AddParameterEntry(journal, parameter,
                          Format(_RSEventParameterWarningGone(), ParameterPath(parameter)), TSeverity::Info,
                          nullptr);
}

}  // namespace varno
