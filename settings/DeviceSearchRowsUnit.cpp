/*
 * Turns device search results into string tables for a grid: one function gives the captions and
 * its partner gives rows whose cells follow the same order. Identifications heard over UDP and USB
 * go through the same conversion before caption and number are taken from them, so both lists read
 * alike. For a data source the path runs from the device to its IDataSource interface, then to the
 * sorted client list, then to rows; failures in the first two steps raise an exception instead of
 * giving an empty table.
 */
#include "settings/DeviceSearchRowsUnit.h"

#include <algorithm>
#include <mutex>

#include "core/DateTimeUnit.h"
#include "core/DeviceIDUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "exchange/usb/VarnoUSBUnit.h"
#include "model/ClientDataUnit.h"
#include "model/DeviceUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "settings/SerialPortsUnit.h"

namespace varno {

std::vector<std::string> UDPSearchColumns() { return {_RSDeviceName(), _RSTechNumber(), _RSIPAddress()}; }

TGridRows UDPSearchRows(const std::vector<TUDPSearchResult>& results) {
    TGridRows rows;
    rows.reserve(results.size());
    for (const TUDPSearchResult& result : results) {
        // Converted once, because both the caption and the number are derived from this text and
        // not from the raw identification.
        const std::string id = FoundIdentificationText(result.Identification);
        rows.push_back({FormatDeviceIDCaption(id), ExtractTechNumberFromID(id), result.Address});
    }
    return rows;
}

std::vector<std::string> USBSearchColumns() { return {_RSDeviceName(), _RSTechNumber()}; }

TGridRows FindUSBDeviceRows() {
    TGridRows rows;
    std::vector<TUSBDevicePtr> devices = EnumerateUSBDevices();
    for (const TUSBDevicePtr& device : devices) {
        std::string bytes;
        // A null handle or an unreadable identification is skipped without an error, so there may
        // be fewer rows than devices, or none.
        if (!device || !ReadUSBDeviceID(*device, bytes)) continue;
        const std::string id = FoundIdentificationText(bytes);
        rows.push_back({FormatDeviceIDCaption(id), ExtractTechNumberFromID(id)});
    }
    devices.clear();
    return rows;
}

IDataSource& DataSourceOfDevice(TDevice* device) {
    // A null device and a device without the interface both give null here and end in the same
    // exception. The returned reference points into the device and is valid only while that lives.
    auto* source = dynamic_cast<IDataSource*>(device);
    if (!source) throw Exception(_RSDeviceIsNotADataSource());
    return *source;
}

std::vector<std::shared_ptr<const TClientData>> ReadSortedDevicesOnAir(IDataSource& source) {
    std::vector<std::shared_ptr<const TClientData>> clients;
    if (!source.ReadDevicesOnAir(clients)) throw Exception(_RSCannotGetDevicesOnAir());
    // Must come before the sort: the comparator and DevicesOnAirRows dereference each pointer
    // unchecked.
    std::erase(clients, nullptr);
    // Stable, so clients sharing an address keep the source's order: 7, 3, 7 becomes 3, 7, 7 with
    // the first 7 still ahead.
    std::stable_sort(clients.begin(), clients.end(),
                     [](const auto& a, const auto& b) { return a->Address < b->Address; });
    return clients;
}

std::vector<std::string> DevicesOnAirColumns() {
    return {_RSDataSourceDevice(), _RSDataSourceAddress(), _RSDataSourceData(), _RSDataSourceDatetime()};
}

TGridRows DevicesOnAirRows(const std::vector<std::shared_ptr<const TClientData>>& clients) {
    TGridRows rows;
    rows.reserve(clients.size());
    for (const auto& client : clients)
        rows.push_back({client->CommonName(), std::to_string(client->Address),
                        Format("%s, %s, %s", client->FormatMeasures(), client->FormatBattery(), client->FormatSignal()),
                        client->FormatDateTime()});
    return rows;
}

std::vector<std::string> PassiveJSONDeviceColumns() {
    return {_RSPassiveJSONDeviceName(), _RSTechNumber(), _RSLastOnline(), _RSIPAddress()};
}

TGridRows PassiveJSONDeviceRows(const std::vector<std::pair<std::string, TVarnoPassiveJSONDeviceData>>& devices) {
    TGridRows rows;
    rows.reserve(devices.size());
    // The pair's key fills the number cell. Timestamp is scaled by 1000 for the formatter, so 60
    // is passed as 60000.
    for (const auto& [techNumber, data] : devices)
        rows.push_back({data.DeviceName, techNumber, FormatDateTime("dd.mm.yyyy hh:nn:ss", data.Timestamp * 1000),
                        data.IP});
    return rows;
}

void RegisterDeviceSearchRowsStrings() {
    static std::once_flag once;
    // Repeated or concurrent calls register once; if the lambda throws, the flag stays unset and
    // the next call tries again.
    std::call_once(once, [] {
        RegisterSerialPortsStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSUDPBroadcasting, "Sending UDP-broadcast..."},
            {&_RSIPAddress, "IP-address"},
            {&_RSUDPSearchCancelled, "The device search on the network was cancelled; no device was found."},
            {&_RSNoUSBDevicesAnswered, "No device answered over USB!"},
            {&_RSDeviceIsNotADataSource, "Selected device is not a data source!"},
            {&_RSCannotGetDevicesOnAir, "Error getting device list from the data source!"},
            {&_RSDataSourceDevicesOnAir, "Devices from the data source"},
            {&_RSDataSourceDevice, "Device"},
            {&_RSDataSourceAddress, "Address"},
            {&_RSDataSourceData, "Data"},
            {&_RSDataSourceDatetime, "Datetime"},
            {&_RSWaitingForData, "Waiting for data (press \"Cancel\" to stop)..."},
            {&_RSWaitingForDataEx, "Found %d device(s) (press \"Cancel\" to stop)..."},
            {&_RSPassiveJSONDeviceName, "Device"},
            {&_RSLastOnline, "Last online"},
        });
    });
}

}  // namespace varno
