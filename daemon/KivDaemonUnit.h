// The service program: creates the service objects in their order, runs the main-thread queue
// until SIGINT or SIGTERM, and frees everything in about the reverse order.
#pragma once

#include <atomic>

#include "core/LanguageManagerUnit.h"

namespace varno {

RESOURCESTRING(_RSShuttingDown, "Завершение работы...");
RESOURCESTRING(_RSCannotWritePIDFile, "Не удалось записать PID-файл: \"%s\"!");

// Set by the signal handler, read by the main loop. The process's signal may land on any of its
// threads, so the flag is an atomic (lock-free, hence safe in a handler), not a plain volatile.
extern std::atomic<int> GStopRequested;
static_assert(std::atomic<int>::is_always_lock_free);

class TVarnoScopiaDaemon {
public:
    void Start();
    void Stop();
    void CreateJournal();
    void AdoptOrphanedDevices();
};

void RegisterKivDaemonStrings();
void WritePIDFile();
// The whole program: returns the exit code.
int KivDaemonMain(int argc, char** argv);

}  // namespace varno
