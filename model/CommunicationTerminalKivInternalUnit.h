// The terminal of a wireless client that reports through a data-source device (a radio modem):
// each call polls the source under its lock and hands over the packets of the client's address,
// repeating the newest one for one poll period.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/GUIDUnit.h"
#include "core/LanguageManagerUnit.h"
#include "exchange/CommunicationTerminalUnit.h"

namespace varno {

class TDevice;
class IDataSource;

RESOURCESTRING(_RSCommunicationTerminalNameKivInternal, "Радиомодем");

class TCommunicationTerminalKivInternal
    : public TCommunicationTerminalClassOf<TCommunicationTerminalKivInternal, TCommunicationTerminal>,
      public ICommunicationTerminalKivInternal {
public:
    static const TCommunicationTerminalIdentity Identity;
    using TCommunicationTerminal::Load;
    using TCommunicationTerminal::Save;

    void Save(TCustomIniFile& ini, const std::string& section) override;
    void Load(TCustomIniFile& ini, const std::string& section) override;

    std::vector<std::shared_ptr<const TClientData>> PollSourceExtractData(int64_t period) override;
    bool PollSourcePeekData(int64_t period, std::shared_ptr<const TClientData>& data) override;
    // The client's poll has stored the packets the last extraction took: the source forgets them.
    void SourceDataStored();
    // Forgets the repeated packet (the device's communication settings changed).
    void ClearCache();
    // The client addresses already in use on the same source, one per client device in the
    // source's client order (0 for a client on another kind of terminal).
    std::vector<int32_t> RestrictedClientAddresses() const;

    TGUID DataSource;
    int32_t ClientAddress = 0;
    bool KeepOnlyLastData = false;

    int64_t CacheExpiry() const { return FCachedClientData.first; }

private:
    // Polls the source device once under its lock, then runs Use on it; false, with nothing run,
    // when there is none or it is no data source. The source stays in memory until Use returns,
    // even when it is deleted meanwhile.
    bool WithPolledSource(const std::function<void(IDataSource&)>& use);
    void RefreshCache(const std::shared_ptr<const TClientData>& data, int64_t period, int64_t now);

    std::pair<int64_t, std::shared_ptr<const TClientData>> FCachedClientData{0, nullptr};
    // The last extraction took packets the source has not yet been told were stored.
    bool FTaken = false;
};

// Registers the class and its English name; safe to call more than once.
void RegisterCommunicationTerminalKivInternalClasses();

}  // namespace varno
