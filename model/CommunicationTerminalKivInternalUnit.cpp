/*
 * Fetches a wireless client's packets from its data-source device and remembers the newest one.
 * Extracting and peeking take the same path: pin the source, poll it under its lock, read the
 * packets for ClientAddress, then refresh the cache or fall back on it. Only extraction sets
 * FTaken, and each extraction overwrites it, so SourceDataStored has to be called after the
 * packets are stored and before the next extraction.
 */
#include "model/CommunicationTerminalKivInternalUnit.h"

#include <mutex>
#include <utility>

#include "core/DateTimeUnit.h"
#include "model/ClientDataUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/ModelInterfacesUnit.h"

namespace varno {

const TCommunicationTerminalIdentity TCommunicationTerminalKivInternal::Identity{
    "TCommunicationTerminalKivInternal", &_RSCommunicationTerminalNameKivInternal,
    "TCommunicationTerminalKivInternalSettingsFrame"};

void TCommunicationTerminalKivInternal::Save(TCustomIniFile& ini, const std::string& section) {
    TCommunicationTerminal::Save(ini, section);
    ini.WriteGUID(section, "DataSource", DataSource);
    ini.WriteInteger(section, "ClientAddress", ClientAddress);
    ini.WriteBool(section, "KeepOnlyLastData", KeepOnlyLastData);
}

void TCommunicationTerminalKivInternal::Load(TCustomIniFile& ini, const std::string& section) {
    TCommunicationTerminal::Load(ini, section);
    // The current field values go in as defaults, and the key names must stay the same as those
    // Save writes.
    DataSource = ini.ReadGUID(section, "DataSource", DataSource);
    ClientAddress = ini.ReadInteger(section, "ClientAddress", ClientAddress);
    KeepOnlyLastData = ini.ReadBool(section, "KeepOnlyLastData", KeepOnlyLastData);
}

bool TCommunicationTerminalKivInternal::WithPolledSource(const std::function<void(IDataSource&)>& use) {
    // Pinned: a client polls on its own thread while the main thread may delete the source.
    const TDeviceList::TPin source = PinDeviceByGUID(DataSource);
    // An empty pin and a device that is no data source both end as a null pointer here, so one
    // test covers both.
    auto* dataSource = dynamic_cast<IDataSource*>(source ? &*source : nullptr);
    if (!dataSource) return false;
    {
        // The same lock the source's own polling thread takes: never two polls of it at once.
        TDeviceLock lock(*source);
        source->PollDevice();
    }
    // The lock ended with the block above. The callback runs under the pin alone and cannot count
    // on the polling lock.
    use(*dataSource);
    return true;
}

void TCommunicationTerminalKivInternal::RefreshCache(const std::shared_ptr<const TClientData>& data, int64_t period,
                                                     int64_t now) {
    auto& [expiry, cached] = FCachedClientData;
    // With an unchanged period, expiry - period is the moment of the last refresh, so only a
    // packet received after it renews the cache. Refreshed at 100000 with period 60000, expiry is
    // 160000: a packet stamped 99000 changes nothing, one stamped 100500 is cached until now +
    // 60000. Seeing the same old packet again therefore does not prolong its life.
    if (data->Timestamp > expiry - period) {
        expiry = now + period;
        cached = data;
    }
}

std::vector<std::shared_ptr<const TClientData>> TCommunicationTerminalKivInternal::PollSourceExtractData(int64_t period) {
    std::vector<std::shared_ptr<const TClientData>> result;
    const bool polled = WithPolledSource([&](IDataSource& source) {
        for (auto& packet : source.ExtractClientData(ClientAddress))
            if (packet) result.push_back(std::move(packet));
    });
    // Set before the cache fallback below, because a repeated packet was not taken from the source
    // and needs no confirmation.
    FTaken = !result.empty();
    // Without a usable source the cache is not consulted either, and the result is empty.
    if (!polled) return result;
    // Keeps the last element, which is also the one cached as newest, so the source's order
    // matters here.
    if (KeepOnlyLastData && result.size() > 1) result.erase(result.begin(), result.end() - 1);
    const int64_t now = NowUnixMsWholeSecond();
    if (!result.empty()) {
        RefreshCache(result.back(), period, now);
    } else if (now < FCachedClientData.first && FCachedClientData.second) {
        result.push_back(FCachedClientData.second);
    }
    return result;
}

bool TCommunicationTerminalKivInternal::PollSourcePeekData(int64_t period, std::shared_ptr<const TClientData>& data) {
    std::shared_ptr<const TClientData> newest;
    bool found = false;
    if (!WithPolledSource([&](IDataSource& source) { found = source.PeekClientData(ClientAddress, newest) && newest; }))
        return false;
    const int64_t now = NowUnixMsWholeSecond();
    if (found) {
        // The source keeps its packet too: the cache shares it.
        RefreshCache(newest, period, now);
        data = newest;
        return true;
    }
    // The cached packet is handed out even when it has expired; only the return value tells
    // whether it still counts. Without a usable source, data is left untouched.
    data = FCachedClientData.second;
    return now < FCachedClientData.first && data != nullptr;
}

void TCommunicationTerminalKivInternal::SourceDataStored() {
    // The flag is cleared before the source is looked up, so one extraction is confirmed at most
    // once, and not at all if the source has gone.
    if (!std::exchange(FTaken, false)) return;
    const TDeviceList::TPin source = PinDeviceByGUID(DataSource);
    if (auto* dataSource = dynamic_cast<IDataSource*>(source ? &*source : nullptr))
        dataSource->ClientDataStored(ClientAddress);
}

void TCommunicationTerminalKivInternal::ClearCache() { FCachedClientData = {0, nullptr}; }

std::vector<int32_t> TCommunicationTerminalKivInternal::RestrictedClientAddresses() const {
    std::vector<int32_t> result;
    TDevice* source = FindDeviceByGUID(DataSource);
    if (!source) return result;
    for (TDevice* client : DataSourceClientDevices(source)) {
        const auto* terminal = dynamic_cast<const TCommunicationTerminalKivInternal*>(client->CommunicationTerminal.get());
        result.push_back(terminal ? terminal->ClientAddress : 0);
    }
    return result;
}

void RegisterCommunicationTerminalKivInternalClasses() {
    static std::once_flag once;
    // If a step throws, call_once leaves the flag unset and a later call runs all the steps again.
    std::call_once(once, [] {
        RegisterCommunicationTerminalStrings();
        RegisterCommunicationTerminalClass(TCommunicationTerminalKivInternal::Class());
        TLanguageManager::GetInstance().AddEnglishResourceStrings(
            {{&_RSCommunicationTerminalNameKivInternal, "Radiomodem"}});
    });
}

}  // namespace varno
