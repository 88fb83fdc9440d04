// The journal's writers for devices, channels, parameters, thresholds and notifications.
// They take what they name as forward-declared types, so the device model's own units include
// this header without including each other through it.
#pragma once

#include <cstdint>
#include <string>

#include "core/LanguageManagerUnit.h"
#include "storage/JournalUnit.h"

namespace varno {

// In the texts from here on, the %s places are filled in order, so the order of the words fixes
// the order of the arguments. A changed or translated text must keep the same number of places in
// the same sequence, or values land in the wrong spot. This one has a single place, for the reason
// the server gave; the device is not named in it.
RESOURCESTRING(_RSOPCServerShutdown,
               "OPC-сервер, с которого прибор получает данные, сообщил о прекращении работы (\"%s\")!");
// The notification comes first, then the device, then the value in braces, while the device texts
// below start with the device. With A, B and C it reads: Сработало оповещение "A" прибора "B" {C}.
RESOURCESTRING(_RSEventNotificationQueued, "Сработало оповещение \"%s\" прибора \"%s\" {%s}");
// Same first three values as the text above, with the error text as a fourth at the end.
RESOURCESTRING(_RSEventNotificationException,
               "Во время срабатывания оповещения \"%s\" прибора \"%s\" {%s} произошла ошибка: \"%s\"!");
RESOURCESTRING(_RSEventNotificationAbandoned,
               "Оповещение \"%s\" прибора \"%s\" {%s} не доставлено: программа завершила работу раньше");
// Covers one or several lists that could not be found and does not say which; a list that exists
// but holds nobody has its own text, the next one.
RESOURCESTRING(_RSEventNotificationRecipientsListNotFound,
               "Один или несколько списков получателей оповещения \"%s\" прибора \"%s\" {%s} не найдены");
RESOURCESTRING(_RSEventNotificationEmptyRecipientsList,
               "Список получателей оповещения \"%s\" прибора \"%s\" {%s} пуст");
RESOURCESTRING(_RSEventDevicePollStarted, "Опрос прибора \"%s\" {%s} запущен");
RESOURCESTRING(_RSEventDevicePollStopped, "Опрос прибора \"%s\" {%s} остановлен");
RESOURCESTRING(_RSEventDeviceAdded, "Добавлен новый прибор \"%s\" {%s}");
RESOURCESTRING(_RSEventDeviceDeleted, "Удалён прибор \"%s\" {%s}");
RESOURCESTRING(_RSEventDeviceCommonSettingsChanged, "Изменены общие настройки прибора \"%s\" {%s}");
RESOURCESTRING(_RSEventDeviceExchangeSettingsChanged,
               "Изменены настройки интерфейса связи прибора \"%s\" {%s}");
RESOURCESTRING(_RSEventDeviceNotificationsSettingsChanged,
               "Изменены настройки оповещений прибора \"%s\" {%s}");
RESOURCESTRING(_RSEventDeviceDataExportSettingsChanged,
               "Изменены настройки экспорта данных прибора \"%s\" {%s}");
// This text and the next serve one writer, JournalDeviceActivityChanged, so they need the same
// places in the same order.
RESOURCESTRING(_RSEventDeviceActivated, "Прибор \"%s\" {%s} переведён в активное состояние");
RESOURCESTRING(_RSEventDeviceDeactivated, "Прибор \"%s\" {%s} переведён в неактивное состояние");
// Four values: the device, the value in braces, the window it left, then the window it went to.
RESOURCESTRING(_RSEventDeviceMoved, "Прибор \"%s\" {%s} перенесён из окна \"%s\" в окно \"%s\"");
RESOURCESTRING(_RSEventDeviceConfigurationChanged, "Изменена конфигурация прибора \"%s\" {%s}");
// The three texts from here differ in where the data came from and how it was gathered: automatic
// statistics from the SD card, automatic statistics from internal memory, and manual statistics
// from internal memory.
RESOURCESTRING(_RSEventDeviceStatisticRead,
               "Загружены данные автоматической статистики из SD-карты прибора \"%s\" {%s}");
RESOURCESTRING(_RSEventDeviceStatisticDownloaded,
               "Загружены данные автоматической статистики из внутренней памяти прибора \"%s\" {%s}");
RESOURCESTRING(_RSEventDeviceStoreDownloaded,
               "Загружены данные ручной статистики из внутренней памяти прибора \"%s\" {%s}");
RESOURCESTRING(_RSEventDeviceStructureSynchronized,
               "Каналы и параметры прибора \"%s\" {%s} синхронизированы с его удалённым прототипом");
// The period takes two %s, so both ends must be turned from Unix ms into text before they are
// filled in.
RESOURCESTRING(_RSEventDeviceStatisticSynchronized,
               "Данные прибора \"%s\" {%s} синхронизированы с его удалённым прототипом за период %s - %s");
// Start of polling has three grades with the same three places: an error, an abnormal situation
// and a critical error. Only the wording tells them apart in the journal.
RESOURCESTRING(_RSEventDeviceStartPollError,
               "Во время инициализации опроса прибора \"%s\" {%s} произошла ошибка: \"%s\"!");
RESOURCESTRING(_RSEventDeviceStartPollWarning,
               "Во время инициализации опроса прибора \"%s\" {%s} произошла внештатная ситуация: \"%s\"!");
RESOURCESTRING(_RSEventDeviceStartPollException,
               "Во время инициализации опроса прибора \"%s\" {%s} произошла критическая ошибка: \"%s\"!");
RESOURCESTRING(_RSEventDeviceEndPollException,
               "Во время финализации опроса прибора \"%s\" {%s} произошла критическая ошибка: \"%s\"!");
RESOURCESTRING(_RSEventDevicePollException,
               "Во время опроса прибора \"%s\" {%s} произошла критическая ошибка: \"%s\"!");
RESOURCESTRING(_RSDeviceDatabaseInitializationException,
               "Критическая ошибка при инициализации базы данных прибора \"%s\" {%s}: \"%s\"!");
// The two literals are joined by the compiler into one text. The space that ends the first is
// needed, or "произошла" and "критическая" would run together.
RESOURCESTRING(_RSEventDeviceDatabaseException,
               "Во время записи в базу данных результатов измерений прибора \"%s\" {%s} произошла "
               "критическая ошибка: \"%s\"!");
RESOURCESTRING(_RSEventDeviceNotificationsException,
               "Во время исполнения оповещений прибора \"%s\" {%s} произошла критическая ошибка: \"%s\"!");
RESOURCESTRING(_RSEventDeviceDataExportException,
               "Во время экспорта данных прибора \"%s\" {%s} произошла критическая ошибка: \"%s\"!");
// Channel and parameter texts, unlike the device ones, have no place for the device or for a value
// in braces, so the one name passed in is all the reader sees of where the object belongs.
RESOURCESTRING(_RSEventChannelAdded, "Добавлен новый канал \"%s\"");
RESOURCESTRING(_RSEventChannelDeleted, "Удалён канал \"%s\"");
RESOURCESTRING(_RSEventChannelSettingsChanged, "Изменены настройки канала \"%s\"");
RESOURCESTRING(_RSEventChannelActivated, "Канал \"%s\" переведён в активное состояние");
RESOURCESTRING(_RSEventChannelDeactivated, "Канал \"%s\" переведён в неактивное состояние");
// Adding a parameter has three wordings: general, measured and calculated. Deleting one has a
// single wording for every kind.
RESOURCESTRING(_RSEventParameterAdded, "Добавлен новый параметр \"%s\"");
RESOURCESTRING(_RSEventMeasuredParameterAdded, "Добавлен новый измеряемый параметр \"%s\"");
RESOURCESTRING(_RSEventCalculatedParameterAdded, "Добавлен новый вычисляемый параметр \"%s\"");
RESOURCESTRING(_RSEventParameterDeleted, "Удалён параметр \"%s\"");
RESOURCESTRING(_RSEventParameterCommonSettingsChanged, "Изменены общие настройки параметра \"%s\"");
RESOURCESTRING(_RSEventParameterThresholdsSettingsChanged,
               "Изменены настройки пороговых значений параметра \"%s\"");
RESOURCESTRING(_RSEventParameterCalculationSettingsChanged, "Изменены настройки вычисления параметра \"%s\"");
RESOURCESTRING(_RSEventParameterReadSettingsChanged, "Изменены настройки вычитывания параметра \"%s\"");
RESOURCESTRING(_RSEventParameterOPCSettingsChanged,
               "Изменены настройки получения данных OPC-параметра \"%s\"");
RESOURCESTRING(_RSEventParameterActivated, "Параметр \"%s\" переведён в активное состояние");
RESOURCESTRING(_RSEventParameterDeactivated, "Параметр \"%s\" переведён в неактивное состояние");
// The parameter is first and the threshold second, here and in the text for the return to normal,
// so the two entries can be matched by the same pair of names.
RESOURCESTRING(_RSEventThresholdViolated, "Параметр \"%s\" нарушил пороговое значение \"%s\"");
RESOURCESTRING(_RSEventThresholdNormalized,
               "Параметр \"%s\" более не нарушает установленное пороговое значение \"%s\"");
RESOURCESTRING(_RSEventDeviceError, "Ошибка прибора \"%s\" {%s}");
RESOURCESTRING(_RSEventDeviceErrorChanged, "Ошибка прибора \"%s\" {%s}");
RESOURCESTRING(_RSEventDeviceErrorGone, "Прибор \"%s\" {%s} больше не находится в состоянии ошибки");
RESOURCESTRING(_RSEventDeviceWarning, "Предупреждение прибора \"%s\" {%s}");
RESOURCESTRING(_RSEventDeviceWarningChanged, "Предупреждение прибора \"%s\" {%s}: %s");
RESOURCESTRING(_RSEventDeviceWarningGone,
               "Прибор \"%s\" {%s} больше не находится в состоянии предупреждения");
RESOURCESTRING(_RSEventChannelError, "Ошибка канала \"%s\"");
RESOURCESTRING(_RSEventChannelErrorChanged, "Ошибка канала \"%s\"");
RESOURCESTRING(_RSEventChannelErrorGone, "Канал \"%s\" больше не находится в состоянии ошибки");
RESOURCESTRING(_RSEventChannelWarning, "Предупреждение канала \"%s\"");
RESOURCESTRING(_RSEventChannelWarningChanged, "Предупреждение канала \"%s\": %s");
RESOURCESTRING(_RSEventChannelWarningGone, "Канал \"%s\" больше не находится в состоянии предупреждения");
RESOURCESTRING(_RSEventParameterError, "Ошибка параметра \"%s\"");
RESOURCESTRING(_RSEventParameterErrorChanged, "Ошибка параметра \"%s\"");
RESOURCESTRING(_RSEventParameterErrorGone, "Параметр \"%s\" больше не находится в состоянии ошибки");
RESOURCESTRING(_RSEventParameterWarning, "Предупреждение параметра \"%s\"");
RESOURCESTRING(_RSEventParameterWarningChanged, "Предупреждение параметра \"%s\"");
RESOURCESTRING(_RSEventParameterWarningGone,
               "Параметр \"%s\" больше не находится в состоянии предупреждения");
// Holds a file name and a reason but no device, because a file that failed to load gives no device
// to name.
RESOURCESTRING(_RSEventDeviceFileNotLoaded, "Файл конфигурации прибора \"%s\" не загружен: \"%s\"!");
// Five values in this order: element, device, value in braces, the old GUID, the new GUID. With E,
// D, B, 1 and 2 it says that E of device D {B} had GUID 1, shared with another object, and now has
// GUID 2.
RESOURCESTRING(_RSEventObjectGUIDChanged,
               "У элемента \"%s\" прибора \"%s\" {%s} был тот же GUID %s, что и у другого объекта программы; "
               "его новый GUID %s, данные измерений сохранены");

// Registers the English texts above; safe to call more than once.
void RegisterJournalDeviceWritersStrings();

// Declarations are enough here because the writers take these classes only by pointer.
// TJournalEntry::TSeverity is a nested type and needs its class defined, which is why the
// journal's header is included in full.
class TChannel;
class TDevice;
class TNotification;
class TParameter;
class TThreshold;
class TUser;

// This overload is for a caller that has the device and the notification at hand. The next one
// takes neither pointer, so code that holds only the notification's data can write the same event.
void JournalNotificationQueued(TJournal& journal, const TDevice* device, const TNotification* notification);
void JournalNotificationQueued(TJournal& journal, const TJournalNotificationData& notification);
// Reports the failure of one notification. JournalDeviceNotificationsException is for a failure
// while the notifications of a device were being carried out, and names none of them.
void JournalNotificationException(TJournal& journal, const TDevice* device, const TNotification* notification,
                                  const std::string& errorText);
void JournalNotificationException(TJournal& journal, const TJournalNotificationData& notification,
                                  const std::string& errorText);
// A delivery still running when the program stopped waiting for it.
void JournalNotificationAbandoned(TJournal& journal, const TJournalNotificationData& notification);
// Exists only in the form with pointers, as does the writer for an empty list; there is no
// overload for TJournalNotificationData.
void JournalNotificationRecipientsListNotFound(TJournal& journal, const TDevice* device,
                                               const TNotification* notification);
void JournalNotificationEmptyRecipientsList(TJournal& journal, const TDevice* device,
                                            const TNotification* notification);
// Has no user argument, and neither do the writers for errors and warnings below: they report
// something that happened, not something a user did.
void JournalOPCServerShutdown(TJournal& journal, const TDevice* device, const std::string& reason);
void JournalDevicePollStarted(TJournal& journal, const TDevice* device, const TUser* user);
void JournalDevicePollStopped(TJournal& journal, const TDevice* device, const TUser* user);
void JournalDeviceAdded(TJournal& journal, const TDevice* device, const TUser* user);
// Takes the device itself, so call it while the object still exists, before it is freed.
void JournalDeviceDeleted(TJournal& journal, const TDevice* device, const TUser* user);
void JournalDeviceCommonSettingsChanged(TJournal& journal, const TDevice* device, const TUser* user);
void JournalDeviceExchangeSettingsChanged(TJournal& journal, const TDevice* device, const TUser* user);
void JournalDeviceNotificationsSettingsChanged(TJournal& journal, const TDevice* device, const TUser* user);
void JournalDeviceDataExportSettingsChanged(TJournal& journal, const TDevice* device, const TUser* user);
// The new state is not an argument, though there is one text for activation and another for
// deactivation. The device is all the writer has to choose by, so change its state first and call
// this afterwards.
void JournalDeviceActivityChanged(TJournal& journal, const TDevice* device, const TUser* user);
// Both captions are passed in because one device cannot supply the old and the new window at once.
// They are of the same type, so swapping them compiles and reverses the move in the journal.
void JournalDeviceMoved(TJournal& journal, const TDevice* device, const std::string& oldCaption,
                        const std::string& newCaption, const TUser* user);
void JournalDeviceConfigurationChanged(TJournal& journal, const TDevice* device, const std::string& detail,
                                       const TUser* user);
// The names of this writer and the next two do not show the source: this one is for automatic
// statistics from the SD card, JournalDeviceStatisticDownloaded for the same from internal memory,
// JournalDeviceStoreDownloaded for manual statistics from internal memory.
void JournalDeviceStatisticRead(TJournal& journal, const TDevice* device, const TUser* user);
void JournalDeviceStatisticDownloaded(TJournal& journal, const TDevice* device, const TUser* user);
void JournalDeviceStoreDownloaded(TJournal& journal, const TDevice* device, const TUser* user);
// Concerns the set of channels and parameters only. Measured data brought over from the remote
// prototype goes to the next writer, which also needs the period.
void JournalRemoteDeviceStructureSynchronized(TJournal& journal, const TDevice* device, const TUser* user);
// Start and End: Unix ms, UTC.
void JournalRemoteDeviceStatisticSynchronized(TJournal& journal, const TDevice* device, int64_t start,
                                              int64_t end, const TUser* user);
void JournalDeviceStartPollError(TJournal& journal, const TDevice* device, const std::string& errorText);
void JournalDeviceStartPollWarning(TJournal& journal, const TDevice* device, const std::string& warningText);
void JournalDeviceStartPollException(TJournal& journal, const TDevice* device, const std::string& errorText);
void JournalDeviceEndPollException(TJournal& journal, const TDevice* device, const std::string& errorText);
void JournalDevicePollException(TJournal& journal, const TDevice* device, const std::string& errorText);
// For a failure while the device's database is being set up. A failure while measurement results
// are written to it belongs to JournalDeviceDatabaseException.
void JournalDeviceDatabaseInitializationException(TJournal& journal, const TDevice* device,
                                                  const std::string& errorText);
// A device file that could not be loaded; the GUID of its name is the entry's source.
void JournalDeviceFileNotLoaded(TJournal& journal, const std::string& fileName, const std::string& reason,
                                TJournalEntry::TSeverity severity);
// A channel or parameter (Element: its path) that held the GUID of another object was given
// a new one.
void JournalObjectGUIDChanged(TJournal& journal, const TDevice* device, const std::string& element,
                              const std::string& oldGUID, const std::string& newGUID);
void JournalDeviceDatabaseException(TJournal& journal, const TDevice* device, const std::string& errorText);
void JournalDeviceNotificationsException(TJournal& journal, const TDevice* device,
                                         const std::string& errorText);
void JournalDeviceDataExportException(TJournal& journal, const TDevice* device, const std::string& errorText);
void JournalDeviceError(TJournal& journal, const TDevice* device);
// A changed error and an error that is gone have separate texts, but the call carries no flag for
// which it is, so the device must already be in its new state.
void JournalDeviceErrorChanged(TJournal& journal, const TDevice* device);
void JournalDeviceWarning(TJournal& journal, const TDevice* device);
void JournalDeviceWarningChanged(TJournal& journal, const TDevice* device);
void JournalChannelAdded(TJournal& journal, const TChannel* channel, const TUser* user);
// As with a device, the channel must still exist at the time of the call.
void JournalChannelDeleted(TJournal& journal, const TChannel* channel, const TUser* user);
// A channel has one entry for all its settings, while those of a parameter are split into common,
// threshold, calculation, read and OPC settings, each with its own writer.
void JournalChannelSettingsChanged(TJournal& journal, const TChannel* channel, const TUser* user);
void JournalChannelActivityChanged(TJournal& journal, const TChannel* channel, const TUser* user);
void JournalChannelError(TJournal& journal, const TChannel* channel);
void JournalChannelErrorChanged(TJournal& journal, const TChannel* channel);
void JournalChannelWarning(TJournal& journal, const TChannel* channel);
void JournalChannelWarningChanged(TJournal& journal, const TChannel* channel);
// The kind of parameter is not passed, so the choice between the three texts for an added
// parameter rests on the parameter alone; it must be set up as measured or calculated before the
// call.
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
// The threshold is passed along with the parameter because the text names both. Pass the same
// threshold to JournalParameterThresholdNormalized, or the journal will show a violation that
// never ends.
void JournalParameterThresholdViolated(TJournal& journal, const TParameter* parameter,
                                       const TThreshold* threshold);
void JournalParameterThresholdNormalized(TJournal& journal, const TParameter* parameter,
                                         const TThreshold* threshold);
void JournalParameterError(TJournal& journal, const TParameter* parameter);
void JournalParameterErrorChanged(TJournal& journal, const TParameter* parameter);
void JournalParameterWarning(TJournal& journal, const TParameter* parameter);
void JournalParameterWarningChanged(TJournal& journal, const TParameter* parameter);
// This and the functions below are the general form: the text has to come in already filled, since
// there are no arguments for its places, and the caller picks the severity.
void AddDeviceEntry(TJournal& journal, const TDevice* device, const std::string& text,
                    TJournalEntry::TSeverity severity, const TUser* user);
void AddChannelEntry(TJournal& journal, const TChannel* channel, const std::string& text,
                     TJournalEntry::TSeverity severity, const TUser* user);
void AddParameterEntry(TJournal& journal, const TParameter* parameter, const std::string& text,
                       TJournalEntry::TSeverity severity, const TUser* user);
// Unlike the three above it takes no user, and the notification arrives as data, not as a pointer
// to an object.
void AddNotificationEntry(TJournal& journal, const TJournalNotificationData& notification,
                          const std::string& text, TJournalEntry::TSeverity severity);

}  // namespace varno
