// MQTT throughput end to end: 100,000 publications of 1 KiB from one client through a mosquitto
// broker on loopback to a second client, counted when the last one has been taken out.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/CoreStartupUnit.h"
#include "core/StringsUnit.h"
#include "exchange/mqtt/MQTTClientUnit.h"
#include "tests/mqtt/MQTTTestSupport.h"

namespace varno {
namespace {

// One client publishes and another subscribes, both made by ConnectedClient against a broker
// started in the benchmark function. The subscription is confirmed before the publisher connects,
// so no publication can run ahead of it. Each iteration hands the whole batch to the publisher and
// then polls the subscriber until the batch is complete or a deadline passes, so the time covers
// sending and receiving together.
constexpr int CMessages = 100000;
constexpr size_t CPayload = 1024;

// The callback keeps the subacks pointer, so the counter must outlive the client. The benchmark
// declares it before the subscriber and thus destroys it afterwards; the publisher passes null and
// counts nothing.
std::shared_ptr<TMQTTClient> ConnectedClient(uint16_t port, std::atomic<int>* subacks) {
    // As the exporter does: a callback is installed and keeps only errors.
    auto client =
        TMQTTClient::Create(false, "127.0.0.1", port, false, "", "", true,
                            [subacks](const std::string& text, TMQTTClient::TDiagnosticLevel level) {
                                if (level == TMQTTClient::TDiagnosticLevel::Error)
                                    std::fprintf(stderr, "MQTT error: %s\n", text.c_str());
                                // rfind with position 0 tests for a prefix, so a text with SUBACK
                                // further in is not counted.
                                if (subacks && text.rfind("SUBACK", 0) == 0) ++*subacks;
                            });
    if (!test::WaitUntil([&] { return client->MQTTConnected(); }, 10000))
        throw std::runtime_error("not connected");
    return client;
}

void PublishThroughMosquitto(benchmark::State& state) {
    const uint8_t qos = uint8_t(state.range(0));
    InitializeCoreUnits();
    RegisterMQTTClientStrings();
    TLanguageManager::GetInstance().SetEnglishLanguage();
    test::TMosquittoBroker broker(true);
    std::atomic<int> subacks{0};
    auto subscriber = ConnectedClient(broker.PlainPort(), &subacks);
    subscriber->Subscribe("bench/#", qos);
    if (!test::WaitUntil([&] { return subacks.load() == 1; }, 10000)) throw std::runtime_error("no SUBACK");
    auto publisher = ConnectedClient(broker.PlainPort(), nullptr);
    const TMQTTBytes payload(CPayload, 0x5A);

    int64_t received = 0;
    for (auto _ : state) {
        for (int i = 0; i < CMessages; ++i) publisher->Publish("bench/data", payload, qos, false);
        int got = 0;
        // The deadline is set anew for each iteration, after the last Publish call, so a missing
        // publication ends in an error instead of an endless wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (got < CMessages && std::chrono::steady_clock::now() < deadline) {
            got += int(subscriber->ExtractPublications("bench/#").size());
            // The sleep is skipped once the batch is complete, so it adds nothing to the time
            // after the last publication.
            if (got < CMessages) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (got != CMessages) state.SkipWithError("publications were lost");
        received += got;
    }
    // Three full iterations give 300,000 items and 307,200,000 bytes of payload; topic and
    // protocol bytes are not counted.
    state.SetItemsProcessed(received);
    state.SetBytesProcessed(received * int64_t(CPayload));
}

// The argument is the QoS, used for both subscription and publications. Real time is used because
// the broker and other threads work while this thread sleeps.
BENCHMARK(PublishThroughMosquitto)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace varno
