// The journal's writers for devices, channels, parameters, thresholds and notifications.
// They take what they name as forward-declared types, so the device model's own units include
// this header without including each other through it.
#pragma once

#include <cstdint>
#include <string>

#include "storage/JournalUnit.h"

namespace varno {

class TChannel;
class TDevice;
class TNotification;
class TParameter;
class TThreshold;
class TUser;

void JournalNotificationQueued(TJournal& journal, const TDevice* device, const TNotification* notification);
void JournalNotificationQueued(TJournal& journal, const TJournalNotificationData& notification);
void JournalNotificationException(TJournal& journal, const TDevice* device, const TNotification* notification,
                                  const std::string& errorText);
void JournalNotificationException(TJournal& journal, const TJournalNotificationData& notification,
                                  const std::string& errorText);
// A delivery still running when the program stopped waiting for it.
void JournalNotificationAbandoned(TJournal& journal, const TJournalNotificationData& notification);
void JournalNotificationRecipientsListNotFound(TJournal& journal, const TDevice* device,
                                               const TNotification* notification);
void JournalNotificationEmptyRecipientsList(TJournal& journal, const TDevice* device,
                                            const TNotification* notification);
void JournalOPCServerShutdown(TJournal& journal, const TDevice* device, const std::string& reason);
void JournalDevicePollStarted(TJournal& journal, const TDevice* device, const TUser* user);
void JournalDevicePollStopped(TJournal& journal, const TDevice* device, const TUser* user);
void JournalDeviceAdded(TJournal& journal, const TDevice* device, const TUser* user);
void JournalDeviceDeleted(TJournal& journal, const TDevice* device, const TUser* user);
void JournalDeviceCommonSettingsChanged(TJournal& journal, const TDevice* device, const TUser* user);
void JournalDeviceExchangeSettingsChanged(TJournal& journal, const TDevice* device, const TUser* user);
void JournalDeviceNotificationsSettingsChanged(TJournal& journal, const TDevice* device, const TUser* user);
void JournalDeviceDataExportSettingsChanged(TJournal& journal, const TDevice* device, const TUser* user);
void JournalDeviceActivityChanged(TJournal& journal, const TDevice* device, const TUser* user);
void JournalDeviceMoved(TJournal& journal, const TDevice* device, const std::string& oldCaption,
                        const std::string& newCaption, const TUser* user);
void JournalDeviceConfigurationChanged(TJournal& journal, const TDevice* device, const std::string& detail,
                                       const TUser* user);
void JournalDeviceStatisticRead(TJournal& journal, const TDevice* device, const TUser* user);
void JournalDeviceStatisticDownloaded(TJournal& journal, const TDevice* device, const TUser* user);
void JournalDeviceStoreDownloaded(TJournal& journal, const TDevice* device, const TUser* user);
void JournalRemoteDeviceStructureSynchronized(TJournal& journal, const TDevice* device, const TUser* user);
// Start and End: Unix ms, UTC.
void JournalRemoteDeviceStatisticSynchronized(TJournal& journal, const TDevice* device, int64_t start,
                                              int64_t end, const TUser* user);
void JournalDeviceStartPollError(TJournal& journal, const TDevice* device, const std::string& errorText);
void JournalDeviceStartPollWarning(TJournal& journal, const TDevice* device, const std::string& warningText);
void JournalDeviceStartPollException(TJournal& journal, const TDevice* device, const std::string& errorText);
void JournalDeviceEndPollException(TJournal& journal, const TDevice* device, const std::string& errorText);
void JournalDevicePollException(TJournal& journal, const TDevice* device, const std::string& errorText);
void JournalDeviceDatabaseInitializationException(TJournal& journal, const TDevice* device,
                                                  const std::string& errorText);
// A device file that could not be loaded; the GUID of its name is the entry's source.
void JournalDeviceFileNotLoaded(TJournal& journal, const std::string& fileName, const std::string& reason,
                                TJournalEntry::TSeverity severity);
void JournalDeviceDatabaseException(TJournal& journal, const TDevice* device, const std::string& errorText);
void JournalDeviceNotificationsException(TJournal& journal, const TDevice* device,
                                         const std::string& errorText);
void JournalDeviceDataExportException(TJournal& journal, const TDevice* device, const std::string& errorText);
void JournalDeviceError(TJournal& journal, const TDevice* device);
void JournalDeviceErrorChanged(TJournal& journal, const TDevice* device);
void JournalDeviceWarning(TJournal& journal, const TDevice* device);
void JournalDeviceWarningChanged(TJournal& journal, const TDevice* device);
void JournalChannelAdded(TJournal& journal, const TChannel* channel, const TUser* user);
void JournalChannelDeleted(TJournal& journal, const TChannel* channel, const TUser* user);
void JournalChannelSettingsChanged(TJournal& journal, const TChannel* channel, const TUser* user);
void JournalChannelActivityChanged(TJournal& journal, const TChannel* channel, const TUser* user);
void JournalChannelError(TJournal& journal, const TChannel* channel);
void JournalChannelErrorChanged(TJournal& journal, const TChannel* channel);
void JournalChannelWarning(TJournal& journal, const TChannel* channel);
void JournalChannelWarningChanged(TJournal& journal, const TChannel* channel);
void JournalParameterAdded(TJournal& journal, const TParameter* parameter, const TUser* user);
void JournalParameterDeleted(TJournal& journal, const TParameter* parameter, const TUser* user);
void JournalParameterCommonSettingsChanged(TJournal& journal, const TParameter* parameter, const TUser* user);
void JournalParameterThresholdsSettingsChanged(TJournal& journal, const TParameter* parameter,
                                               const TUser* user);
void JournalParameterCalculationSettingsChanged(TJournal& journal, const TParameter* parameter,
                                                const TUser* user);
void JournalParameterReadSettingsChanged(TJournal& journal, const TParameter* parameter, const TUser* user);
void JournalParameterOPCSettingsChanged(TJournal& journal, const TParameter* parameter, const TUser* user);
void JournalParameterActivityChanged(TJournal& journal, const TParameter* parameter, const TUser* user);
void JournalParameterThresholdViolated(TJournal& journal, const TParameter* parameter,
                                       const TThreshold* threshold);
void JournalParameterThresholdNormalized(TJournal& journal, const TParameter* parameter,
                                         const TThreshold* threshold);
void JournalParameterError(TJournal& journal, const TParameter* parameter);
void JournalParameterErrorChanged(TJournal& journal, const TParameter* parameter);
void JournalParameterWarning(TJournal& journal, const TParameter* parameter);
void JournalParameterWarningChanged(TJournal& journal, const TParameter* parameter);
void AddDeviceEntry(TJournal& journal, const TDevice* device, const std::string& text,
                    TJournalEntry::TSeverity severity, const TUser* user);
void AddChannelEntry(TJournal& journal, const TChannel* channel, const std::string& text,
                     TJournalEntry::TSeverity severity, const TUser* user);
void AddParameterEntry(TJournal& journal, const TParameter* parameter, const std::string& text,
                       TJournalEntry::TSeverity severity, const TUser* user);
void AddNotificationEntry(TJournal& journal, const TJournalNotificationData& notification,
                          const std::string& text, TJournalEntry::TSeverity severity);

}  // namespace varno
