// The journal's writers for devices, channels, parameters, thresholds and notifications.
// Devices are named by name and technical number, channels and parameters by their path.
#include <cmath>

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

void TJournal::AddDeviceEntry(const TDevice* device, const std::string& text, TSeverity severity,
                              const TUser* user) {
    AddEntry(device, text, severity, user);
}

void TJournal::AddChannelEntry(const TChannel* channel, const std::string& text, TSeverity severity,
                               const TUser* user) {
    AddEntry(channel, text, severity, user);
}

void TJournal::AddParameterEntry(const TParameter* parameter, const std::string& text, TSeverity severity,
                                 const TUser* user) {
    AddEntry(parameter, text, severity, user);
}

namespace {

// Fills a device message with the device's name and technical number, then Extra values.
template <typename... Args>
std::string DeviceText(const TResourceString& message, const TDevice* device, const Args&... extra) {
    return Format(message(), device->Name, device->TechNumber, extra...);
}

std::string ChannelPath(const TChannel* channel) {
    return channel->FullPath() + channel->Name;
}
std::string ParameterPath(const TParameter* parameter) {
    return parameter->FullPath() + parameter->ShortName();
}

std::string WithDetail(const std::string& text, const std::string& detail) {
    return detail.empty() ? text : Format("%s: %s", text, detail);
}

// Unix ms to whole seconds, halves to the even second.
int64_t RoundedToSecond(int64_t unixMs) {
    return int64_t(std::nearbyint(double(unixMs) / 1000.0)) * 1000;
}

TJournalEntry::TSeverity SeverityOf(TThresholdSignificance significance) {
    switch (significance) {
        case TThresholdSignificance::Medium:
            return TJournalEntry::TSeverity::Warning;
        case TThresholdSignificance::High:
            return TJournalEntry::TSeverity::Error;
        default:
            return TJournalEntry::TSeverity::Info;
    }
}

}  // namespace

// --- Notifications -----------------------------------------------------------------------------

namespace {

TJournalNotificationData NotificationData(const TDevice* device, const TNotification* notification) {
    TJournalNotificationData data = notification->JournalData();
    if (device) {
        data.Device = device->GUID;
        data.DeviceName = device->Name;
        data.TechNumber = device->TechNumber;
    }
    return data;
}

}  // namespace

void TJournal::JournalNotificationQueued(const TDevice* device, const TNotification* notification) {
    JournalNotificationQueued(NotificationData(device, notification));
}

void TJournal::JournalNotificationQueued(const TJournalNotificationData& notification) {
    const std::pair<const TGUID*, const TResourceString*> kinds[] = {
        {&CSoundNotificationIdentifier, &_RSEventSoundNotificationQueued},
        {&CEmailNotificationIdentifier, &_RSEventEmailNotificationQueued},
        {&CSMSNotificationIdentifier, &_RSEventSMSNotificationQueued},
        {&CTelegramNotificationIdentifier, &_RSEventTelegramNotificationQueued},
        {&CViberNotificationIdentifier, &_RSEventViberNotificationQueued},
        {&CCommandLineNotificationIdentifier, &_RSEventCommandLineNotificationQueued},
    };
    const TResourceString* message = &_RSEventNotificationQueued;
    for (const auto& [kind, text] : kinds)
        if (*kind == notification.Kind) message = text;
    AddNotificationEntry(notification, Format((*message)(), notification.Description, notification.DeviceName,
                                              notification.TechNumber),
                         TSeverity::Info);
}

void TJournal::JournalNotificationException(const TDevice* device, const TNotification* notification,
                                            const std::string& errorText) {
    JournalNotificationException(NotificationData(device, notification), errorText);
}

void TJournal::JournalNotificationException(const TJournalNotificationData& notification,
                                            const std::string& errorText) {
    AddNotificationEntry(notification,
                         Format(_RSEventNotificationException(), notification.Description,
                                notification.DeviceName, notification.TechNumber, errorText),
                         TSeverity::Error);
}

void TJournal::JournalNotificationAbandoned(const TJournalNotificationData& notification) {
    AddNotificationEntry(notification,
                         Format(_RSEventNotificationAbandoned(), notification.Description,
                                notification.DeviceName, notification.TechNumber),
                         TSeverity::Warning);
}

