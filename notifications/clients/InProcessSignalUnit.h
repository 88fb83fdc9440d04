// The "notification in process" signal of a client around one send: the client's callback hears
// true as the send starts and false as it ends, also when the send ends with an exception.
#pragma once

#include <functional>
#include <utility>

namespace varno {

class TInProcessSignal {
public:
    // Callback is the client's, copied where the client reads its settings; empty for none.
    explicit TInProcessSignal(std::function<void(bool)> callback) : FCallback(std::move(callback)) {
        if (FCallback) FCallback(true);
    }
    ~TInProcessSignal() {
        if (FCallback) FCallback(false);
    }
    TInProcessSignal(const TInProcessSignal&) = delete;
    TInProcessSignal& operator=(const TInProcessSignal&) = delete;

private:
    const std::function<void(bool)> FCallback;
};

}  // namespace varno
