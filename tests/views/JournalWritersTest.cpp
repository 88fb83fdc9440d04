// The journal's writer operations: text in both languages, severity, source and user of the
// entry each one queues, with names that carry quotes, "%s" and "&".
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <ostream>

#include "core/FormatSettingsUnit.h"
#include "frames/JournalFrameWritersUnit.h"
#include "model/CalculatedParameterUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/JournalDeviceWritersUnit.h"
#include "model/JournalWritersUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ThresholdUnit.h"
#include "model/UsersUnit.h"
#include "notifications/EmailNotificationUnit.h"
#include "notifications/CommandLineNotificationUnit.h"
#include "notifications/NotificationKindsUnit.h"
#include "notifications/NotificationUnit.h"
#include "notifications/SMSNotificationUnit.h"
#include "notifications/SoundNotificationUnit.h"
#include "notifications/TelegramNotificationUnit.h"
#include "notifications/ViberNotificationUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "tests/storage/JournalTestSupport.h"
#include "views/ChartStatisticFrameUnit.h"
#include "views/GridStatisticFrameUnit.h"
#include "views/JournalFrameUnit.h"
#include "views/JournalViewWritersUnit.h"
#include "views/SummaryStatisticFrameUnit.h"

namespace varno {
namespace {

using TSeverity = TJournalEntry::TSeverity;

// A concrete parameter that derives straight from TParameter, so it is neither a measured nor a
// calculated one. The OtherParameterAdded row uses it to reach the general wording "Добавлен новый
// параметр", without "измеряемый" or "вычисляемый".
class TOtherParameter : public TParameter {
public:
    using TParameter::TParameter;
    // Makes a fresh parameter of the same class for the given owner. Nothing is copied from this
    // object, so the new one does not take over its Name.
    std::unique_ptr<TParameter> NewInstance(TChannel* owner) const override {
        return std::make_unique<TOtherParameter>(owner);
    }
    TGUID GetParameterIdentifier() const override { return TGUID::Empty(); }
    // The values stay empty because the expected texts identify a parameter by its path and do not
    // include a value.
    std::string GetInvariantValueString() const override { return {}; }
    std::string GetValueString() const override { return {}; }
    bool GetFixed() const override { return false; }
    bool GetDeletable() const override { return true; }
    std::unique_ptr<TThreshold> CreateThreshold() override { return nullptr; }
};

// The calculated counterpart of TOtherParameter. It fills in the overrides so that a
// TCalculatedParameter can be built, and the added message must then say "вычисляемый" because of
// the base class, as Name plays no part in that word.
class TTestCalculatedParameter : public TCalculatedParameter {
public:
    using TCalculatedParameter::TCalculatedParameter;
    // Returns this same class, not the base, so a parameter made through the base interface stays
    // a calculated one.
    std::unique_ptr<TParameter> NewInstance(TChannel* owner) const override {
        return std::make_unique<TTestCalculatedParameter>(owner);
    }
    TGUID GetParameterIdentifier() const override { return TGUID::Empty(); }
    std::string GetInvariantValueString() const override { return {}; }
    std::string GetValueString() const override { return {}; }
    bool GetFixed() const override { return false; }
    bool GetDeletable() const override { return true; }
    std::unique_ptr<TThreshold> CreateThreshold() override { return nullptr; }
};

// A notification of a kind the journal does not know.
class TOtherNotification : public TNotification {
public:
    using TNotification::TNotification;
    // Empty on purpose: the tests hand the object to a journal writer, and what they check is the
    // queued entry, not a delivery.
    void Notify(TNotificationType) override {}
    TGUID Identifier() const override { return TGUID::Empty(); }
};

// The objects a writer reads, with names that must reach the journal literally.
// The device base is abstract; the writers only read its names.
class TPlainDevice : public TDevice {
public:
    // These three overrides exist to make the class instantiable. Their results do not appear in
    // any expected text, which is built from Name and TechNumber.
    bool ReadDevice() override { return true; }
    std::vector<TDeviceAlias> DeviceAliases() const override { return {}; }
    TDeviceType DeviceType() const override { return {}; }
};

// One device with a channel, three parameters, a threshold, a user, frames and notifications,
// wired together as the writers expect. The names mix apostrophes, "&" and printf-like sequences
// such as "%s" and "%d": a writer that used a name as a format string, or escaped it, would
// produce a text different from the expected one.
struct TWriterObjects {
    TWriterObjects() {
        // Must stay equal to CDev, and the technical number to the "{01234567}" written out in the
        // expected texts. Changing one side alone fails the device rows.
        Device.Name = "Север's 100%s & Co";
        Device.TechNumber = "01234567";
        auto channel = std::make_unique<TChannel>(&Device);
        channel->Name = "Канал %d";
        // The raw pointer is taken before the move below, since the local unique_ptr is null
        // afterwards. The channel object itself does not move, so Channel remains valid while
        // Device.Channels owns it.
        Channel = channel.get();
        Device.Channels.push_back(std::move(channel));
        // The parameter gets the channel as its owner but is kept by this struct, not added to a
        // list of the channel. The owner is what lets a writer arrive at the device and channel
        // part of the path.
        Measured = std::make_unique<TMeasuredDoubleParameter>(Channel);
        Measured->Name = "Температура";
        // Three parameters of different classes share one channel, so their expected paths differ
        // in the last part alone and the wording has to come from the class.
        Calculated = std::make_unique<TTestCalculatedParameter>(Channel);
        Calculated->Name = "Точка росы";
        Other = std::make_unique<TOtherParameter>(Channel);
        Other->Name = "Прочий";
        // The threshold is tied to the measured parameter, the same one that the threshold rows
        // pass to the writer along with it.
        Threshold = std::make_unique<TDoubleThreshold>(Measured.get());
        Threshold->Value = 25;
        // Must stay equal to CUser, which the login and logout rows quote in their texts.
        User.Name = "Оператор 'А' & %s";
        // Must stay equal to CFrame. The caption is set on the devices tree frame here; the other
        // frames get theirs in the test that uses them.
        DevicesTree.SetCaption("Цех %s & 'склад'");
    }

