// What the device searches of the terminal settings show: the grid columns and rows of the UDP
// and USB searches, of a data source's clients and of the instruments the pushed-JSON receiver
// has heard, and the errors of the client list.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"
#include "exchange/udp/VarnoUDPUnit.h"

namespace varno {

class TDevice;
class IDataSource;
struct TClientData;

RESOURCESTRING(_RSUDPBroadcasting, "Широковещательный UDP-запрос...");
RESOURCESTRING(_RSIPAddress, "IP-адрес");
// A cancelled UDP search that heard nobody, as the serial search says it.
RESOURCESTRING(_RSUDPSearchCancelled, "Поиск приборов в сети отменён, ни один прибор не найден.");
// The USB search's word when it found nothing, as the serial search says it.
RESOURCESTRING(_RSNoUSBDevicesAnswered, "Ни один прибор не ответил по USB!");
RESOURCESTRING(_RSDeviceIsNotADataSource, "Выбранный прибор не является источником данных!");
RESOURCESTRING(_RSCannotGetDevicesOnAir, "Ошибка получения списка приборов источника данных!");
// Named apart from the radio modem's own list texts, which differ.
RESOURCESTRING(_RSDataSourceDevicesOnAir, "Приборы источника данных");
RESOURCESTRING(_RSDataSourceDevice, "Прибор");
RESOURCESTRING(_RSDataSourceAddress, "Адрес");
RESOURCESTRING(_RSDataSourceData, "Данные");
RESOURCESTRING(_RSDataSourceDatetime, "Дата/время");
RESOURCESTRING(_RSWaitingForData, "Ожидание поступления данных (нажмите \"Отмена\" для прекращения)...");
RESOURCESTRING(_RSWaitingForDataEx, "Найдено %d приборов (нажмите \"Отмена\" для прекращения)...");
RESOURCESTRING(_RSPassiveJSONDeviceName, "Прибор");
RESOURCESTRING(_RSLastOnline, "Был на связи");

using TGridRows = std::vector<std::vector<std::string>>;

// UDP search: caption of the identification, technological number, IP address.
std::vector<std::string> UDPSearchColumns();
TGridRows UDPSearchRows(const std::vector<TUDPSearchResult>& results);

// USB search: every instrument plugged in whose identification can be read (caption, number);
// each device handle is released before the call returns.
std::vector<std::string> USBSearchColumns();
TGridRows FindUSBDeviceRows();

// The data source of Device; raises the not-a-data-source error when it offers none.
IDataSource& DataSourceOfDevice(TDevice* device);
// The clients Source hears, by address; raises when the source cannot tell.
std::vector<std::shared_ptr<const TClientData>> ReadSortedDevicesOnAir(IDataSource& source);
std::vector<std::string> DevicesOnAirColumns();
TGridRows DevicesOnAirRows(const std::vector<std::shared_ptr<const TClientData>>& clients);

// Pushed JSON: the device name, number, last reception in local time, IP address.
std::vector<std::string> PassiveJSONDeviceColumns();
TGridRows PassiveJSONDeviceRows(const std::vector<std::pair<std::string, TVarnoPassiveJSONDeviceData>>& devices);

void RegisterDeviceSearchRowsStrings();

}  // namespace varno
