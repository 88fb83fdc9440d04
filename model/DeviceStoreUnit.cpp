#include "model/DeviceStoreUnit.h"

#include <mutex>

namespace varno {

namespace {
std::mutex& FactoryLock() {
    static std::mutex lock;
    return lock;
}

TDeviceStoreFactory& Factory() {
    static TDeviceStoreFactory factory;
    return factory;
}
}  // namespace

void SetDeviceStoreFactory(TDeviceStoreFactory factory) {
    std::lock_guard lock(FactoryLock());
    Factory() = std::move(factory);
}

std::unique_ptr<IDeviceStore> CreateDeviceStore(TDevice& device) {
    TDeviceStoreFactory factory;
    {
        std::lock_guard lock(FactoryLock());
        factory = Factory();
    }
    return factory ? factory(device) : nullptr;
}

}  // namespace varno
