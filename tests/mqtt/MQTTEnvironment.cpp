// Every MQTT test runs in English with a quick worker rhythm; tests of the rhythm itself set
// their own timings.
#include <gtest/gtest.h>

#include "exchange/mqtt/MQTTClientUnit.h"
#include "tests/mqtt/MQTTEnvironment.h"

namespace varno::test {

TMQTTClient::TTimings QuickTimings() {
    TMQTTClient::TTimings t;
    t.PassIntervalMs = 20;
    t.RetryDelayMs = 150;
    t.ConnectTimeoutMs = 3000;
    t.ConnackTimeoutMs = 3000;
    return t;
}

namespace {

class TMQTTEnvironment : public testing::Environment {
public:
    void SetUp() override {
        RegisterMQTTClientStrings();
        TLanguageManager::GetInstance().SetEnglishLanguage();
        TMQTTClient::SetDefaultTimings(QuickTimings());
    }
    // No abandoned client's thread may outlive the globals it uses.
    void TearDown() override { TMQTTClient::StopAbandonedClients(2000); }
};

[[maybe_unused]] testing::Environment* const GEnvironment =
    testing::AddGlobalTestEnvironment(new TMQTTEnvironment);

}  // namespace
}  // namespace varno::test
