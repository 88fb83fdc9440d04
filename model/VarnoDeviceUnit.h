// Base of every driver of the instrument family: the one-time build of the device's structure
// from the instrument, the firmware version from its identification answer, its clock format,
// access to the terminal as an instrument-protocol terminal, and the menu of the instrument's
// memory (statistic downloads, recording period, clock, clearing) with the operations each
// driver fills in for its memory layout.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/ExceptionsUnit.h"
#include "core/LanguageManagerUnit.h"
#include "model/DeviceUnit.h"

namespace varno {

class ICommunicationTerminalVarno;
class TVarnoParameter;

RESOURCESTRING(_RSRestoreStatistic, "Восстановить данные автоматической статистики из внутренней памяти прибора");
RESOURCESTRING(_RSDownloadStatistic, "Загрузить данные автоматической статистики из внутренней памяти прибора");
RESOURCESTRING(_RSDownloadStore, "Загрузить данные ручной статистики из внутренней памяти прибора");
RESOURCESTRING(_RSSetWritePeriod, "Установить период записи во внутреннюю память прибора");
RESOURCESTRING(_RSSetWriteSendPeriod, "Установить период записи во внутреннюю память прибора (период передачи данных по радио)");
RESOURCESTRING(_RSSynchronizeDateTime, "Синхронизировать дату/время в приборе");
RESOURCESTRING(_RSResetStatistic, "Очистить данные автоматической статистики во внутренней памяти прибора");
RESOURCESTRING(_RSResetStore, "Очистить данные ручной статистики во внутренней памяти прибора");
RESOURCESTRING(_RSReadStatisticFromSDCard, "Прочитать статистику с SD-карты");
RESOURCESTRING(_RSReadStatisticPeriodError, "Ошибка чтения периода записи автоматической статистики!");
RESOURCESTRING(_RSStatisticPeriodCaption, "Период записи автоматической статистики во внутреннюю память");
RESOURCESTRING(_RSStatisticPeriodText, "Укажите период записи измерений автоматической статистики во внутреннюю память прибора");
RESOURCESTRING(_RSWriteStatisticPeriodError, "Ошибка записи периода записи автоматической статистики!");
RESOURCESTRING(_RSSetStatisticPeriodSuccess, "Период записи автоматической статистики во внутреннюю память успешно изменён");
RESOURCESTRING(_RSJournalEventWritePeriod, "период записи автоматической статистики");
RESOURCESTRING(_RSSynchronizeDateTimePrompt, "Синхронизировать дату/время в приборе?\nУже записанные данные не претерпят изменений");
RESOURCESTRING(_RSSynchronizeDateTimeError, "Ошибка синхронизации!");
RESOURCESTRING(_RSSynchronizeDateTimeSuccess, "Дата/время в приборе успешно синхронизированы с компьютером");
RESOURCESTRING(_RSJournalEventDateTime, "внутренние часы синхронизированы");
RESOURCESTRING(_RSResetStatisticPrompt, "Очистить внутреннюю память автоматической статистики прибора?\nЦикл накопления данных в приборе начнётся заново");
RESOURCESTRING(_RSResetStatisticError, "Ошибка очистки внутренней памяти автоматической статистики прибора!");
RESOURCESTRING(_RSResetStatisticSuccess, "Внутренняя память автоматической статистики прибора успешно очищена");
RESOURCESTRING(_RSJournalEventResetStatistic, "внутренняя память автоматической статистики очищена");
RESOURCESTRING(_RSResetStorePrompt, "Очистить внутреннюю память ручной статистики прибора?");
RESOURCESTRING(_RSResetStoreError, "Ошибка очистки внутренней памяти ручной статистики прибора!");
RESOURCESTRING(_RSResetStoreSuccess, "Внутренняя память ручной статистики прибора успешно очищена");
RESOURCESTRING(_RSJournalEventResetStore, "внутренняя память ручной статистики очищена");
// Texts of the statistic download and SD-card import tasks.
RESOURCESTRING(_RSDownloadAndParseStatisticPrompt, "Загрузить данные автоматической статистики из внутренней памяти прибора?");
RESOURCESTRING(_RSDownloadStatisticError, "Ошибка загрузки данных автоматической статистики из внутренней памяти прибора!");
RESOURCESTRING(_RSDeviceStatisticIsEmptyHint, "Внутренняя память прибора не содержит данных автоматической статистики! Если прибор не был инициализирован после отгрузки или замены элементов питания, то сначала установите требуемый период записи и выполните синхронизацию внутренних часов!");
RESOURCESTRING(_RSDownloadingStatistic, "Загрузка данных...");
RESOURCESTRING(_RSParsingStatistic, "Распознавание данных...");
RESOURCESTRING(_RSParseStatisticError, "Ошибка распознавания данных автоматической статистики, загруженных из внутренней памяти прибора!");
RESOURCESTRING(_RSDownloadAndParseStatisticSuccess, "Данные автоматической статистики из внутренней памяти прибора успешно загружены");
RESOURCESTRING(_RSDownloadAndParseStatisticProcessInterrupted, "Процесс загрузки данных автоматической статистики из внутренней памяти прерван пользователем!");
RESOURCESTRING(_RSDownloadAndParseStorePrompt, "Загрузить данные ручной статистики из внутренней памяти прибора?");
RESOURCESTRING(_RSDownloadStoreError, "Ошибка загрузки данных ручной статистики из внутренней памяти прибора!");
RESOURCESTRING(_RSDeviceStoreIsEmptyHint, "Внутренняя память прибора не содержит данных ручной статистики!");
RESOURCESTRING(_RSDownloadingStore, "Загрузка данных...");
RESOURCESTRING(_RSParsingStore, "Распознавание данных...");
RESOURCESTRING(_RSParseStoreError, "Ошибка распознавания данных ручной статистики, загруженных из внутренней памяти прибора!");
RESOURCESTRING(_RSDownloadAndParseStoreSuccess, "Данные ручной статистики из внутренней памяти прибора успешно загружены");
RESOURCESTRING(_RSDownloadAndParseStoreProcessInterrupted, "Процесс загрузки данных автоматической статистики из внутренней памяти прерван пользователем!");
RESOURCESTRING(_RSReadSDCardStatisticError, "Ошибка загрузки данных автоматической статистики из SD-карты прибора!");
RESOURCESTRING(_RSSDCardStatisticIsEmptyHint, "Внутренняя память прибора на SD-карте не содержит данных автоматической статистики! Убедитесь, что SD-карта исправна. Если прибор не был инициализирован после отгрузки или замены элементов питания, то сначала установите требуемый период записи и выполните синхронизацию внутренних часов!");
RESOURCESTRING(_RSReadingStatisticEx, "Загрузка данных (%d)...");
RESOURCESTRING(_RSParseSDCardStatisticError, "Ошибка распознавания данных автоматической статистики, полученных из SD-карты прибора!");
RESOURCESTRING(_RSReadAndParseSDCardStatisticSuccess, "Данные автоматической статистики из SD-карты прибора успешно загружены");
RESOURCESTRING(_RSReadAndParseStatisticProcessInterrupted, "Процесс загрузки данных автоматической статистики из SD-карты прерван пользователем!");
RESOURCESTRING(_RSDifferentDeviceSDCard, "Данные на карте принадлежат прибору с технологическим номером %s. Вы пытаетесь выгрузить их в прибор с технологическим номером %s. Продолжить?");

// English texts of this unit; safe to call more than once.
void RegisterVarnoDeviceStrings();

// Raised by an operation a driver does not implement; its menu item is meant to stay hidden.
class EAbstractError : public Exception {
public:
    EAbstractError() : Exception("Abstract Error") {}
};

// The application's exception handler for device menu commands. The desktop installs one that
// shows the message unless the exception is an abort; unset, the commands drop the exception.
std::function<void(const std::exception&)>& ApplicationException();

// A time-of-day dialog: Time (milliseconds since midnight) is offered as "hh:nn:ss"; values
// below MinimalTime or that are no time are asked again. True and Time set on acceptance; Time
// unchanged when the user cancels.
bool InputTime(const std::string& caption, const std::string& prompt, int32_t minimalTime, int32_t& time);

class TVarnoDevice : public TDevice {
public:
    // Reports progress to a background task: a percentage, or a running count for SD cards.
    // A call may raise the task's "interrupted by the user" exception, which drivers let pass.
    using TProgressProcedure = std::function<void(int32_t)>;

