/*
 * Runs small Modbus slaves on libmodbus, over TCP and over a serial line, for tests to poll. Both
 * serve a table of holding registers filled from TestRegisterValue, each on a thread of its own
 * that wakes at least every 50 ms to look at the stop flag. The constructors set up everything the
 * thread uses before starting it, and Stop joins the thread before freeing any of it. Only the TCP
 * slave lets a test change registers while it runs, so only its table is guarded by a lock.
 */
#include "tests/modbus/LibModbusServer.h"

#include <modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace varno::test {

// Gives the bytes as they travel on the wire, high byte first: a register of 0x1234 adds 0x12,
// 0x34. A count of 0 gives an empty vector.
std::vector<uint8_t> TestRegisterBytes(unsigned firstRegister, unsigned count) {
    std::vector<uint8_t> bytes;
    for (unsigned i = firstRegister; i < firstRegister + count; ++i) {
        bytes.push_back(static_cast<uint8_t>(TestRegisterValue(i) >> 8));
        bytes.push_back(static_cast<uint8_t>(TestRegisterValue(i)));
    }
    return bytes;
}

namespace {

modbus_mapping_t* NewMapping() {
    // Only holding registers exist; the other three tables have size zero. libmodbus answers reads
    // outside the table with an exception. The caller frees the mapping.
    modbus_mapping_t* map = modbus_mapping_new(0, 0, TestRegisterCount, 0);
    if (!map) throw std::runtime_error("modbus_mapping_new failed");
    for (int i = 0; i < TestRegisterCount; ++i) map->tab_registers[i] = TestRegisterValue(i);
    return map;
}

// Waits up to 50 ms so that the loop sees a stop request soon.
bool Readable(int fd) {
    // select changes the set, and on Linux the timeout too, so both are built anew for each call.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{0, 50000};
    return ::select(fd + 1, &set, nullptr, nullptr, &tv) > 0;
}

}  // namespace

// --- TCP -------------------------------------------------------------------------------------

struct TLibModbusTCPServer::Impl {
    modbus_t* Context = nullptr;
    modbus_mapping_t* Mapping = nullptr;
    int Listener = -1;
    std::mutex MappingLock;  // the test thread changes registers the server thread answers with
};

TLibModbusTCPServer::TLibModbusTCPServer() : FImpl(new Impl) {
    FImpl->Mapping = NewMapping();
    // Port 0 lets the system choose a free port, which getsockname reports below.
    FImpl->Context = modbus_new_tcp("127.0.0.1", 0);
    FImpl->Listener = FImpl->Context ? modbus_tcp_listen(FImpl->Context, 8) : -1;
    if (FImpl->Listener < 0) {
        // A constructor that throws gets no destructor call, so the cleanup is done here.
        Stop();
        throw std::runtime_error("libmodbus TCP server could not listen");
    }
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(FImpl->Listener, reinterpret_cast<sockaddr*>(&address), &size);
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Run(); });
}

TLibModbusTCPServer::~TLibModbusTCPServer() { Stop(); }

void TLibModbusTCPServer::SetRegister(int index, uint16_t value) {
    // After Stop there is no table left, which is reported like a bad index.
    if (!FImpl || index < 0 || index >= TestRegisterCount) throw std::out_of_range("register index");
    std::lock_guard lock(FImpl->MappingLock);
    FImpl->Mapping->tab_registers[index] = value;
}

// Can be called again: the null FImpl ends the second call. Joining comes first because Run still
// uses the listener, context and mapping.
void TLibModbusTCPServer::Stop() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (!FImpl) return;
    if (FImpl->Listener >= 0) ::close(FImpl->Listener);
    if (FImpl->Context) modbus_free(FImpl->Context);
    if (FImpl->Mapping) modbus_mapping_free(FImpl->Mapping);
    delete FImpl;
    FImpl = nullptr;
}

void TLibModbusTCPServer::Run() {
    std::vector<int> clients;
    std::vector<uint8_t> query(MODBUS_TCP_MAX_ADU_LENGTH);
    while (!FStop) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(FImpl->Listener, &set);
        int top = FImpl->Listener;
        for (int c : clients) {
            FD_SET(c, &set);
            top = std::max(top, c);
        }
        timeval tv{0, 50000};
        if (::select(top + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
        if (FD_ISSET(FImpl->Listener, &set)) {
            const int c = ::accept(FImpl->Listener, nullptr, nullptr);
            // An fd_set can't hold descriptors from FD_SETSIZE up, so such a client is dropped. An
            // accepted one is first served in the next pass.
            if (c >= 0 && c < FD_SETSIZE) clients.push_back(c);
            else if (c >= 0) ::close(c);
        }
        for (auto it = clients.begin(); it != clients.end();) {
            if (!FD_ISSET(*it, &set)) {
                ++it;
                continue;
            }
            // All clients share one context, so it is pointed at this client before receiving and
            // replying.
            modbus_set_socket(FImpl->Context, *it);
            const int rc = modbus_receive(FImpl->Context, query.data());
            if (rc > 0) {
                // The lock covers only the reply, so a slow client doesn't hold up SetRegister.
                std::lock_guard lock(FImpl->MappingLock);
                modbus_reply(FImpl->Context, query.data(), rc, FImpl->Mapping);
            }
            // A closed connection also ends up here; erase returns the next client, so none is
            // skipped.
            if (rc == -1) {
                ::close(*it);
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (int c : clients) ::close(c);
}

// --- RTU -------------------------------------------------------------------------------------

struct TLibModbusRTUServer::Impl {
    modbus_t* Context = nullptr;
    modbus_mapping_t* Mapping = nullptr;
};

TLibModbusRTUServer::TLibModbusRTUServer(const std::string& device, int speed) : FImpl(new Impl) {
    FImpl->Mapping = NewMapping();
    FImpl->Context = modbus_new_rtu(device.c_str(), speed, 'N', 8, 1);
    // A failure here doesn't throw: FStarted stays false and no thread runs, so tests check
    // Started() first.
    if (FImpl->Context && modbus_set_slave(FImpl->Context, 1) == 0 && modbus_connect(FImpl->Context) == 0) {
        FStarted = true;
        FThread = std::thread([this] { Run(); });
    }
}

TLibModbusRTUServer::~TLibModbusRTUServer() { Stop(); }

void TLibModbusRTUServer::Stop() {
    FStop = true;
    if (FThread.joinable()) FThread.join();
    if (!FImpl) return;
    if (FImpl->Context) {
        if (FStarted) modbus_close(FImpl->Context);
        modbus_free(FImpl->Context);
    }
    if (FImpl->Mapping) modbus_mapping_free(FImpl->Mapping);
    delete FImpl;
    FImpl = nullptr;
}

void TLibModbusRTUServer::Run() {
    std::vector<uint8_t> query(MODBUS_RTU_MAX_ADU_LENGTH);
    const int fd = modbus_get_socket(FImpl->Context);
    while (!FStop) {
        if (!Readable(fd)) continue;
        const int rc = modbus_receive(FImpl->Context, query.data());
        // Zero means a request for another slave and -1 a bad frame; both go unanswered and the
        // loop goes on.
        if (rc > 0) modbus_reply(FImpl->Context, query.data(), rc, FImpl->Mapping);
    }
}

}  // namespace varno::test
