// A value that threads read and replace whole under its own lock: settings that tests change
// while exchanges run.
#pragma once

#include <mutex>
#include <utility>

namespace varno {

template <typename T>
class TLockedValue {
public:
    T Get() const {
        std::lock_guard lock(FLock);
        return FValue;
    }
    void Set(T value) {
        std::lock_guard lock(FLock);
        FValue = std::move(value);
    }

private:
    mutable std::mutex FLock;
    T FValue{};
};

}  // namespace varno