    TVarnoDevice() = default;

    // The driver has built the channels and parameters from the instrument.
    bool Initialized = false;
    // Firmware numbers from the identification answer; -1 while unknown.
    int32_t MajorVersion = -1;
    int32_t MinorVersion = -1;

    using TDevice::LoadDevice;
    using TDevice::SaveDevice;

    bool IsFixed() const override { return true; }
    // The base step of every driver's poll: the firmware version once per start of polling, then
    // the one-time build. Drivers call it first and stop when it fails.
    bool ReadDevice() override;
    void OnStartPoll() override;
    void DeviceControlPopupMenuPopup() override;
    void DeviceAdditionalPopupMenuPopup() override;
    void SaveDevice(TCustomIniFile& ini) const override;
    void LoadDevice(const TCustomIniFile& ini) override;
    // An instrument device that was never built has no database yet.
    void InitializeDatabase() override;
    void Assign(const TDevice& source) override;

    // --- Driver operations (every Boolean result means success) ---
    // The driver reads what it needs, builds its channels and parameters and ends by calling
    // this base part, which marks the device built, creates its database, saves its file,
    // attaches the views and prepares the calculated parameters.
    virtual bool InitializeDevice();
    virtual bool ReadSDCardStatistic(const std::string& fileName, std::vector<uint8_t>& data,
                                     const TProgressProcedure& progress);
    virtual bool ParseSDCardStatistic(const std::string& fileName, const std::vector<uint8_t>& data,
                                      const TProgressProcedure& progress);
    // Restore: scan the whole archive memory, not only the part reported as filled. Progress 0..100.
    virtual bool DownloadStatistic(std::vector<uint8_t>& data, bool restore, const TProgressProcedure& progress);
    virtual bool ParseStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress);
    // Milliseconds; the instruments keep seconds.
    virtual bool GetWritePeriod(int32_t& period);
    virtual bool SetWritePeriod(int32_t period);
    // Sets the instrument clock to the computer's local time.
    virtual bool SynchronizeDateTime();
    virtual bool ResetStatistic();
    virtual bool DownloadManualStatistic(std::vector<uint8_t>& data, const TProgressProcedure& progress);
    virtual bool ParseManualStatistic(const std::vector<uint8_t>& data, const TProgressProcedure& progress);
    virtual bool ResetManualStatistic();
    // The smallest recording period the period dialog accepts, in milliseconds.
    virtual int32_t MinimalStatisticPeriod() const { return 5000; }
    virtual bool HasSDCard() const { return false; }