void TJournal::AddNotificationEntry(const TJournalNotificationData& notification, const std::string& text,
                                    TSeverity severity) {
    TJournalEntry entry = TJournalEntry::Create(severity, text);
    entry.Source = notification.Device;
    QueueEntry(std::move(entry));
}

void TJournal::JournalNotificationRecipientsListNotFound(const TDevice* device,
                                                         const TNotification* notification) {
    AddDeviceEntry(device,
                   Format(_RSEventNotificationRecipientsListNotFound(), notification->Description(),
                          device->Name, device->TechNumber),
                   TSeverity::Warning, nullptr);
}

void TJournal::JournalNotificationEmptyRecipientsList(const TDevice* device,
                                                      const TNotification* notification) {
    AddDeviceEntry(device,
                   Format(_RSEventNotificationEmptyRecipientsList(), notification->Description(),
                          device->Name, device->TechNumber),
                   TSeverity::Warning, nullptr);
}

void TJournal::JournalOPCServerShutdown(const TDevice* device, const std::string& reason) {
    AddDeviceEntry(device, Format(_RSOPCServerShutdown(), reason), TSeverity::Error, nullptr);
}

// --- Devices -----------------------------------------------------------------------------------

void TJournal::JournalDevicePollStarted(const TDevice* device, const TUser* user) {
    AddDeviceEntry(device, DeviceText(_RSEventDevicePollStarted, device), TSeverity::Info, user);
}

void TJournal::JournalDevicePollStopped(const TDevice* device, const TUser* user) {
    AddDeviceEntry(device, DeviceText(_RSEventDevicePollStopped, device), TSeverity::Info, user);
}

void TJournal::JournalDeviceAdded(const TDevice* device, const TUser* user) {
    AddDeviceEntry(device, DeviceText(_RSEventDeviceAdded, device), TSeverity::Info, user);
}

void TJournal::JournalDeviceDeleted(const TDevice* device, const TUser* user) {
    AddDeviceEntry(device, DeviceText(_RSEventDeviceDeleted, device), TSeverity::Info, user);
}

void TJournal::JournalDeviceCommonSettingsChanged(const TDevice* device, const TUser* user) {
    AddDeviceEntry(device, DeviceText(_RSEventDeviceCommonSettingsChanged, device), TSeverity::Info, user);
}

void TJournal::JournalDeviceExchangeSettingsChanged(const TDevice* device, const TUser* user) {
    AddDeviceEntry(device, DeviceText(_RSEventDeviceExchangeSettingsChanged, device), TSeverity::Info, user);
}

void TJournal::JournalDeviceNotificationsSettingsChanged(const TDevice* device, const TUser* user) {
    AddDeviceEntry(device, DeviceText(_RSEventDeviceNotificationsSettingsChanged, device), TSeverity::Info,
                   user);
}

void TJournal::JournalDeviceDataExportSettingsChanged(const TDevice* device, const TUser* user) {
    AddDeviceEntry(device, DeviceText(_RSEventDeviceDataExportSettingsChanged, device), TSeverity::Info,
                   user);
}

void TJournal::JournalDeviceActivityChanged(const TDevice* device, const TUser* user) {
    AddDeviceEntry(device,
                   DeviceText(device->Active ? _RSEventDeviceActivated : _RSEventDeviceDeactivated, device),
                   TSeverity::Info, user);
}

void TJournal::JournalDeviceMoved(const TDevice* device, const std::string& oldCaption,
                                  const std::string& newCaption, const TUser* user) {
    AddDeviceEntry(device, DeviceText(_RSEventDeviceMoved, device, oldCaption, newCaption), TSeverity::Info,
                   user);
}

void TJournal::JournalDeviceConfigurationChanged(const TDevice* device, const std::string& detail,
                                                 const TUser* user) {
    AddDeviceEntry(device, WithDetail(DeviceText(_RSEventDeviceConfigurationChanged, device), detail),
                   TSeverity::Info, user);
}

void TJournal::JournalDeviceStatisticRead(const TDevice* device, const TUser* user) {
    AddDeviceEntry(device, DeviceText(_RSEventDeviceStatisticRead, device), TSeverity::Info, user);
}