    // The device as it appears in a path: name, space, technical number in braces. It is spelled
    // out instead of being read from Device, so a writer that changed the name would be noticed.
    std::string DevicePrefix() const { return "Север's 100%s & Co {01234567}"; }
    // Extends the device prefix with the channel name after a slash, giving "Север's 100%s & Co
    // {01234567}/Канал %d".
    std::string ChannelPath() const { return DevicePrefix() + "/Канал %d"; }
    // Appends what ShortName() returns, so the expectation follows the parameter's own naming rule
    // and does not assume that it equals Name.
    std::string ParameterPath(const TParameter& p) const { return ChannelPath() + "/" + p.ShortName(); }

    // Declared first because the notifications below take its address and the constructor hangs
    // the channel on it. Members are destroyed in reverse order, so the device outlives the
    // objects that point to it.
    TPlainDevice Device;
    // Does not own the channel; Device.Channels does. Removing the channel from that list would
    // leave this pointer dangling.
    TChannel* Channel = nullptr;
    // The parameters are held by pointer because their owner, the channel, does not exist until
    // the constructor body runs, after the members have been initialized.
    std::unique_ptr<TMeasuredDoubleParameter> Measured;
    std::unique_ptr<TTestCalculatedParameter> Calculated;
    std::unique_ptr<TOtherParameter> Other;
    // Declared after Measured, hence destroyed before the parameter it was built on.
    std::unique_ptr<TDoubleThreshold> Threshold;
    // A fixed, non-empty identifier, so an entry that lost its user cannot pass the comparison
    // with the empty GUID used for rows without one.
    TUser User{StringToGUID("{11111111-2222-3333-4444-555555555555}")};
    TDevicesTreeFrame DevicesTree{false};
    TGridStatisticFrame Grid{false};
    TChartStatisticFrame Chart{false};
    TSummaryStatisticFrame Summary{false};
    TJournalFrame JournalFrame{false};
    // The notifications belong to Device through the pointer given here, and the rows pass that
    // same device to the writer next to the notification.
    TSoundNotification Sound{&Device};
    TEmailNotification Email{&Device};
    TSMSNotification SMS{&Device};
    TTelegramNotification Telegram{&Device};
    TViberNotification Viber{&Device};
    TCommandLineNotification CommandLine{&Device};
    // The kind that is missing from the known ones; it leads to the plain word "оповещение" with
    // no channel of delivery named.
    TOtherNotification OtherNotification{&Device};
};

// Names which object an entry should point to. The table is built before any TWriterObjects
// exists, so a row cannot hold the GUID itself; SourceOf looks it up once the objects are there.
enum class TSourceKind { None, Device, Channel, Measured, Calculated, Other, Frame };

// One row of the table: a writer call and what its entry must contain. The same row runs once per
// language, with a new set of objects each time.
struct TWriterCase {
    // Becomes part of the test's name, so it must be unique in the table and consist of letters,
    // digits and underscores, as GoogleTest requires.
    std::string Name;
    // Receives the objects as non-const, which lets a row set flags or texts just before it calls
    // the writer. It should queue exactly one entry, because Run checks the count.
    std::function<void(TJournal&, TWriterObjects&)> Call;
    TSeverity Severity;
    TSourceKind Source;
    // True when the entry must carry the GUID of the objects' user, false when its user must be
    // the empty GUID. Rows that pass nullptr, or whose writer takes no user, use false.
    bool WithUser;
    // Expected texts; they may read the objects (paths, descriptions).
    std::function<std::string(const TWriterObjects&)> Russian;
    // Evaluated after Call, on the same objects, so the text reflects whatever the row changed
    // there.
    std::function<std::string(const TWriterObjects&)> English;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TWriterCase. Without it a failing row would be printed as raw bytes instead of by its name.
void PrintTo(const TWriterCase& c, std::ostream* os) {
    *os << c.Name;
}

// Turns the row's source kind into the GUID of the matching object. It must be given the same
// objects the writer was called with, since another set would have other channels, parameters and
// frames.
TGUID SourceOf(const TWriterCase& c, const TWriterObjects& o) {
    switch (c.Source) {
        case TSourceKind::Device:
            return o.Device.GUID;
        case TSourceKind::Channel:
            return o.Channel->GUID();
        case TSourceKind::Measured:
            return o.Measured->GUID();
        case TSourceKind::Calculated:
            return o.Calculated->GUID();
        case TSourceKind::Other:
            return o.Other->GUID();
        case TSourceKind::Frame:
            return o.DevicesTree.GUID();
        // Covers None: program, user and service entries have no source object, and their Source
        // must be the empty GUID.
        default:
            return TGUID::Empty();
    }
}

using TText = std::function<std::string(const TWriterObjects&)>;
// Wraps a text that does not depend on the objects so that it fits the row's function type. The
// string is captured by value because the argument is usually a temporary, gone by the time the
// row runs.
TText Is(const std::string& text) {
    return [text](const TWriterObjects&) { return text; };
}

// These repeat the names given in TWriterObjects, which lets rows with fixed texts use Is()
// without having the objects at hand. The two places have to be changed together.
const std::string CDev = "Север's 100%s & Co";
const std::string CFrame = "Цех %s & 'склад'";
const std::string CUser = "Оператор 'А' & %s";
// An error text with an apostrophe, "%s", "&" and "%d". It arrives as an argument, unlike the
// names, and must also come out unchanged in the entry.
const std::string CError = "it's 100%s & %d";

// Builds the table of rows for JournalWriterTest. A row reads: name, call, severity, source kind,
// whether a user is recorded, Russian text, English text. Pairs of neighbouring rows often differ
// in one input, such as an empty detail or a null user, to pin the branch that depends on it.
std::vector<TWriterCase> Cases() {
    using O = TWriterObjects;
    return {
        // --- Program, users and services ---
        {"ApplicationStarted", [](TJournal& j, O& o) { JournalApplicationStarted(j, &o.User); },
         TSeverity::Info, TSourceKind::None, true, Is("Программа запущена"), Is("Program started")},
        {"ApplicationStoppedWithoutUser", [](TJournal& j, O&) { JournalApplicationStopped(j, nullptr); },
         TSeverity::Info, TSourceKind::None, false, Is("Выход из программы"), Is("Program stopped")},
        {"ServiceStopped", [](TJournal& j, O&) { j.JournalServiceStopped(); }, TSeverity::Info,
         TSourceKind::None, false, Is("Служба остановлена"), Is("Service stopped")},
        {"UserLoggedIn", [](TJournal& j, O& o) { JournalUserLoggedIn(j, &o.User); }, TSeverity::Info,
         TSourceKind::None, true, Is("Пользователь \"" + CUser + "\" вошёл в систему"),
         Is("User \"" + CUser + "\" logged in")},
        {"WebServerStarted", [](TJournal& j, O& o) { JournalWebServerStarted(j, 8077, &o.User); },
         TSeverity::Info, TSourceKind::None, true, Is("Веб-сервер запущен на порту 8077"),
         Is("Web server started on port 8077")},
        {"WebServerLoginFailures", [](TJournal& j, O&) { j.JournalWebServerLoginFailures("admin", "192.0.2.7"); },
         TSeverity::Warning, TSourceKind::None, false,
         Is("Повторные неудачные попытки входа в веб-интерфейс под именем \"admin\" (последняя с адреса "
            "192.0.2.7): попытки задерживаются"),
         Is("Repeated failed web logins as \"admin\" (the last from address 192.0.2.7): attempts are delayed")},
        {"TCPServerException", [](TJournal& j, O&) { j.JournalTCPServerException(CError); }, TSeverity::Error,
         TSourceKind::None, false, Is("Критическая ошибка TCP-сервера: \"" + CError + "\"!"),
         Is("TCP server critical error: \"" + CError + "\"!")},
        {"UDPServerStarted", [](TJournal& j, O&) { j.JournalVarnoPassiveJSONUDPServerStarted(16445); },
         TSeverity::Info, TSourceKind::None, false,
         Is("UDP-сервер, принимающий данные от приборов, запущен на порту 16445"),
         Is("UDP server (for data from devices) started on port 16445")},
        {"MQTTSettingsChanged", [](TJournal& j, O& o) { JournalMQTTSettingsChanged(j, &o.User); },
         TSeverity::Info, TSourceKind::None, true,
         Is("Изменены настройки подключения к MQTT-брокеру для экспорта данных приборов"),
         Is("MQTT-broker settings for device data export changed")},
        {"BackupSuccessRecordsNoUser", [](TJournal& j, O&) { j.JournalBackupSuccess("/tmp/a 100%s.kivzip"); },
         TSeverity::Info, TSourceKind::None, false,
         Is("Резервная копия конфигурации и баз данных успешно создана (/tmp/a 100%s.kivzip)"),
         Is("Backup of configuration and databases finished (/tmp/a 100%s.kivzip)")},
        {"BackupAbortIsInformation", [](TJournal& j, O& o) { JournalBackupAbort(j, &o.User); },
         TSeverity::Info, TSourceKind::None, true,
         Is("Процесс создания резервной копии был прерван пользователем!"),
         Is("Backup of configuration and databases process was interrupted by user!")},
        {"OPCServerUserLoggedOut", [](TJournal& j, O& o) { JournalOPCServerUserLoggedOut(j, &o.User); },
         TSeverity::Info, TSourceKind::None, true,
         Is("Пользователь \"" + CUser + "\" вышел из системы на OPC-сервере"),
         Is("User \"" + CUser + "\" logged out (OPC server)")},
        {"OPCServerNilUserLoggedOut", [](TJournal& j, O&) { JournalOPCServerUserLoggedOut(j, nullptr); },
         TSeverity::Info, TSourceKind::None, false, Is("Пользователь вышел из системы на OPC-сервере"),
         Is("User logged out (OPC server)")},
        {"OPCServerShutdown", [](TJournal& j, O& o) { JournalOPCServerShutdown(j, &o.Device, CError); },
         TSeverity::Error, TSourceKind::Device, false,
         Is("OPC-сервер, с которого прибор получает данные, сообщил о прекращении работы (\"" + CError +
            "\")!"),
         Is("The OPC server from which the device receives data has reported it has stopped working (\"" +
            CError + "\")!")},
        // --- Windows and automatic reports ---
        {"DevicesTreeFrameAdded",
         [](TJournal& j, O& o) { JournalAttachableFrameAdded(j, &o.DevicesTree, &o.User); }, TSeverity::Info,
         TSourceKind::Frame, true, Is("Создано окно списка устройств \"" + CFrame + "\""),
         Is("Device tree form \"" + CFrame + "\" created")},
        {"FrameSettingsChangedWithoutDetail",
         [](TJournal& j, O& o) { JournalAttachableFrameSettingsChanged(j, &o.DevicesTree, "", &o.User); },
         TSeverity::Info, TSourceKind::Frame, true, Is("Изменены настройки окна \"" + CFrame + "\""),
         Is("Form \"" + CFrame + "\" settings changed")},
        {"FrameSettingsChangedWithDetail",
         [](TJournal& j, O& o) { JournalAttachableFrameSettingsChanged(j, &o.DevicesTree, "50%s", &o.User); },
         TSeverity::Info, TSourceKind::Frame, true, Is("Изменены настройки окна \"" + CFrame + "\" (50%s)"),
         Is("Form \"" + CFrame + "\" settings changed (50%s)")},
        {"FrameError", [](TJournal& j, O& o) { JournalAttachableFrameError(j, &o.DevicesTree, CError); },
         TSeverity::Error, TSourceKind::Frame, false, Is("Ошибка окна \"" + CFrame + "\": " + CError),
         Is("Form \"" + CFrame + "\" error: " + CError)},
        {"AutoreportException",
         [](TJournal& j, O& o) { JournalAutoreportException(j, &o.DevicesTree, CError); }, TSeverity::Error,
         TSourceKind::Frame, false,
         Is("Во время создания автоматического отчёта для окна \"" + CFrame + "\" произошла ошибка: \"" +
            CError + "\"!"),
         Is("An exception occurred while generating the automatic report for form \"" + CFrame + "\": \"" +
            CError + "\"!")},
        {"AutoreportEmptyRecipientsList",
         [](TJournal& j, O& o) { JournalAutoreportEmptyRecipientsList(j, &o.DevicesTree); },
         TSeverity::Warning, TSourceKind::Frame, false,
         Is("Список получателей автоматического отчёта \"" + CFrame + "\" пуст"),
         Is("Recipient list for automatic report for form \"" + CFrame + "\" is empty")},
        // --- Notifications ---
        {"SoundNotificationQueued",
         [](TJournal& j, O& o) { JournalNotificationQueued(j, &o.Device, &o.Sound); }, TSeverity::Info,
         TSourceKind::Device, false,
         [](const O& o) {
             // Description() is asked of the notification itself, so this row checks the words
             // around it, the kind "звуковое" and the device, not how a description is composed.
             return "Сработало звуковое оповещение \"" + o.Sound.Description() + "\" прибора \"" + CDev +
                    "\" {01234567}";
         },
         [](const O& o) {
             return "Sound notification \"" + o.Sound.Description() + "\" of device \"" + CDev +
                    "\" {01234567} executed";
         }},
        {"UnknownKindNotificationQueued",
         [](TJournal& j, O& o) { JournalNotificationQueued(j, &o.Device, &o.OtherNotification); },
         TSeverity::Info, TSourceKind::Device, false,
         [](const O& o) {
             // With no recognised kind the sentence keeps its shape but drops the adjective:
             // "Сработало оповещение" where the sound row has "Сработало звуковое оповещение".
             return "Сработало оповещение \"" + o.OtherNotification.Description() + "\" прибора \"" + CDev +
                    "\" {01234567}";
         },
         [](const O& o) {
             return "Notification \"" + o.OtherNotification.Description() + "\" of device \"" + CDev +
                    "\" {01234567} executed";
         }},
        {"NotificationException",
         [](TJournal& j, O& o) { JournalNotificationException(j, &o.Device, &o.Email, CError); },
         TSeverity::Error, TSourceKind::Device, false,
         [](const O& o) {
             // The failure text names no kind even though an e-mail notification is passed; it
             // identifies the notification by its description and quotes the error at the end.
             return "Во время срабатывания оповещения \"" + o.Email.Description() + "\" прибора \"" + CDev +
                    "\" {01234567} произошла ошибка: \"" + CError + "\"!";
         },
         [](const O& o) {
             return "An error occurred while executing notification \"" + o.Email.Description() +
                    "\" on device \"" + CDev + "\" {01234567}: \"" + CError + "\"!";
         }},
        // --- Devices ---
        {"DevicePollStarted", [](TJournal& j, O& o) { JournalDevicePollStarted(j, &o.Device, &o.User); },
         TSeverity::Info, TSourceKind::Device, true, Is("Опрос прибора \"" + CDev + "\" {01234567} запущен"),
         Is("Device \"" + CDev + "\" {01234567} poll started")},
        {"DeviceMoved",
         [](TJournal& j, O& o) { JournalDeviceMoved(j, &o.Device, "Старое %s", "Новое &", &o.User); },
         TSeverity::Info, TSourceKind::Device, true,
         Is("Прибор \"" + CDev + "\" {01234567} перенесён из окна \"Старое %s\" в окно \"Новое &\""),
         Is("Device \"" + CDev + "\" {01234567} moved from form \"Старое %s\" to wiformndow \"Новое &\"")},
        {"DeviceConfigurationChangedWithDetail",
         [](TJournal& j, O& o) { JournalDeviceConfigurationChanged(j, &o.Device, "часы 100%", &o.User); },
         TSeverity::Info, TSourceKind::Device, true,
         Is("Изменена конфигурация прибора \"" + CDev + "\" {01234567}: часы 100%"),
         Is("Device \"" + CDev + "\" {01234567} configuration changed: часы 100%")},
        {"DeviceConfigurationChangedWithoutDetail",
         [](TJournal& j, O& o) { JournalDeviceConfigurationChanged(j, &o.Device, "", nullptr); },
         TSeverity::Info, TSourceKind::Device, false,
         Is("Изменена конфигурация прибора \"" + CDev + "\" {01234567}"),
         Is("Device \"" + CDev + "\" {01234567} configuration changed")},
        {"DeviceDeactivated",
         [](TJournal& j, O& o) {
             // The writer takes no new state as an argument and reads Active from the device, so
             // the flag must be changed before the call. With false the text speaks of the
             // inactive state.
             o.Device.Active = false;
             JournalDeviceActivityChanged(j, &o.Device, &o.User);
         },
         TSeverity::Info, TSourceKind::Device, true,
         Is("Прибор \"" + CDev + "\" {01234567} переведён в неактивное состояние"),
         Is("Device \"" + CDev + "\" {01234567} deactivated")},
        {"DevicePollException", [](TJournal& j, O& o) { JournalDevicePollException(j, &o.Device, CError); },
         TSeverity::Error, TSourceKind::Device, false,
         Is("Во время опроса прибора \"" + CDev + "\" {01234567} произошла критическая ошибка: \"" + CError +
            "\"!"),
         Is("An exception occurred while polling device \"" + CDev + "\" {01234567}: \"" + CError + "\"!")},
        {"DeviceStartPollWarningIsError",
         [](TJournal& j, O& o) { JournalDeviceStartPollWarning(j, &o.Device, "w"); }, TSeverity::Error,
         TSourceKind::Device, false,
         Is("Во время инициализации опроса прибора \"" + CDev +
            "\" {01234567} произошла внештатная ситуация: \"w\"!"),
         Is("An warning occurred while initializing device \"" + CDev + "\" {01234567} poll: \"w\"!")},
        {"DeviceErrorWithoutText",
         [](TJournal& j, O& o) {
             // The flag is set but ErrorString stays empty, so the text ends at "{01234567}" with
             // no colon after it.
             o.Device.Error = true;
             JournalDeviceError(j, &o.Device);
         },
         TSeverity::Error, TSourceKind::Device, false, Is("Ошибка прибора \"" + CDev + "\" {01234567}"),
         Is("Device \"" + CDev + "\" {01234567} error")},
        {"DeviceErrorWithText",
         [](TJournal& j, O& o) {
             // Same flag as in the row above, now with a text: it is appended after a colon and a
             // space.
             o.Device.Error = true;
             o.Device.ErrorString = CError;
             JournalDeviceError(j, &o.Device);
         },
         TSeverity::Error, TSourceKind::Device, false,
         Is("Ошибка прибора \"" + CDev + "\" {01234567}: " + CError),
         Is("Device \"" + CDev + "\" {01234567} error: " + CError)},
        {"DeviceErrorChangedWhileFlagClearIsGone",
         [](TJournal& j, O& o) {
             // The flag decides, not the text: although ErrorString still holds "stale", the entry
             // reports that the error is gone, has Info severity and leaves the old text out.
             o.Device.Error = false;
             o.Device.ErrorString = "stale";
             JournalDeviceErrorChanged(j, &o.Device);
         },
         TSeverity::Info, TSourceKind::Device, false,
         Is("Прибор \"" + CDev + "\" {01234567} больше не находится в состоянии ошибки"),
         Is("Device \"" + CDev + "\" {01234567} is no longer in error state")},
        {"DeviceWarningChanged",
         [](TJournal& j, O& o) {
             // A warning is signalled by its text alone here. A non-empty WarningString gives a
             // Warning entry; the next row leaves it empty and gets the Info entry that the
             // warning is gone.
             o.Device.WarningString = "батарея 5%";
             JournalDeviceWarningChanged(j, &o.Device);
         },
         TSeverity::Warning, TSourceKind::Device, false,
         Is("Предупреждение прибора \"" + CDev + "\" {01234567}: батарея 5%"),
         Is("Device \"" + CDev + "\" {01234567} warning: батарея 5%")},
        {"DeviceWarningGone", [](TJournal& j, O& o) { JournalDeviceWarningChanged(j, &o.Device); },
         TSeverity::Info, TSourceKind::Device, false,
         Is("Прибор \"" + CDev + "\" {01234567} больше не находится в состоянии предупреждения"),
         Is("Device \"" + CDev + "\" {01234567} is no longer in warning state")},
        // --- Channels ---
        {"ChannelAdded", [](TJournal& j, O& o) { JournalChannelAdded(j, o.Channel, &o.User); },
         TSeverity::Info, TSourceKind::Channel, true,
         [](const O& o) { return "Добавлен новый канал \"" + o.ChannelPath() + "\""; },
         [](const O& o) { return "Channel \"" + o.ChannelPath() + "\" added"; }},
        {"ChannelWarningIgnoresErrorText",
         [](TJournal& j, O& o) {
             // Sets the error text and leaves the warning text empty. The expected entry has no
             // detail at all, which shows that the warning writer does not fall back to
             // ErrorString.
             o.Channel->ErrorString = "error text";
             JournalChannelWarning(j, o.Channel);
         },
         TSeverity::Warning, TSourceKind::Channel, false,
         [](const O& o) { return "Предупреждение канала \"" + o.ChannelPath() + "\""; },
         [](const O& o) { return "Channel \"" + o.ChannelPath() + "\" warning"; }},
        {"ChannelWarningWithText",
         [](TJournal& j, O& o) {
             // With a warning text present it follows the path after a colon, and its "&" stays a
             // plain character.
             o.Channel->WarningString = "w&";
             JournalChannelWarning(j, o.Channel);
         },
         TSeverity::Warning, TSourceKind::Channel, false,
         [](const O& o) { return "Предупреждение канала \"" + o.ChannelPath() + "\": w&"; },
         [](const O& o) { return "Channel \"" + o.ChannelPath() + "\" warning: w&"; }},
        {"ChannelErrorChanged",
         [](TJournal& j, O& o) {
             // Both the flag and the text are needed for this form: the flag selects the error
             // wording over the one for a state that has ended, and the text becomes the detail.
             o.Channel->Error = true;
             o.Channel->ErrorString = CError;
             JournalChannelErrorChanged(j, o.Channel);
         },
         TSeverity::Error, TSourceKind::Channel, false,
         [](const O& o) { return "Ошибка канала \"" + o.ChannelPath() + "\": " + CError; },
         [](const O& o) { return "Channel \"" + o.ChannelPath() + "\" error: " + CError; }},
        {"ChannelActivated", [](TJournal& j, O& o) { JournalChannelActivityChanged(j, o.Channel, nullptr); },
         TSeverity::Info, TSourceKind::Channel, false,
         [](const O& o) { return "Канал \"" + o.ChannelPath() + "\" переведён в активное состояние"; },
         [](const O& o) { return "Channel \"" + o.ChannelPath() + "\" activated"; }},
        // --- Parameters and thresholds ---
        {"MeasuredParameterAdded",
         [](TJournal& j, O& o) { JournalParameterAdded(j, o.Measured.get(), &o.User); }, TSeverity::Info,
         TSourceKind::Measured, true,
         [](const O& o) {
             // The word "измеряемый" comes from the parameter's class. The next two rows make the
             // same call with a calculated and with another parameter and expect different
             // wording.
             return "Добавлен новый измеряемый параметр \"" + o.ParameterPath(*o.Measured) + "\"";
         },
         [](const O& o) { return "Measured parameter \"" + o.ParameterPath(*o.Measured) + "\" added"; }},
        {"CalculatedParameterAdded",
         [](TJournal& j, O& o) { JournalParameterAdded(j, o.Calculated.get(), &o.User); }, TSeverity::Info,
         TSourceKind::Calculated, true,
         [](const O& o) {
             // The same writer as in the previous row; the class derived from TCalculatedParameter
             // switches the adjective to "вычисляемый".
             return "Добавлен новый вычисляемый параметр \"" + o.ParameterPath(*o.Calculated) + "\"";
         },
         [](const O& o) { return "Calculated parameter \"" + o.ParameterPath(*o.Calculated) + "\" added"; }},
        {"OtherParameterAdded", [](TJournal& j, O& o) { JournalParameterAdded(j, o.Other.get(), &o.User); },
         TSeverity::Info, TSourceKind::Other, true,
         [](const O& o) { return "Добавлен новый параметр \"" + o.ParameterPath(*o.Other) + "\""; },
         [](const O& o) { return "Parameter \"" + o.ParameterPath(*o.Other) + "\" added"; }},
        {"ParameterWarningChangedWithText",
         [](TJournal& j, O& o) {
             // As with devices, setting the text is enough to obtain a Warning entry. The "%"
             // after the 3 is there to show that the detail is not treated as a format.
             o.Measured->WarningString = "дрейф 3%";
             JournalParameterWarningChanged(j, o.Measured.get());
         },
         TSeverity::Warning, TSourceKind::Measured, false,
         [](const O& o) {
             return "Предупреждение параметра \"" + o.ParameterPath(*o.Measured) + "\": дрейф 3%";
         },
         [](const O& o) { return "Parameter \"" + o.ParameterPath(*o.Measured) + "\" warning: дрейф 3%"; }},
        {"ParameterErrorGone", [](TJournal& j, O& o) { JournalParameterErrorChanged(j, o.Measured.get()); },
         TSeverity::Info, TSourceKind::Measured, false,
         [](const O& o) {
             // The row sets nothing on the parameter, so its error flag has its initial value and
             // the writer reports the end of the error state with Info severity.
             return "Параметр \"" + o.ParameterPath(*o.Measured) +
                    "\" больше не находится в состоянии ошибки";
         },
         [](const O& o) {
             return "Parameter \"" + o.ParameterPath(*o.Measured) + "\" is no longer in error state";
         }},
        {"ThresholdViolatedLowIsInformation",
         [](TJournal& j, O& o) {
             // The threshold's significance selects the severity of the entry. Low gives Info, and
             // the two rows that follow take Medium to Warning and High to Error with the same
             // text.
             o.Threshold->Significance = TThresholdSignificance::Low;
             JournalParameterThresholdViolated(j, o.Measured.get(), o.Threshold.get());
         },
         TSeverity::Info, TSourceKind::Measured, false,
         [](const O& o) {
             return "Параметр \"" + o.ParameterPath(*o.Measured) + "\" нарушил пороговое значение \"" +
                    o.Threshold->SymbolicDescription() + "\"";
         },
         [](const O& o) {
             return "Parameter \"" + o.ParameterPath(*o.Measured) + "\" violated threshold \"" +
                    o.Threshold->SymbolicDescription() + "\"";
         }},
        {"ThresholdViolatedMediumIsWarning",
         [](TJournal& j, O& o) {
             // The middle step of the mapping: Medium becomes Warning. The text does not mention
             // the significance separately; it quotes the threshold's SymbolicDescription().
             o.Threshold->Significance = TThresholdSignificance::Medium;
             JournalParameterThresholdViolated(j, o.Measured.get(), o.Threshold.get());
         },
         TSeverity::Warning, TSourceKind::Measured, false,
         [](const O& o) {
             return "Параметр \"" + o.ParameterPath(*o.Measured) + "\" нарушил пороговое значение \"" +
                    o.Threshold->SymbolicDescription() + "\"";
         },
         [](const O& o) {
             return "Parameter \"" + o.ParameterPath(*o.Measured) + "\" violated threshold \"" +
                    o.Threshold->SymbolicDescription() + "\"";
         }},
        {"ThresholdViolatedHighIsError",
         [](TJournal& j, O& o) {
             // The top step: High becomes Error. Together the three rows fix the whole mapping, so
             // a swapped pair of levels shows up as a failed severity check.
             o.Threshold->Significance = TThresholdSignificance::High;
             JournalParameterThresholdViolated(j, o.Measured.get(), o.Threshold.get());
         },
         TSeverity::Error, TSourceKind::Measured, false,
         [](const O& o) {
             return "Параметр \"" + o.ParameterPath(*o.Measured) + "\" нарушил пороговое значение \"" +
                    o.Threshold->SymbolicDescription() + "\"";
         },
         [](const O& o) {
             return "Parameter \"" + o.ParameterPath(*o.Measured) + "\" violated threshold \"" +
                    o.Threshold->SymbolicDescription() + "\"";
         }},
        {"ThresholdNormalizedIsAlwaysInformation",
         [](TJournal& j, O& o) {
             // High is chosen because it would give Error for a violation. Here the entry must
             // still be Info, so significance has no influence on a return to normal.
             o.Threshold->Significance = TThresholdSignificance::High;
             JournalParameterThresholdNormalized(j, o.Measured.get(), o.Threshold.get());
         },
         TSeverity::Info, TSourceKind::Measured, false,
         [](const O& o) {
             return "Параметр \"" + o.ParameterPath(*o.Measured) +
                    "\" более не нарушает установленное пороговое значение \"" +
                    o.Threshold->SymbolicDescription() + "\"";
         },
         [](const O& o) {
             return "Parameter \"" + o.ParameterPath(*o.Measured) + "\" no longer violates threshold \"" +
                    o.Threshold->SymbolicDescription() + "\"";
         }},
    };
}

// A journal with the English texts of the writers of every layer registered.
class TWritersJournalFixture : public test::TJournalFixture {
public:
    // Runs for every test, since GoogleTest builds a new fixture object each time, so the
    // registrations have to tolerate being repeated. A layer left out here would lack its English
    // texts in the rows that expect them.
    TWritersJournalFixture() {
        RegisterJournalWritersStrings();
        RegisterJournalDeviceWritersStrings();
        RegisterJournalFrameWritersStrings();
        RegisterJournalViewWritersStrings();
    }
};

// Runs each table row through a real journal. The GoogleTest base supplies the row, and the
// journal fixture supplies Journal, the list of entries handed over and the stored rows.
class JournalWriterTest : public ::testing::TestWithParam<TWriterCase>, public TWritersJournalFixture {
protected:
    // GoogleTest calls this after the constructor, so the English texts are registered by the time
    // the journal is initialized.
    void SetUp() override {
        // A notification's entry names its kind by the kind's registration.
        RegisterNotificationKinds();
        Journal->InitializeJournal();
    }

