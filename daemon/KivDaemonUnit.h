// The service program: creates the service objects in their order, runs the main-thread queue
// until SIGINT or SIGTERM, and frees everything in about the reverse order.
#pragma once

#include <csignal>

#include "core/LanguageManagerUnit.h"

namespace varno {

RESOURCESTRING(_RSShuttingDown, "Завершение работы...");
RESOURCESTRING(_RSCannotWritePIDFile, "Не удалось записать PID-файл: \"%s\"!");

// Set by the signal handler, read by the main loop.
extern volatile std::sig_atomic_t GStopRequested;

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
