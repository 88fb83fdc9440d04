/*
 * Turns the clients a data source hears into a sorted table and a one-line result, and shows them.
 * ShowDataSourceClients hands the source to an installed procedure if there is one; otherwise it
 * refreshes a list of its own and passes caption, columns and rows to the user interaction.
 * Refresh must run before Rows and ResultText have anything to give.
 */
#include "drivers/wireless/DataSourceClientsUnit.h"

#include <algorithm>
#include <mutex>

#include "core/StringsUnit.h"
#include "core/UserInteractionUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "model/ClientDataUnit.h"
#include "model/ModelInterfacesUnit.h"

namespace varno {

namespace {

// A local static is built at its first use, so a procedure can be installed even while other
// static objects are still being set up.
TShowDataSourceClientsProcedure& ShowProcedure() {
    static TShowDataSourceClientsProcedure procedure;
    return procedure;
}

}  // namespace

void RegisterDataSourceClientsStrings() {
    static std::once_flag once;
    RegisterTextsOnce(once, {},
                      {
                          {&_RSDevicesOnAirCaption, "Devices on air"},
                          {&_RSDevicesOnAirCount, "Devices count: %d"},
                          {&_RSDevicesOnAirCommunicationError, "Communication error!"},
                          {&_RSDevicesOnAirColumnDevice, "Device"},
                          {&_RSDevicesOnAirColumnAddress, "Address"},
                          {&_RSDevicesOnAirColumnData, "Data"},
                          {&_RSDevicesOnAirColumnTimestamp, "Datetme"},
                          {&_RSDevicesOnAirColumnBattery, "Battery"},
                          {&_RSDevicesOnAirColumnSignal, "Signal"},
                      });
}

void TDataSourceClientsList::Refresh(IDataSource& source) {
    FClients.clear();
    FRead = source.ReadDevicesOnAir(FClients);
    if (!FRead) {
        // A read that fails midway may have added some clients already; they are dropped so that a
        // partial list is not shown as complete.
        FClients.clear();
        FResultText = _RSDevicesOnAirCommunicationError();
        return;
    }
    // Null entries must go before the sort and before Rows, as both dereference every pointer.
    std::erase(FClients, nullptr);
    // Clients with equal addresses stay in the order the source gave them.
    std::stable_sort(FClients.begin(), FClients.end(),
                     [](const auto& a, const auto& b) { return CompareClientDataAddress(*a, *b) < 0; });
    FResultText = Format(_RSDevicesOnAirCount(), int(FClients.size()));
}

std::vector<std::string> TDataSourceClientsList::Columns() {
    return {_RSDevicesOnAirColumnDevice(),    _RSDevicesOnAirColumnAddress(), _RSDevicesOnAirColumnData(),
            _RSDevicesOnAirColumnTimestamp(), _RSDevicesOnAirColumnBattery(), _RSDevicesOnAirColumnSignal()};
}

// The cells follow the order of Columns, so a column added or moved there must be changed here
// too.
std::vector<std::vector<std::string>> TDataSourceClientsList::Rows() const {
    std::vector<std::vector<std::string>> rows;
    rows.reserve(FClients.size());
    for (const auto& client : FClients)
        rows.push_back({client->CommonName(), std::to_string(client->Address), client->FormatMeasures(),
                        client->FormatDateTime(), client->FormatBattery(), client->FormatSignal()});
    return rows;
}

void ShowDataSourceClients(IDataSource& source) {
    // An empty std::function tests false, which is how setting an empty procedure brings back the
    // table below.
    if (const auto& procedure = ShowProcedure()) {
        procedure(source);
        return;
    }
    // Without a window: the list as a table, headed by the count line.
    TDataSourceClientsList list;
    list.Refresh(source);
    // Receives the row picked in the table; the list is for viewing only, so it is not used
    // afterwards.
    int index = -1;
    UserInteraction().SelectStringGridRow(Format("%s: %s", _RSDevicesOnAirCaption(), list.ResultText()),
                                          TDataSourceClientsList::Columns(), list.Rows(), index);
}

void SetShowDataSourceClients(TShowDataSourceClientsProcedure procedure) { ShowProcedure() = std::move(procedure); }

}  // namespace varno
