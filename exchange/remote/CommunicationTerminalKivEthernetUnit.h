// The terminal of a device mirrored from another copy of the system through that copy's TCP
// JSON server: one request line per connection, answer lines back, nothing interpreted but the
// header of an archive answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "exchange/CommunicationTerminalUnit.h"

namespace varno {

RESOURCESTRING(_RSCommunicationTerminalNameKivEthernet, "Varno Scopia (TCP/IP)");

class TCommunicationTerminalKivEthernet
    : public TCommunicationTerminalClassOf<TCommunicationTerminalKivEthernet, TCommunicationTerminal>,
      public ICommunicationTerminalKivEthernet {
public:
    static const TCommunicationTerminalIdentity Identity;
    static constexpr uint16_t CDefaultPort = 15445;
    static constexpr std::chrono::milliseconds CConnectTimeout{3000};
    static constexpr std::chrono::milliseconds CReadTimeout{15000};
    // What one answer line may hold (a full document, an archive row); a longer one fails the
    // request instead of growing without end.
    static constexpr size_t CMaxLineLength = size_t(64) << 20;
    // What a whole archive answer may hold in memory.
    static constexpr size_t CMaxArchiveBytes = size_t(512) << 20;

    using TCommunicationTerminal::Load;
    using TCommunicationTerminal::Save;

    void Save(TCustomIniFile& ini, const std::string& section) override;
    void Load(TCustomIniFile& ini, const std::string& section) override;

    bool Ping(std::string& answer) override;
    bool List(std::string& answer) override;
    bool Data(std::string& answer, const std::string& dataType) override;
    bool Archive(int64_t start, int64_t end, std::vector<std::string>& lines,
                 const TProgressProcedure& progress) override;

    // The request texts as they are sent (without CR LF).
    std::string DataRequest(const std::string& dataType) const;
    std::string ArchiveRequest(int64_t start, int64_t end) const;

    std::string Host;
    uint16_t Port = CDefaultPort;
    std::string TechNumber;

    // Tests shorten the waits and the bounds; the programs keep the defaults.
    std::chrono::milliseconds ConnectTimeout = CConnectTimeout;
    std::chrono::milliseconds ReadTimeout = CReadTimeout;
    size_t MaxLineLength = CMaxLineLength;
    size_t MaxArchiveBytes = CMaxArchiveBytes;

private:
    // One request, one answer line.
    bool Exchange(const std::string& request, std::string& answer);
};

// Registers the class; safe to call more than once.
void RegisterCommunicationTerminalKivEthernetClasses();

}  // namespace varno
