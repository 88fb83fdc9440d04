// Child processes of the notification clients, started by fork/exec with an argument vector
// and never through a shell string: a player that is waited for (and killed when it hangs), and
// a detached command that is not.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ExceptionsUnit.h"

namespace varno {

// A system call that failed; the message is the system's text for the error code.
class EOSError : public Exception {
public:
    explicit EOSError(int errorCode);
    int ErrorCode() const { return FErrorCode; }

private:
    int FErrorCode;
};

enum class TChildProcessEnd { Finished, NotStarted, Killed };

// Runs Arguments[0] (looked up on PATH) with Arguments and waits for it to end, but no longer
// than TimeoutMs: a child still running then is killed (SIGKILL). Works whether SIGCHLD is
// ignored (the child is reaped by the system) or not (it is reaped here); the exit status is
// not read. The child gets no descriptor of ours beyond 0-2. A child is killed as soon as Stop
// (when given) is set.
TChildProcessEnd RunChildProcess(const std::vector<std::string>& arguments, int64_t timeoutMs,
                                 const std::atomic<bool>* stop = nullptr);

// Starts Arguments[0] (a path or a name on PATH) in a session of its own, detached: it is not
// waited for, never becomes our zombie and inherits no descriptor beyond 0-2 (standard input
// reads /dev/null). Raises EOSError when the program cannot be started.
void SpawnDetachedProcess(const std::vector<std::string>& arguments);

}  // namespace varno
