// Threads as the programs use them: a TThread base with terminate/wait and an end-of-thread
// handler, the main-thread queue (Synchronize, Queue, CheckSynchronize) and an event.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace varno {

class TEvent {
public:
    explicit TEvent(bool manualReset = true, bool initialState = false)
        : FManualReset(manualReset), FSignalled(initialState) {}
    void SetEvent();
    void ResetEvent();
    // True when the event was set within TimeoutMs (negative: wait for ever).
    bool WaitFor(int64_t timeoutMs = -1);

private:
    std::mutex FLock;
    std::condition_variable FCondition;
    bool FManualReset;
    bool FSignalled;
};

class TThread {
public:
    explicit TThread(std::string name = {});
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    void Terminate();
    // Lets the thread free itself when it ends, then asks it to end; nobody may touch it after
    // the call. A thread that never started or has already ended is freed at once.
    void Abandon();
    bool Terminated() const { return FTerminated.load(); }
    // Waits until Execute has returned and the end-of-thread handler has run. From the main
    // thread it keeps running queued calls meanwhile, so a thread inside Synchronize can finish.
    void WaitFor();
    bool Started() const { return FStarted; }
    bool Finished() const { return FFinished.load(); }

    const std::string& Name() const { return FName; }
    void SetName(const std::string& name) { FName = name; }
    // The exception that ended Execute, if any.
    std::exception_ptr FatalException() const { return FFatalException; }
    std::string FatalExceptionMessage() const;

    // Runs in the main thread after Execute has returned (also when it raised).
    std::function<void(TThread&)> OnTerminate;

    // Runs Method in the main thread and waits for it; its exception is raised in the caller.
    // Called in the main thread, it runs Method at once.
    static void Synchronize(const std::function<void()>& method);
    // Hands Method to the main thread without waiting.
    static void Queue(std::function<void()> method);
    // Main thread: runs every queued call; when none is queued, waits up to TimeoutMs for one.
    // True when something ran.
    static bool CheckSynchronize(int timeoutMs = 0);
    // Called (from the queueing thread) each time a call is queued for the main thread, so an
    // event loop can wake and run CheckSynchronize. Empty: the owner of the loop polls.
    static void SetMainThreadWakeUp(std::function<void()> wakeUp);
    static void SetMainThread();
    static bool IsMainThread();
    // Starts Method on a thread of its own that deletes itself when done.
    static void CreateAnonymousThread(std::function<void()> method, std::function<void(TThread&)> onTerminate = {},
                                      std::string name = {});

protected:
    virtual void Execute() = 0;
    // Called by Terminate, in the thread that calls it; wake waits here.
    virtual void TerminatedSet() {}
    // Sleeps up to Ms unless the thread is terminated meanwhile; true when it was.
    bool WaitUnlessTerminated(int64_t ms);

private:
    void Run();

    std::string FName;
    std::thread FThread;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    bool FStarted = false;
    bool FJoined = false;
    std::exception_ptr FFatalException;
    std::mutex FWaitLock;
    std::condition_variable FWaitCondition;
    bool FFreeOnTerminate = false;
};

// A thread that answers network clients yields to polling and to the main thread, whose
// hand-offs every poll waits for: once per thread, below the thread's own priority.
void YieldToPolling();

}  // namespace varno
