// The TCP JSON server through which other copies of the system and other clients read this
// copy's devices: request lines of JSON in, answer lines of JSON out, one thread per connection,
// access by device and by device list window, settings in tcpserver.ini.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/ExceptionsUnit.h"
#include "core/GUIDUnit.h"
#include "core/LanguageManagerUnit.h"
#include "model/DevicesUnit.h"

namespace varno {

class TDevice;
class TStatisticRows;
class TUser;

RESOURCESTRING(_RSInvalidJSON, "Некорректный JSON!");
RESOURCESTRING(_RSInvalidKey, "Некорректное или отсутствующее значение поля %s!");
RESOURCESTRING(_RSUnknownRequst, "Неизвестный запрос!");
RESOURCESTRING(_RSDeviceNotFound, "Прибор не найден!");
RESOURCESTRING(_RSDeviceAccessNotAllowed, "Доступ к прибору запрещён!");
RESOURCESTRING(_RSInvalidType, "Неизвестный тип запрашиваемых данных!");
RESOURCESTRING(_RSInvalidPeriod, "Некорректный или отсутствующий временной период!");
RESOURCESTRING(_RSQueringFail, "Ошибка выгрузки из базы данных!");

void RegisterTCPServerStrings();

// The listening socket could not be opened (most often: the port is taken).
// Port and Error (errno) let a caller tell the user in the program's language.
class ECouldNotBindSocket : public Exception {
public:
    using Exception::Exception;
    ECouldNotBindSocket(const std::string& message, int port, int error)
        : Exception(message), Port(port), Error(error) {}
    int Port = 0;
    int Error = 0;
};

// The class name of an exception as the service prints it ("ECouldNotBindSocket").
std::string ExceptionClassName(const std::exception& e);

class TTCPServer {
public:
    static constexpr uint16_t CDefaultPort = 15445;
    // What one peer can make the server hold.
    static constexpr size_t CMaxLineLength = 1 << 20;
    static constexpr int CMaxConnections = 64;
    // Connections of one peer address at most: past it a newcomer of that address makes room by
    // closing the address's own idlest connection, or is refused when all of them are answering.
    // A refused newcomer, of a full house too, still gets a PING answered by the listening thread.
    static constexpr int CMaxConnectionsPerAddress = 16;
    // Deepest nesting of a request, as the datagram receiver allows.
    static constexpr int CMaxJSONDepth = 32;
    static constexpr std::chrono::milliseconds CIdleTimeout{60000};
    // An answer whose reader takes nothing for this long is cut, and its connection closed.
    static constexpr std::chrono::milliseconds CSendTimeout{60000};
    // The longest a new connection waits for an evicted one's thread to end before it is refused.
    static constexpr std::chrono::milliseconds CMakeRoomWait{5000};

    // Port 0 takes a free port (tests); an empty address listens on every local address.
    explicit TTCPServer(uint16_t port = CDefaultPort, std::string bindAddress = {});
    ~TTCPServer();
    TTCPServer(const TTCPServer&) = delete;
    TTCPServer& operator=(const TTCPServer&) = delete;

    // Settings; changed only from the main thread, read by the connection threads.
    bool ShouldBeActive = false;
    bool FullAccess = false;
    std::vector<TGUID> AllowedDevices;
    std::vector<TGUID> AllowedDevicesTrees;
    // Run in the main thread around every request; the desktop shows its busy image with them.
    std::function<void(TTCPServer* sender)> OnTaskStart;
    std::function<void(TTCPServer* sender)> OnTaskEnd;
    // Desktop only: while it answers true the service owns the port and Activate does nothing.
    std::function<bool()> IsDaemonRunning;

    static std::string TCPServerConfigFile();
    // Reads tcpserver.ini (appending to the lists), then Activate.
    void LoadTCPServer();
    void SaveTCPServer() const;

