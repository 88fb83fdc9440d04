// A device that mirrors one device of another running copy of the system, through that copy's
// TCP JSON server or the documents its MQTT exporter publishes: it builds its channels and
// parameters from the remote document, copies values and states at every poll, warns when the
// remote structure has changed, and copies stored history from the remote copy on request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/LanguageManagerUnit.h"
#include "exchange/CommunicationTerminalUnit.h"
#include "model/DeviceUnit.h"

namespace varno {

class TMeasuredParameter;

// The unit's own texts; several names are taken by other units' texts of other meaning.
namespace DeviceKivRemoteUnit {
RESOURCESTRING(_RSNameKivRemote, "Удалённый прибор Varno Scopia");
RESOURCESTRING(_RSDescriptionKivRemote, "Любой прибор, опрашиваемый Varno Scopia на другом компьютере.");
RESOURCESTRING(_RSSynchronizeStructure, "Синхронизировать структуру каналов и параметров");
RESOURCESTRING(_RSSynchronizeStatistic, "Синхронизировать данные измерений");
RESOURCESTRING(_RSRemoteConnectionError, "Ошибка связи с удалённым компьютером!");
RESOURCESTRING(_RSMQTTConnectionError, "Ошибка получения данных от MQTT-брокера!");
RESOURCESTRING(_RSInvalidJSON, "Некорректный JSON!");
RESOURCESTRING(_RSTimestampNotFound, "Не удалось определить время данных!");
RESOURCESTRING(_RSCannotInitializeDevice, "Не удалось инициализировать прибор!");
RESOURCESTRING(_RSRemoteDeviceIsInactive, "Удалённый прибор не активен!");
RESOURCESTRING(_RSRemoteDeviceIsStopped, "Опрос удалённого прибора остановлен!");
RESOURCESTRING(_RSRemoteChannelIsInactive, "Канал удалённого прибора не активен!");
RESOURCESTRING(_RSRemoteParameterIsInactive, "Параметр канала удалённого прибора не активен!");
RESOURCESTRING(_RSValueError, "Ошибка получения значения!");
RESOURCESTRING(_RSDataNotFound, "Данные этого элемента не найдены на удалённом приборе!");
RESOURCESTRING(_RSDeviceStructureChanged, "Структура удалённого прибора изменилась!");
RESOURCESTRING(_RSStructureSynchronized, "Структура каналов и параметров успешно синхронизирована");
RESOURCESTRING(_RSStructureSynchronizationError, "Ошибка синхронизации каналов и параметров!");
RESOURCESTRING(_RSStatisticSynchronization, "Синхронизация данных");
RESOURCESTRING(_RSEnterStatisticSynchronizationPeriod,
               "Укажите период времени, за который необходимо синхронизировать данные");
RESOURCESTRING(_RSSynchronizingStatistic, "Синхронизация данных...");
RESOURCESTRING(_RSParsingStatistic, "Распознавание данных...");
RESOURCESTRING(_RSSynchronizeAndParseStatisticInterrupted,
               "Процесс синхронизации данных удалённого прибора прерван пользователем!");
RESOURCESTRING(_RSStatisticSynchronizationError, "Ошибка синхронизации данных!");
RESOURCESTRING(_RSRemoteDeviceStatisticIsEmpty, "Удалённый прибор не содержит данных за выбранный период!");
RESOURCESTRING(_RSSynchronizeAndParseStatisticSuccess,
               "Данные прибора успешно синхронизированы с данными его удалённого прототипа");
}  // namespace DeviceKivRemoteUnit

// English texts of this unit; safe to call more than once.
void RegisterDeviceKivRemoteStrings();

class TDeviceKivRemote : public TDevice {
public:
    using TProgressProcedure = ICommunicationTerminalKivEthernet::TProgressProcedure;

    static TDeviceType ClassDeviceType();

    // The terminal through each interface; raise "Invalid communication interface!" when the
    // terminal is of another kind.
    ICommunicationTerminalKivEthernet& CommunicationTerminalKivEthernet() const;
    ICommunicationTerminalKivMQTT& CommunicationTerminalKivMQTT() const;

    void CreateDeviceControlPopupMenu() override;
    bool IsFixed() const override { return true; }
    bool ReadDevice() override;
    void OnStartPoll() override;
    void OnEndPoll() override;
    void DeviceControlPopupMenuPopup() override;
    using TDevice::LoadDevice;
    using TDevice::SaveDevice;
    void SaveDevice(TCustomIniFile& ini) const override;
    void LoadDevice(const TCustomIniFile& ini) override;
    void BuildDevice(const TDeviceFeatures& features = {}) override;
    void Assign(const TDevice& source) override;
    std::vector<TDeviceAlias> DeviceAliases() const override;
    TDeviceType DeviceType() const override { return ClassDeviceType(); }

    // Creates the channels and parameters of a full or structure document that are missing
    // here (matched by the remote ids) and renames the existing ones; never removes any.
    // False when the text is no JSON object.
    bool SynchronizeStructure(const std::string& json);
    // Main thread; failures are raised with their message.
    void SynchronizeStructureMenuItemClick();

    // History: asks for the period, then copies the remote copy's stored rows in a background
    // task with a progress display that can cancel it.
    void SynchronizeStatisticMenuItemClick();
    void StartStatisticSynchronization(int64_t start, int64_t end);
    bool DownloadRemoteStatistic(int64_t start, int64_t end, std::vector<std::string>& lines,
                                 const TProgressProcedure& progress);
    // Stores the rows as downloaded data; a row or value that is not usable is skipped.
    bool ParseRemoteStatistic(const std::vector<std::string>& lines, const TProgressProcedure& progress);

    bool Initialized() const { return FInitialized; }
    TMenuItem* SynchronizeStructureMenuItem() const { return FSynchronizeStructureMenuItem; }
    TMenuItem* SynchronizeStatisticMenuItem() const { return FSynchronizeStatisticMenuItem; }

    // Matching by remote id: the first group of the local GUID.
    static TChannel* FindChannelByID(const TDevice& device, uint32_t id);
    static TMeasuredParameter* FindParameterByID(const TChannel& channel, uint32_t id);
    static TMeasuredParameter* FindMeasuredParameterByID(const TDevice& device, uint32_t id);
    // The first object of Array whose "id" is Id; nullptr also when Array is none or no array.
    static const nlohmann::json* FindJSONObjectByID(const nlohmann::json* array, uint32_t id);

private:
    bool SynchronizeStructureData(const nlohmann::json& data);
    void CopyRemoteState(const nlohmann::json& data);
    bool StructureChanged(const nlohmann::json& data) const;
    void RunStatisticSynchronization(int64_t start, int64_t end);

    bool FInitialized = false;
    TMenuItem* FSynchronizeStructureMenuItem = nullptr;
    TMenuItem* FSynchronizeStatisticMenuItem = nullptr;
};

// Registers the device class, the terminals it reads through and the English texts; safe to
// call more than once.
void RegisterDeviceKivRemoteClasses();

}  // namespace varno
