// Shared helpers of the pushed-data tests: a journal that collects its entries, a receiver on a
// free loopback port in a portable temporary folder, and a UDP peer on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "storage/JournalUnit.h"
#include "core/DateTimeUnit.h"
#include "core/LanguageManagerUnit.h"
#include "core/ThreadUnit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"
#include "exchange/relay/VarnoPassiveJSONUDPServerUnit.h"
#include "exchange/udp/SocketUnit.h"
#include "core/KivDaemonUtilityUnit.h"
#include "tests/support/TempFolder.h"

namespace varno::test {

// Runs the main-thread queue until Done holds or TimeoutMs has passed.
inline bool Pump(const std::function<bool()>& done, int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        TThread::CheckSynchronize(5);
    }
    return true;
}

// A UDP port on 127.0.0.1 that was free a moment ago.
inline uint16_t FreeUDPPort() {
    TSocket socket = OpenUDPSocket();
    sockaddr_in local{};
    ResolveIPv4("127.0.0.1", 0, local);
    BindSocket(socket, local);
    socklen_t length = sizeof local;
    ::getsockname(socket.Fd(), reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

// An instrument on 127.0.0.1 that pushes datagrams and reads the acknowledgements.
class TPusher {
public:
    explicit TPusher(uint16_t serverPort, uint16_t ownPort = 0) : FSocket(OpenUDPSocket()) {
        sockaddr_in local{};
        ResolveIPv4("127.0.0.1", ownPort, local);
        BindSocket(FSocket, local);
        ResolveIPv4("127.0.0.1", serverPort, FServer);
    }
    void Send(const std::string& bytes) {
        SendDatagram(FSocket, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &FServer);
    }
    std::optional<std::string> Receive(int timeoutMs = 2000) {
        std::string buffer(65536, '\0');
        const long n = ReceiveDatagram(FSocket, reinterpret_cast<uint8_t*>(buffer.data()), buffer.size(),
                                       std::chrono::milliseconds(timeoutMs));
        if (n < 0) return std::nullopt;
        buffer.resize(size_t(n));
        return buffer;
    }
    uint16_t Port() const {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(FSocket.Fd(), reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }

private:
    TSocket FSocket;
    sockaddr_in FServer{};
};

// A fresh receiver (not listening) bound to a free loopback port, an empty store and a journal.
class TPushedFixture : public testing::Test {
protected:
    void SetUp() override {
        TLanguageManager::GetInstance().SetRussianLanguage();
        RegisterJournalStrings();
        RegisterCommunicationTerminalVarnoPassiveJSONClasses();
        Folder = std::make_unique<TPortableFolder>();
        GJournal = std::make_unique<TJournal>();
        GJournal->SetJournalEventCallback([this](const TJournalEntry& entry) { Entries.push_back(entry); });
        GJournal->InitializeJournal();
        GReceivedVarnoPassiveJSONs->Clear();
        GReceivedVarnoPassiveJSONs->SetLimits({});
        GVarnoPassiveJSONUDPServer = std::make_unique<TVarnoPassiveJSONUDPServer>();
        Port = FreeUDPPort();
        GVarnoPassiveJSONUDPServer->SetBinding("127.0.0.1", Port);
        SetRunningAsDaemon(false);
    }
    void TearDown() override {
        GVarnoPassiveJSONUDPServer = std::make_unique<TVarnoPassiveJSONUDPServer>();
        Pump([] { return GJournal->QueuedCount() == 0; }, 2000);
        TThread::CheckSynchronize(0);
        GJournal.reset();
        TThread::CheckSynchronize(0);
        GReceivedVarnoPassiveJSONs->Clear();
        GReceivedVarnoPassiveJSONs->SetLimits({});
        SetRunningAsDaemon(false);
        SetClock(nullptr);
        Folder.reset();
    }

    // Waits until an entry with exactly this text was handed over.
    bool WaitEntry(const std::string& text, int timeoutMs = 5000) {
        return Pump([&] { return HasEntry(text); }, timeoutMs);
    }
    bool HasEntry(const std::string& text) const {
        for (const auto& e : Entries)
            if (e.Text == text) return true;
        return false;
    }

    std::unique_ptr<TPortableFolder> Folder;
    std::vector<TJournalEntry> Entries;
    uint16_t Port = 0;
};

}  // namespace varno::test