    // Performs the row's call in one language and checks text, severity, source and user of the
    // entry. The checks are EXPECTs, so a failure in the Russian pass does not keep the English
    // pass from running.
    TJournalEntry Run(bool english) {
        // New objects for each pass, so flags and texts that a row sets in the Russian pass do not
        // leak into the English one.
        TWriterObjects objects;
        // The language has to be chosen before the call, because the text is made when the writer
        // runs.
        if (english)
            TLanguageManager::GetInstance().SetEnglishLanguage();
        else
            TLanguageManager::GetInstance().SetRussianLanguage();
        // Taken before the call so the pass can wait for its own entry. In the second pass it is
        // 1, and the entry being awaited is the second.
        const size_t before = HandedOver.size();
        GetParam().Call(*Journal, objects);
        EXPECT_TRUE(WaitHandedOver(before + 1));
        // The wait shows that an entry arrived; this shows that it was the only one. A writer that
        // queued two would fail here.
        EXPECT_EQ(HandedOver.size(), before + 1);
        TJournalEntry entry = HandedOver.back();
        const auto& c = GetParam();
        // The expected text is computed now, from the objects as the call left them, so a row
        // whose call changed them is compared with the changed state.
        EXPECT_EQ(entry.Text, english ? c.English(objects) : c.Russian(objects));
        EXPECT_EQ(entry.Severity, c.Severity);
        EXPECT_EQ(entry.Source, SourceOf(c, objects));
        // Rows without a user expect the empty GUID, which catches a writer that records some user
        // of its own accord.
        EXPECT_EQ(entry.User, c.WithUser ? objects.User.GUID() : TGUID::Empty());
        return entry;
    }
};

// Both languages go through one journal, Russian first, so index 0 below is the Russian entry and
// index 1 the English one.
TEST_P(JournalWriterTest, QueuesItsEntry) {
    Run(false);
    Run(true);
    TLanguageManager::GetInstance().SetRussianLanguage();
    // The row holds the text as made: the English one stays English.
    const auto rows = Rows();
    // An ASSERT, so that the indexing below is not reached with fewer than two rows.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Text, HandedOver[0].Text);
    EXPECT_EQ(rows[1].Text, HandedOver[1].Text);
}

// The last argument names each test after its row, so a failure reads as "DeviceErrorWithText" and
// not as a number in the table.
INSTANTIATE_TEST_SUITE_P(Table, JournalWriterTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.Name; });

// --- Classes tested in order -----------------------------------------------------------------

class JournalWriterClassTest : public ::testing::Test, public TWritersJournalFixture {
protected:
    void SetUp() override {
        RegisterNotificationKinds();
        Journal->InitializeJournal();
    }
    std::string Last() {
        EXPECT_TRUE(WaitHandedOver(HandedOver.size() + 1));
        return HandedOver.back().Text;
    }
    // Created once per test and shared by its calls, unlike in Run. What one call changes here is
    // still in place for the next one.
    TWriterObjects O;
};

// The four frames get the same caption, so the differences between the texts can come from nothing
// but the frame's class. The journal frame has no wording of its own and receives the general
// "Создано окно".
TEST_F(JournalWriterClassTest, FrameAddedMessageFollowsTheFrameClass) {
    const std::pair<TAttachableFrame*, std::string> cases[] = {
        {&O.Grid, "Создано окно просмотра статистики в табличном виде \"Сетка\""},
        {&O.Chart, "Создано окно просмотра статистики в графическом виде \"Сетка\""},
        {&O.Summary, "Создано окно просмотра сводки статистики \"Сетка\""},
        {&O.JournalFrame, "Создано окно \"Сетка\""},
    };
    for (const auto& [frame, text] : cases) {
        frame->SetCaption("Сетка");
        // Counted anew in every round, so that each round waits for its own entry and not for one
        // left from the round before.
        const size_t before = HandedOver.size();
        JournalAttachableFrameAdded(*Journal, frame, nullptr);
        // Stops the test if nothing arrives; otherwise back() would refer to the entry of the
        // previous frame, or to none in the first round.
        ASSERT_TRUE(WaitHandedOver(before + 1));
        EXPECT_EQ(HandedOver.back().Text, text);
        // The entry must point to the frame just passed, not merely name its class.
        EXPECT_EQ(HandedOver.back().Source, frame->GUID());
    }
}

// Covers the five kinds that the table leaves out; the sound and the unknown kind have rows there.
// The kinds change the opening words, while the description and device that follow keep one form.
TEST_F(JournalWriterClassTest, NotificationMessageFollowsTheKind) {
    const std::pair<TNotification*, std::string> cases[] = {
        {&O.Email, "Сработало оповещение по электронной почте"},
        {&O.SMS, "Сработало СМС-оповещение"},
        {&O.Telegram, "Сработало Телеграм-оповещение"},
        {&O.Viber, "Сработало Viber-оповещение"},
        {&O.CommandLine, "Сработало оповещение посредством выполнения команды"},
    };
    for (const auto& [notification, start] : cases) {
        const size_t before = HandedOver.size();
        JournalNotificationQueued(*Journal, &O.Device, notification);
        ASSERT_TRUE(WaitHandedOver(before + 1));
        // Joined from the kind's opening words and the common ending, so a mistake in either part
        // is visible in the failure message.
        EXPECT_EQ(HandedOver.back().Text,
                  start + " \"" + notification->Description() + "\" прибора \"" + CDev + "\" {01234567}");
    }
}

// Dates are local; the test pins the zone and the locale's separators.
class JournalWriterDateTest : public JournalWriterClassTest {
protected:
    // Saves the process-wide zone and format settings and replaces them with UTC and the Russian
    // settings. Without this the expected clock times would depend on the machine that runs the
    // tests.
    void SetUp() override {
        JournalWriterClassTest::SetUp();
        const char* tz = std::getenv("TZ");
        // Copied into a string before setenv, because the pointer from getenv may become invalid
        // once the environment is changed.
        FOldTZ = tz ? tz : "";
        // Kept apart from the value, since an unset TZ and an empty TZ are different states and
        // TearDown has to restore the right one.
        FHadTZ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        // Makes the C library reread TZ; changing the environment variable alone need not affect
        // local time conversions.
        tzset();
        // Must come before the next line, which overwrites the current settings.
        FOldSettings = FormatSettings();
        SetFormatSettings(RussianFormatSettings());
    }
    // GoogleTest calls this even when an assertion ended the test early, so later tests get their
    // zone and settings back. The language is not restored here; the test that changes it does so
    // itself.
    void TearDown() override {
        if (FHadTZ)
            setenv("TZ", FOldTZ.c_str(), 1);
        else
            unsetenv("TZ");
        // Needed again after the variable is put back, for the same reason as in SetUp.
        tzset();
        SetFormatSettings(FOldSettings);
    }
    std::string FOldTZ;
    bool FHadTZ = false;
    TFormatSettings FOldSettings;
};

TEST_F(JournalWriterDateTest, SynchronisedPeriodShowsLocalDatesRoundedToEvenSeconds) {
    // Times are milliseconds since the Unix epoch. The start 0 gives 01.01.1970 00:00:00, so zero
    // is an ordinary date and not "no date". The end is 1765670400 s, midnight of 14.12.2025, plus
    // 29600 s, that is 8 h 13 min 20 s.
    JournalRemoteDeviceStatisticSynchronized(*Journal, &O.Device, 0, 1765700000000, &O.User);
    EXPECT_EQ(Last(), "Данные прибора \"" + CDev +
                          "\" {01234567} синхронизированы с его удалённым прототипом за период 01.01.1970 00:00:00 - "
                          "14.12.2025 08:13:20");
    // 2.5 s and 1.5 s both round to 2 s.
    JournalRemoteDeviceStatisticSynchronized(*Journal, &O.Device, 2500, 1500, nullptr);
    // The halves tell the rounding rules apart: rounding half up would show 2500 ms as 00:00:03,
    // and truncation would show 1500 ms as 00:00:01. The start is later than the end here, and the
    // writer prints both as given.
    EXPECT_EQ(Last(),
              "Данные прибора \"" + CDev +
                  "\" {01234567} синхронизированы с его удалённым прототипом за период 01.01.1970 00:00:02 - "
                  "01.01.1970 00:00:02");
}

// The time passed in is that of the backup, and it must appear in the text in local form.
TEST_F(JournalWriterDateTest, RestoreShowsTheBackupTime) {
    JournalRestoreSuccess(*Journal, 1765700000000, &O.User);
    EXPECT_EQ(
        Last(),
        "Конфигурация и базы данных были успешно восстановлены из резервной копии от 14.12.2025 08:13:20");
    // The user is recorded in the entry's own field; the Russian text above does not mention one.
    EXPECT_EQ(HandedOver.back().User, O.User.GUID());
}

// The locale decides the order of day and month; midnight keeps its time.
TEST_F(JournalWriterDateTest, DatesFollowTheLocaleAndKeepMidnight) {
    const int64_t midnight = 1765670400000;  // 14.12.2025 00:00:00 UTC
    // The time part must be written even when it is zero; a conversion that drops it at midnight
    // would give just "14.12.2025".
    EXPECT_EQ(JournalDateTimeText(midnight), "14.12.2025 00:00:00");
    // Formats and language are two separate settings. The first governs the order and separators
    // of the date, the second the words of the message, so both are switched.
    SetFormatSettings(EnglishFormatSettings());
    TLanguageManager::GetInstance().SetEnglishLanguage();
    // In the twelve-hour form midnight is 12:00:00 AM, not 00:00:00, and the month precedes the
    // day.
    EXPECT_EQ(JournalDateTimeText(midnight), "12/14/2025 12:00:00 AM");
    EXPECT_EQ(JournalDateTimeText(1765700000000), "12/14/2025 08:13:20 AM");
    JournalRestoreSuccess(*Journal, 1765700000000, &O.User);
    EXPECT_NE(Last().find("12/14/2025 08:13:20 AM"), std::string::npos) << Last();
    // An afternoon end checks the PM half: 59599 s after midnight is 16:33:19, shown as 04:33:19
    // PM. The start 0 is midnight again and must keep its 12:00:00 AM inside the period.
    JournalRemoteDeviceStatisticSynchronized(*Journal, &O.Device, 0, 1765729999000, nullptr);
    EXPECT_NE(Last().find("01/01/1970 12:00:00 AM - 12/14/2025 04:33:19 PM"), std::string::npos) << Last();
    // TearDown puts back the zone and the format settings but not the language, which is shared by
    // the whole process. Left in English, it would break later tests that expect Russian texts.
    TLanguageManager::GetInstance().SetRussianLanguage();
}

}  // namespace
}  // namespace varno
