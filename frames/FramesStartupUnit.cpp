/*
 * Registers the model units, then the windows' English texts, and last hands the model two window
 * hooks, all inside one call_once, so a concurrent caller returns only after every step is done.
 */
#include "frames/FramesStartupUnit.h"

#include <mutex>

#include "frames/AttachableFrameUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "frames/JournalFrameWritersUnit.h"
#include "model/DeviceJSONUnit.h"
#include "model/ModelStartupUnit.h"
#include "model/UsersUnit.h"

namespace varno {

void RegisterFramesUnits() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterModelUnits();
        RegisterAttachableFrameStrings();
        RegisterDevicesTreeFrameStrings();
        RegisterJournalFrameWritersStrings();
        SetUserObjectsCounter(&TAttachableFrame::PersistentFrameCount);
        SetDevicesTreeOfDeviceLookup(&FindDevicesTreeOfDevice);
    });
}

}  // namespace varno