    // --- Statistic download tasks ---
    // After a confirmation, download and store the archive (Restore: scan the whole memory) or
    // the store on a background thread with a progress window, then offer to clear the memory.
    // Failures reach FAnonymousThreadTerminated.
    virtual void DownloadAndParseStatistic(bool restore);
    virtual void DownloadAndParseStore();
    // Imports one statistic file of an SD card, or a raw card device, on a background thread;
    // no confirmation and no clearing offer.
    virtual void ReadAndParseStatistic(const std::string& fileName);
    // Writes Data as it came into $HOME/varnoscopia/debug/<Name>_<TechNumber>_<time>.raw; nothing
    // when Data is empty. The callers test the "dumpstatistic" switch.
    void DumpStatistic(const std::vector<uint8_t>& data) const;
    // Action of the SD-card item (caption _RSReadStatisticFromSDCard) that drivers with an SD
    // card add to their additional menu: finds or asks for the card, checks whose data it holds
    // and imports the chosen file or device. Exceptions go to ApplicationException.
    void ReadStatisticFromSDCardMenuItemClick();

    // --- Helpers for drivers ---
    // The terminal as an instrument-protocol terminal; raises with _RSInvalidCommunicationInterface.
    ICommunicationTerminalVarno& GetCommunicationTerminalVarno() const;
    ICommunicationTerminalVarno& CommunicationTerminalVarno() const { return GetCommunicationTerminalVarno(); }
    // Reads the identification answer into the firmware numbers; false when the read failed or
    // the terminal is of another kind (never raises for that).
    bool ReadFirmwareVersion();
    // True when both firmware numbers are known, reading them when they are not.
    bool EnsureFirmwareVersion();
    // Instrument-memory parameters at one of Addresses, in device order, each once (the memory
    // area is not compared).
    std::vector<TVarnoParameter*> FindVarnoParameters(std::span<const int32_t> addresses) const;
    // The computer's local time as the instruments keep it: second, minute, hour, day, month,
    // year - 2000.
    static std::array<uint8_t, 6> VarnoTimeNow();
    // Appends the memory items to the device-control menu; drivers call it from their
    // CreateDeviceControlPopupMenu right after the inherited one.
    void AddDeviceControlMenuItems();

    // --- Menu commands (main thread); every exception goes to ApplicationException ---
    void SetWritePeriodMenuItemClick();
    void SynchronizeDateTimeMenuItemClick();
    void ResetStatisticMenuItemClick();
    void ResetManualStatisticMenuItemClick();

protected:
    // Owned by DeviceControlPopupMenu; kept so that drivers can show, hide, retitle or enable them.
    TMenuItem* FRestoreStatisticMenuItem = nullptr;
    TMenuItem* FDownloadStatisticMenuItem = nullptr;
    TMenuItem* FDownloadManualStatisticMenuItem = nullptr;
    TMenuItem* FSetWritePeriodMenuItem = nullptr;
    TMenuItem* FSynchronizeDateTimeMenuItem = nullptr;
    TMenuItem* FResetStatisticMenuItem = nullptr;
    TMenuItem* FResetManualStatisticMenuItem = nullptr;

private:
    template <typename F>
    void RunMenuCommand(F&& command);
    // Asks Prompt, runs Action (false raises Error), journals Event and shows Success.
    template <typename F>
    void RunConfirmedCommand(const TResourceString& prompt, F&& action, const TResourceString& error,
                             const TResourceString& event, const TResourceString& success);
};

}  // namespace varno