    // (Re)starts listening when ShouldBeActive; raises ECouldNotBindSocket when it cannot.
    void Activate();
    void Deactivate();
    bool Active() const { return FListening.load(); }
    // The port listened on (the one taken when 0 was asked); the configured port otherwise.
    uint16_t Port() const { return FBoundPort ? FBoundPort : FPort; }
    int ConnectionCount() const;
    // Tests shorten the idle time.
    void SetIdleTimeout(std::chrono::milliseconds timeout) { FIdleTimeout = timeout; }
    // Tests shorten the send deadline; set before Activate.
    void SetSendTimeout(std::chrono::milliseconds timeout) { FSendTimeout = timeout; }

    // An answer's lines, made as they are asked for: an archive reads its rows a short batch at a
    // time when the lines before were taken, on whichever thread asks, and holds neither its
    // device nor a read of its store between batches.
    class TJSONAnswer {
    public:
        TJSONAnswer();
        ~TJSONAnswer();
        TJSONAnswer(const TJSONAnswer&) = delete;
        TJSONAnswer& operator=(const TJSONAnswer&) = delete;
        // The next line; false once none is left.
        bool Next(std::string& line);
        // Whether it ended short: a failure after lines went out, which no line can tell.
        bool Failed() const { return FFailed; }

    private:
        friend class TTCPServer;
        std::optional<std::string> FFirst;
        std::unique_ptr<TStatisticRows> FRows;
        std::string FRow;
        bool FFailed = false;
    };
    // Never fails: a failure before any line is the single error line.
    std::unique_ptr<TJSONAnswer> OpenJSONAnswer(const std::string& request, const TUser* reader = nullptr);

    // Answers one request line; never fails: a failure is the single error line. Reader: the web
    // server's user who POSTed it; the user's rights bound the answer besides the server's own
    // access rules (null: the server's rules alone).
    std::vector<std::string> ProceedJSONRequest(const std::string& request, const TUser* reader = nullptr);
    // The same answer lines handed to Emit as they are made; false once Emit refuses one (the
    // peer is gone) or a failure comes after lines went out.
    using TLineEmitter = std::function<bool(const std::string&)>;
    bool ProceedJSONRequest(const std::string& request, const TLineEmitter& emit, const TUser* reader = nullptr);
    // Whether a request is answered from memory alone, never waiting on storage or the main thread.
    static bool AnswersAtOnce(std::string_view request);

    void SynchronizedTaskStart();
    void SynchronizedTaskEnd();

private:
    struct TConnection;

    void ListenLoop();
    void TCPServerExecute(TConnection& connection);
    void ReapFinishedConnections(bool all);
    // Address: the newcomer's, in network order.
    bool MakeRoomForConnection(uint32_t address);
    void StopListening();

    std::string ProceedPing(const nlohmann::json& request);
    std::string ProceedList(const nlohmann::json& request, const TUser* reader);
    std::string ProceedData(const nlohmann::json& request, const TUser* reader);
    // The archive's rows, its header line (the device and row count) in Header.
    std::unique_ptr<TStatisticRows> OpenArchive(const nlohmann::json& request, const TUser* reader,
                                                std::string& header);
    // The device named by "device", held in memory until the pin goes; raises the request's
    // failures (key, not found, access).
    TDeviceList::TPin RequestedDevice(const nlohmann::json& request, const TUser* reader);
    void CheckDeviceAccess(TDevice& device, const TUser* reader);

    uint16_t FPort;
    std::string FBindAddress;
    uint16_t FBoundPort = 0;
    std::chrono::milliseconds FIdleTimeout = CIdleTimeout;
    std::chrono::milliseconds FSendTimeout = CSendTimeout;
    int FListenFd = -1;
    int FWakeFd = -1;
    std::atomic<bool> FListening{false};
    std::atomic<bool> FStopping{false};
    std::thread FListenThread;
    mutable std::mutex FConnectionsLock;
    std::list<std::unique_ptr<TConnection>> FConnections;
    // Told, under FConnectionsLock, whenever a connection thread has finished.
    std::condition_variable FConnectionFinished;
};

extern std::unique_ptr<TTCPServer> GTCPServer;

}  // namespace varno
