// The devices-on-air list of a data source (the radio modem), without a window: it reads the
// clients the source hears, sorts them by address and turns them into the rows and the count
// line the window shows. The desktop installs its window in place of the default call, which
// hands the rows to the user interaction as a table.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"

namespace varno {

class IDataSource;
struct TClientData;

RESOURCESTRING(_RSDevicesOnAirCaption, "Приборы на связи");
RESOURCESTRING(_RSDevicesOnAirCount, "Приборов: %d");
RESOURCESTRING(_RSDevicesOnAirCommunicationError, "Ошибка связи!");
RESOURCESTRING(_RSDevicesOnAirColumnDevice, "Прибор");
RESOURCESTRING(_RSDevicesOnAirColumnAddress, "Адрес");
RESOURCESTRING(_RSDevicesOnAirColumnData, "Данные");
RESOURCESTRING(_RSDevicesOnAirColumnTimestamp, "Дата/время");
RESOURCESTRING(_RSDevicesOnAirColumnBattery, "Заряд");
RESOURCESTRING(_RSDevicesOnAirColumnSignal, "Сигнал");

// English texts of the unit; safe to call more than once.
void RegisterDataSourceClientsStrings();

class TDataSourceClientsList {
public:
    // Reads the list again; on failure the list is empty and the count line says so.
    void Refresh(IDataSource& source);

    bool Read() const { return FRead; }
    // "Приборов: %d", or the communication error after a failed read.
    const std::string& ResultText() const { return FResultText; }
    const std::vector<std::shared_ptr<const TClientData>>& Clients() const { return FClients; }
    static std::vector<std::string> Columns();
    // Kind, address, data, time, battery, signal of each client, in address order.
    std::vector<std::vector<std::string>> Rows() const;

private:
    bool FRead = false;
    std::string FResultText;
    std::vector<std::shared_ptr<const TClientData>> FClients;
};

// Shows the devices-on-air list of Source modally.
void ShowDataSourceClients(IDataSource& source);
// The desktop's window in place of the default; an empty function restores the default.
using TShowDataSourceClientsProcedure = std::function<void(IDataSource&)>;
void SetShowDataSourceClients(TShowDataSourceClientsProcedure procedure);

}  // namespace varno
