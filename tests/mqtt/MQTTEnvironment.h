// The worker rhythm the MQTT tests run with unless a test sets its own.
#pragma once

#include "exchange/mqtt/MQTTClientUnit.h"

namespace varno::test {

TMQTTClient::TTimings QuickTimings();

// Restores the quick timings when a test that changed them ends.
class TTimingsScope {
public:
    explicit TTimingsScope(const TMQTTClient::TTimings& timings) { TMQTTClient::SetDefaultTimings(timings); }
    ~TTimingsScope() { TMQTTClient::SetDefaultTimings(QuickTimings()); }
};

}  // namespace varno::test
