// The pushed records of the DAFO-3 M 4-1 on arbitrary text: wrong types, huge numbers, missing
// keys and deep nesting give parameter errors or missing values, never a crash; every SQL
// literal of the row is a plain number or one of the driver's own quoted texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/CommonErrorStringsUnit.h"
#include "drivers/DriverClassesUnit.h"
#include "drivers/wireless/DeviceDAFO3M41Unit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"
#include "model/ModelStartupUnit.h"

namespace {

bool PlainNumber(const std::string& text) {
    if (text.empty()) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    bool digits = false, dot = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9')
            digits = true;
        else if (text[i] == '.' && !dot)
            dot = true;
        else
            return false;
    }
    return digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace varno;
    if (size > 1 << 16) return 0;
    RegisterModelUnits();
    RegisterDriverClasses();
    auto device = TDevice::Create<TDeviceDAFO3M41>();
    const uint8_t options = size > 0 ? data[0] : 0;
    BuildDAFO3M4Channel(*device, options & 1, options & 2, options & 4);
    TVarnoPassiveJSONDeviceData record;
    record.Timestamp = 1700000000;
    record.JSON.assign(reinterpret_cast<const char*>(data), size);
    const int64_t time = ApplyPushedJSON(*device, record);
    if (time != PushedJSONTime(record)) std::abort();
    const std::string missing = "'" + _RSMeasureNotFound() + "'";
    const std::string failure = "'" + _RSSensorFailure() + "'";
    for (const auto& [column, literal] : PushedJSONRow(*device, record))
        if (literal != missing && literal != failure && literal != "NULL" && !PlainNumber(literal)) std::abort();
    return 0;
}