void TJournal::JournalDeviceStatisticDownloaded(const TDevice* device, const TUser* user) {
    AddDeviceEntry(device, DeviceText(_RSEventDeviceStatisticDownloaded, device), TSeverity::Info, user);
}

void TJournal::JournalDeviceStoreDownloaded(const TDevice* device, const TUser* user) {
    AddDeviceEntry(device, DeviceText(_RSEventDeviceStoreDownloaded, device), TSeverity::Info, user);
}

void TJournal::JournalRemoteDeviceStructureSynchronized(const TDevice* device, const TUser* user) {
    AddDeviceEntry(device, DeviceText(_RSEventDeviceStructureSynchronized, device), TSeverity::Info, user);
}

void TJournal::JournalRemoteDeviceStatisticSynchronized(const TDevice* device, int64_t start, int64_t end,
                                                        const TUser* user) {
    AddDeviceEntry(
        device,
        DeviceText(_RSEventDeviceStatisticSynchronized, device, JournalDateTimeText(RoundedToSecond(start)),
                   JournalDateTimeText(RoundedToSecond(end))),
        TSeverity::Info, user);
}

void TJournal::JournalDeviceStartPollError(const TDevice* device, const std::string& errorText) {
    AddDeviceEntry(device, DeviceText(_RSEventDeviceStartPollError, device, errorText), TSeverity::Error,
                   nullptr);
}

void TJournal::JournalDeviceStartPollWarning(const TDevice* device, const std::string& warningText) {
    AddDeviceEntry(device, DeviceText(_RSEventDeviceStartPollWarning, device, warningText), TSeverity::Error,
                   nullptr);
}

void TJournal::JournalDeviceStartPollException(const TDevice* device, const std::string& errorText) {
    AddDeviceEntry(device, DeviceText(_RSEventDeviceStartPollException, device, errorText), TSeverity::Error,
                   nullptr);
}

void TJournal::JournalDeviceEndPollException(const TDevice* device, const std::string& errorText) {
    AddDeviceEntry(device, DeviceText(_RSEventDeviceEndPollException, device, errorText), TSeverity::Error,
                   nullptr);
}

void TJournal::JournalDevicePollException(const TDevice* device, const std::string& errorText) {
    AddDeviceEntry(device, DeviceText(_RSEventDevicePollException, device, errorText), TSeverity::Error,
                   nullptr);
}

void TJournal::JournalDeviceDatabaseInitializationException(const TDevice* device,
                                                            const std::string& errorText) {
    AddDeviceEntry(device, DeviceText(_RSDeviceDatabaseInitializationException, device, errorText),
                   TSeverity::Error, nullptr);
}

namespace {
// The file a journal entry is about, named by the GUID of its name.
class TDeviceFileSource : public IGUIDAble {
public:
    explicit TDeviceFileSource(const TGUID& guid) : FGUID(guid) {}
    TGUID GetGUID() const override { return FGUID; }

private:
    TGUID FGUID;
};
}  // namespace

void TJournal::JournalDeviceFileNotLoaded(const std::string& fileName, const std::string& reason,
                                          TJournalEntry::TSeverity severity) {
    const std::string name = ExtractFileName(fileName);
    TGUID guid;
    if (!TryStringToGUID(std::string_view(name).substr(0, 38), guid)) guid = TGUID{};
    const TDeviceFileSource source(guid);
    AddEntry(&source, Format(_RSEventDeviceFileNotLoaded(), name, reason), severity, nullptr);
}

void TJournal::JournalDeviceDatabaseException(const TDevice* device, const std::string& errorText) {
    AddDeviceEntry(device, DeviceText(_RSEventDeviceDatabaseException, device, errorText), TSeverity::Error,
                   nullptr);
}

void TJournal::JournalDeviceNotificationsException(const TDevice* device, const std::string& errorText) {
    AddDeviceEntry(device, DeviceText(_RSEventDeviceNotificationsException, device, errorText),
                   TSeverity::Error, nullptr);
}

void TJournal::JournalDeviceDataExportException(const TDevice* device, const std::string& errorText) {
    AddDeviceEntry(device, DeviceText(_RSEventDeviceDataExportException, device, errorText), TSeverity::Error,
                   nullptr);
}

