// The web server's hand-offs to the main thread. A pool thread that needs the main thread waits
// in a group of the next trip; one queued call of the main thread serves every group then waiting,
// and the requests of one group that are alike get the answer of one run of their step.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "services/WebPagesUnit.h"

namespace varno {

// What one run of a request's step gave every request that shares it.
struct TTripAnswer {
    bool Shared = false;  // the step set its headers and body here, not in a request's answer
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    TBodyBuilder Build;
    bool BuildEach = false;
    std::exception_ptr Error;

    // The builder's body, written once by the first request to want it; its failure reaches each.
    std::string& BuiltOnce();
    // Text of Answer (its Body or its built body) for one request that holds it: moved out when
    // no other request holds the answer any more, else copied. Those that hold it take it in turn,
    // so that the last one's move never meets another's copy.
    static std::string Take(const std::shared_ptr<TTripAnswer>& answer, std::string& text);

private:
    std::mutex FTakeLock;
    std::mutex FBuildLock;
    bool FBuilt = false;
    std::string FBuiltBody;
    std::exception_ptr FBuildError;
};

// A request's step: it fills the answer (what it raises becomes the answer's error).
using TTripStep = std::function<void(TTripAnswer& answer)>;

// One hand-off's place in a trip, on its own thread's stack.
struct TTripWaiter {
    const std::function<void()>* Step = nullptr;  // a step of no request
    const TTripStep* RequestStep = nullptr;
    // Requests of one group with the same user and session are alike.
    const void* User = nullptr;
    std::string Session;
    TTripWaiter* Next = nullptr;
    std::shared_ptr<TTripAnswer> Answer;
    std::exception_ptr Error;  // of the busy callbacks or of a step of no request
};

class TWebTrips {
public:
    // Run on the main thread around every trip (the desktop shows its busy image); read anew at
    // each trip. Without End a group's waiters go on as soon as it is served.
    struct TBusyCallbacks {
        std::function<void()> Start;
        std::function<void()> End;
    };
    explicit TWebTrips(std::function<TBusyCallbacks()> busy) : FBusy(std::move(busy)) {}
    TWebTrips(const TWebTrips&) = delete;
    TWebTrips& operator=(const TWebTrips&) = delete;

    // Waits until a trip has served the waiter. Waiters of a non-empty key that wait for the same
    // trip form one group; an empty key shares nothing. On the main thread it serves at once.
    void Wait(TTripWaiter& waiter, const std::string& key);
    // The hand-offs waiting for the main thread to come round.
    size_t Waiting() const;

private:
    struct TGroup;
    void Run();  // main thread
    static void Serve(TGroup& group);

    std::function<TBusyCallbacks()> FBusy;
    mutable std::mutex FLock;
    std::vector<std::shared_ptr<TGroup>> FGroups;  // for the next trip, in arrival order
    size_t FWaiting = 0;
    bool FQueued = false;
};

}  // namespace varno
