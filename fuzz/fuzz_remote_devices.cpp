// Remote device lists from arbitrary text: the LIST data and the same bytes split into exporter
// documents either raise the library's exception or give rows whose fields are bounded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ExceptionsUnit.h"
#include "shell/RemoteDevicesUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varno;
    RegisterRemoteDevicesStrings();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto check = [](const TRemoteDevices& devices) {
        for (const TRemoteDevice& d : devices)
            if (d.Name.size() > CMaxRemoteDeviceField || d.TechNumber.size() > CMaxRemoteDeviceField) __builtin_trap();
        RemoteDevicesTrees(devices);
    };
    try {
        check(ReadRemoteDevicesList(text));
    } catch (const Exception&) {
    }
    try {
        (void)DevicesListData(text);
    } catch (const Exception&) {
    }
    // Documents split at newlines, as a broker would hand over several.
    std::vector<std::string> documents;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '\n') {
            documents.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    try {
        check(ReadRemoteDevicesPublications(documents));
    } catch (const Exception&) {
    }
    return 0;
}