void TJournal::JournalDeviceError(const TDevice* device) {
    AddDeviceEntry(device, WithDetail(DeviceText(_RSEventDeviceError, device), device->ErrorString),
                   TSeverity::Error, nullptr);
}

void TJournal::JournalDeviceErrorChanged(const TDevice* device) {
    if (device->Error)
        AddDeviceEntry(device,
                       WithDetail(DeviceText(_RSEventDeviceErrorChanged, device), device->ErrorString),
                       TSeverity::Error, nullptr);
    else
        AddDeviceEntry(device, DeviceText(_RSEventDeviceErrorGone, device), TSeverity::Info, nullptr);
}

void TJournal::JournalDeviceWarning(const TDevice* device) {
    AddDeviceEntry(device, WithDetail(DeviceText(_RSEventDeviceWarning, device), device->WarningString),
                   TSeverity::Warning, nullptr);
}

void TJournal::JournalDeviceWarningChanged(const TDevice* device) {
    if (!device->WarningString.empty())
        AddDeviceEntry(device, DeviceText(_RSEventDeviceWarningChanged, device, device->WarningString),
                       TSeverity::Warning, nullptr);
    else
        AddDeviceEntry(device, DeviceText(_RSEventDeviceWarningGone, device), TSeverity::Info, nullptr);
}

// --- Channels ----------------------------------------------------------------------------------

void TJournal::JournalChannelAdded(const TChannel* channel, const TUser* user) {
    AddChannelEntry(channel, Format(_RSEventChannelAdded(), ChannelPath(channel)), TSeverity::Info, user);
}

void TJournal::JournalChannelDeleted(const TChannel* channel, const TUser* user) {
    AddChannelEntry(channel, Format(_RSEventChannelDeleted(), ChannelPath(channel)), TSeverity::Info, user);
}

void TJournal::JournalChannelSettingsChanged(const TChannel* channel, const TUser* user) {
    AddChannelEntry(channel, Format(_RSEventChannelSettingsChanged(), ChannelPath(channel)), TSeverity::Info,
                    user);
}

void TJournal::JournalChannelActivityChanged(const TChannel* channel, const TUser* user) {
    const TResourceString& message = channel->Active ? _RSEventChannelActivated : _RSEventChannelDeactivated;
    AddChannelEntry(channel, Format(message(), ChannelPath(channel)), TSeverity::Info, user);
}

void TJournal::JournalChannelError(const TChannel* channel) {
    AddChannelEntry(channel,
                    WithDetail(Format(_RSEventChannelError(), ChannelPath(channel)), channel->ErrorString),
                    TSeverity::Error, nullptr);
}

void TJournal::JournalChannelErrorChanged(const TChannel* channel) {
    if (channel->Error)
        AddChannelEntry(
            channel,
            WithDetail(Format(_RSEventChannelErrorChanged(), ChannelPath(channel)), channel->ErrorString),
            TSeverity::Error, nullptr);
    else
        AddChannelEntry(channel, Format(_RSEventChannelErrorGone(), ChannelPath(channel)), TSeverity::Info,
                        nullptr);
}

void TJournal::JournalChannelWarning(const TChannel* channel) {
    AddChannelEntry(
        channel, WithDetail(Format(_RSEventChannelWarning(), ChannelPath(channel)), channel->WarningString),
        TSeverity::Warning, nullptr);
}

void TJournal::JournalChannelWarningChanged(const TChannel* channel) {
    if (!channel->WarningString.empty())
        AddChannelEntry(channel,
                        Format(_RSEventChannelWarningChanged(), ChannelPath(channel), channel->WarningString),
                        TSeverity::Warning, nullptr);
    else
        AddChannelEntry(channel, Format(_RSEventChannelWarningGone(), ChannelPath(channel)), TSeverity::Info,
                        nullptr);
}

// --- Parameters and thresholds ----------------------------------------------------------------

void TJournal::JournalParameterAdded(const TParameter* parameter, const TUser* user) {
    const std::string path = ParameterPath(parameter);
    std::string text = Format(_RSEventParameterAdded(), path);
    if (dynamic_cast<const TMeasuredParameter*>(parameter))
        text = Format(_RSEventMeasuredParameterAdded(), path);
    if (dynamic_cast<const TCalculatedParameter*>(parameter))
        text = Format(_RSEventCalculatedParameterAdded(), path);
    AddParameterEntry(parameter, text, TSeverity::Info, user);
}

