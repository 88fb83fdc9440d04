#include "services/MQTTExporterUnit.h"

namespace varno {

std::unique_ptr<TMQTTExporter> GMQTTExporter;

void TMQTTExporter::Acquire() {
    std::lock_guard lock(FLock);
    ++FUseCount;
    if (!FHoldsClient) {
        ObtainClient();
        FHoldsClient = true;
    }
}

void TMQTTExporter::Leave() {
    std::lock_guard lock(FLock);
    if (FUseCount > 0) --FUseCount;
    if (FUseCount == 0 && FHoldsClient) {
        FHoldsClient = false;
        ReleaseClient();
    }
}

void TMQTTExporter::Publish(const std::string& /*topic*/, const std::string& /*payload*/, int32_t /*qos*/,
                            bool /*retain*/) {
    std::lock_guard lock(FLock);
    // No broker client is wired in yet: nothing is sent.
}

int32_t TMQTTExporter::UseCount() const {
    std::lock_guard lock(FLock);
    return FUseCount;
}

bool TMQTTExporter::HoldsClient() const {
    std::lock_guard lock(FLock);
    return FHoldsClient;
}

}  // namespace varno
