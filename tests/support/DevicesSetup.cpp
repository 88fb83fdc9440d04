// Linked into the test, benchmark and fuzz programs that make devices: every device they create
// keeps its rows in its SQLite file and polls through the pool, as in the programs, whose start-up
// installs the same (InitializeProgramUnits). The installers touch function-local state only, so
// they are safe before main.
#include "acquisition/DeviceCommunicationThreadUnit.h"
#include "acquisition/DeviceDatabaseUnit.h"

namespace {

const bool GDevicesSetUp = [] {
    varno::RegisterDeviceStore();
    varno::RegisterDevicePolling();
    return true;
}();

}  // namespace
