/*
 * Puts a finished device into the program and draws random free technological numbers.
 * AddDeviceToDevicesTree passes ownership to GDevices first, then works through a plain pointer
 * for the file, the journal and the window. RandomFreeTechNumber takes its draws from the
 * replaceable source held in RandomSource, or from the built-in generator while that source is
 * empty.
 */
#include "shell/DeviceAdditionUnit.h"

#include <mutex>
#include <random>

#include "core/ExceptionsUnit.h"
#include "frames/DevicesTreeFrameUnit.h"
#include "model/DevicesUnit.h"
#include "model/JournalDeviceWritersUnit.h"
#include "model/UsersUnit.h"
#include "storage/JournalUnit.h"

namespace varno {

namespace {

TRandomSource& RandomSource() {
    static TRandomSource source;
    return source;
}

int64_t DefaultRandom(int64_t low, int64_t high) {
    static std::mt19937_64 engine{std::random_device{}()};
    return std::uniform_int_distribution<int64_t>(low, high)(engine);
}

}  // namespace

void RegisterDeviceAdditionStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings(
            {{&_RSNoFreeTechNumber, "No free technological number could be found!"}});
    });
}

TDevice* AddDeviceToDevicesTree(std::unique_ptr<TDevice> created, TDevicesTreeFrame* window) {
    // The pointer is taken before the move empties the unique_ptr; GDevices owns the device from
    // Append on, so the returned pointer must not be deleted.
    TDevice* device = created.get();
    GDevices->Append(std::move(created));
    TDevice::SaveDevice(*device);
    if (GJournal) JournalDeviceAdded(*GJournal, device, CurrentUser());
    if (window) {
        window->Attach(device);
        if (TTreeNode* node = window->FindNode(device)) node->ExpandAll();
        window->Update(device);
        window->SaveDevicesTree();
    }
    return device;
}

void SetRandomSource(TRandomSource source) { RandomSource() = std::move(source); }

std::string RandomFreeTechNumber() {
    const TRandomSource& source = RandomSource();
    // Ninety million numbers: a free one turns up at once unless nearly all are taken.
    for (int draw = 0; draw < 100000; ++draw) {
        const int64_t number = source ? source(10000000, 99999999) : DefaultRandom(10000000, 99999999);
        const std::string text = std::to_string(number);
        // The length check matters for a replaced source, which may return values outside the
        // requested range.
        if (text.size() == 8 && !FindDeviceByTechNumber(text)) return text;
    }
    throw Exception(_RSNoFreeTechNumber());
}

}  // namespace varno