void TJournal::JournalParameterDeleted(const TParameter* parameter, const TUser* user) {
    AddParameterEntry(parameter, Format(_RSEventParameterDeleted(), ParameterPath(parameter)),
                      TSeverity::Info, user);
}

void TJournal::JournalParameterCommonSettingsChanged(const TParameter* parameter, const TUser* user) {
    AddParameterEntry(parameter, Format(_RSEventParameterCommonSettingsChanged(), ParameterPath(parameter)),
                      TSeverity::Info, user);
}

void TJournal::JournalParameterThresholdsSettingsChanged(const TParameter* parameter, const TUser* user) {
    AddParameterEntry(parameter,
                      Format(_RSEventParameterThresholdsSettingsChanged(), ParameterPath(parameter)),
                      TSeverity::Info, user);
}

void TJournal::JournalParameterCalculationSettingsChanged(const TParameter* parameter, const TUser* user) {
    AddParameterEntry(parameter,
                      Format(_RSEventParameterCalculationSettingsChanged(), ParameterPath(parameter)),
                      TSeverity::Info, user);
}

void TJournal::JournalParameterReadSettingsChanged(const TParameter* parameter, const TUser* user) {
    AddParameterEntry(parameter, Format(_RSEventParameterReadSettingsChanged(), ParameterPath(parameter)),
                      TSeverity::Info, user);
}

void TJournal::JournalParameterOPCSettingsChanged(const TParameter* parameter, const TUser* user) {
    AddParameterEntry(parameter, Format(_RSEventParameterOPCSettingsChanged(), ParameterPath(parameter)),
                      TSeverity::Info, user);
}

void TJournal::JournalParameterActivityChanged(const TParameter* parameter, const TUser* user) {
    const TResourceString& message =
        parameter->Active ? _RSEventParameterActivated : _RSEventParameterDeactivated;
    AddParameterEntry(parameter, Format(message(), ParameterPath(parameter)), TSeverity::Info, user);
}

void TJournal::JournalParameterThresholdViolated(const TParameter* parameter, const TThreshold* threshold) {
    AddParameterEntry(
        parameter,
        Format(_RSEventThresholdViolated(), ParameterPath(parameter), threshold->SymbolicDescription()),
        SeverityOf(threshold->Significance), nullptr);
}

void TJournal::JournalParameterThresholdNormalized(const TParameter* parameter, const TThreshold* threshold) {
    AddParameterEntry(
        parameter,
        Format(_RSEventThresholdNormalized(), ParameterPath(parameter), threshold->SymbolicDescription()),
        TSeverity::Info, nullptr);
}

void TJournal::JournalParameterError(const TParameter* parameter) {
    AddParameterEntry(
        parameter,
        WithDetail(Format(_RSEventParameterError(), ParameterPath(parameter)), parameter->ErrorString),
        TSeverity::Error, nullptr);
}

void TJournal::JournalParameterErrorChanged(const TParameter* parameter) {
    if (parameter->Error)
        AddParameterEntry(parameter,
                          WithDetail(Format(_RSEventParameterErrorChanged(), ParameterPath(parameter)),
                                     parameter->ErrorString),
                          TSeverity::Error, nullptr);
    else
        AddParameterEntry(parameter, Format(_RSEventParameterErrorGone(), ParameterPath(parameter)),
                          TSeverity::Info, nullptr);
}

void TJournal::JournalParameterWarning(const TParameter* parameter) {
    AddParameterEntry(
        parameter,
        WithDetail(Format(_RSEventParameterWarning(), ParameterPath(parameter)), parameter->WarningString),
        TSeverity::Warning, nullptr);
}

void TJournal::JournalParameterWarningChanged(const TParameter* parameter) {
    if (!parameter->WarningString.empty())
        AddParameterEntry(
            parameter,
            Format("%s: %s", Format(_RSEventParameterWarningChanged(), ParameterPath(parameter)),
                   parameter->WarningString),
            TSeverity::Warning, nullptr);
    else
        AddParameterEntry(parameter, Format(_RSEventParameterWarningGone(), ParameterPath(parameter)),
                          TSeverity::Info, nullptr);
}

}  // namespace varno
