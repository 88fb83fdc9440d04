// Arbitrary text as another copy's LIST answer and as retained broker payloads: the answer check
// either returns the "data" value or raises its own error; the rows are only well-typed ones.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ExceptionsUnit.h"
#include "settings/ServiceSettingsUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varno;
    if (size > 1 << 20) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        CheckDevicesListAnswer(text);
    } catch (const Exception&) {
    }
    std::vector<std::string> payloads;
    for (size_t start = 0; start <= text.size();) {
        const size_t end = text.find('\n', start);
        payloads.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    for (const TRetainedDevice& device : ParseRetainedDevices(payloads)) {
        RetainedDeviceTimeText(device.Timestamp);
        (void)IsDeviceTopic("VARNO/" + device.TechNumber + "/full");
    }
    return 0;
}
