// Sequential Modbus TCP reads of 10 holding registers from a libmodbus server on loopback, by
// our client and by libmodbus's own client against the same server in the same run; and the
// cost of checking answers.
#include <benchmark/benchmark.h>
#include <modbus.h>

#include <vector>

#include "exchange/modbus/CommunicationModbusRTUUnit.h"
#include "exchange/modbus/CommunicationModbusTCPUnit.h"
#include "tests/modbus/LibModbusServer.h"

using namespace varno;

namespace {

// Gives both TCP benchmarks the same loopback server, started on first use and kept until exit, so
// that the two clients differ only in their own code. Each connects once before its loop and then
// sends one request at a time. The RTU benchmark needs no server: it checks one prepared answer in
// memory again and again.
test::TLibModbusTCPServer& Server() {
    static test::TLibModbusTCPServer server;
    return server;
}

}  // namespace

static void BM_ModbusTCPRead10Registers(benchmark::State& state) {
    auto client = ModbusTCPConnect("127.0.0.1", Server().Port(), ModbusTCPTimeout, ModbusTCPTimeout);
    if (!client) {
        state.SkipWithError("connect failed");
        return;
    }
    std::vector<uint8_t> data;
    for (auto _ : state) {
        // Ten registers of two bytes each must give 20 bytes; a shorter answer ends the run as a
        // failure.
        if (!ModbusTCPRead(*client, 1, 3, 0, 10, data) || data.size() != 20) {
            state.SkipWithError("read failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
// Most of a read is spent waiting for the server, which CPU time would not show.
BENCHMARK(BM_ModbusTCPRead10Registers)->UseRealTime();

static void BM_LibModbusClientRead10Registers(benchmark::State& state) {
    modbus_t* context = modbus_new_tcp("127.0.0.1", Server().Port());
    if (!context || modbus_connect(context) != 0) {
        // The context may be null here if it was never created, and a failed connection still
        // leaves one to free.
        if (context) modbus_free(context);
        state.SkipWithError("connect failed");
        return;
    }
    modbus_set_response_timeout(context, 3, 0);
    uint16_t registers[10];
    for (auto _ : state) {
        // libmodbus returns the number of registers read, or -1 on failure.
        if (modbus_read_registers(context, 0, 10, registers) != 10) {
            state.SkipWithError("read failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    modbus_close(context);
    modbus_free(context);
}
BENCHMARK(BM_LibModbusClientRead10Registers)->UseRealTime();

static void BM_CheckModbusRTUAnswer125Registers(benchmark::State& state) {
    // Address 1, function 3 and the byte count: 125 registers * 2 = 250.
    std::vector<uint8_t> frame{1, 3, 250};
    for (int i = 0; i < 250; ++i) frame.push_back(static_cast<uint8_t>(i * 7));
    // Taken before the CRC bytes are added, since it covers only what precedes them. Modbus RTU
    // sends the low byte first: 0x1234 goes out as 0x34, 0x12. The whole frame is 3 + 250 + 2 =
    // 255 bytes.
    const uint16_t crc = ModbusCRC16(frame);
    frame.push_back(static_cast<uint8_t>(crc));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    std::vector<uint8_t> data;
    for (auto _ : state) benchmark::DoNotOptimize(CheckModbusRTUAnswer(frame, 1, 3, 125, data));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_CheckModbusRTUAnswer125Registers);
