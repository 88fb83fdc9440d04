// Whatever arrives at the pushed-JSON receiver: truncated, deeply nested, huge or not Windows-1251
// text must be stored or dropped without a crash, and only a stored record is answered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/ExceptionsUnit.h"
#include "exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h"
#include "exchange/relay/VarnoPassiveJSONUDPServerUnit.h"

using namespace varno;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A UDP datagram holds at most 65507 bytes.
    if (size > 65507) return 0;
    static TReceivedVarnoPassiveJSONs& store = *[] {
        auto* s = new TReceivedVarnoPassiveJSONs;
        TVarnoPassiveJSONStoreLimits limits;
        limits.MaxBytes = size_t(4) << 20;
        s->SetLimits(limits);
        return s;
    }();
    const size_t before = store.TotalRecords();
    try {
        const auto result = ProcessVarnoPassiveJSONDatagram(
            store, std::string_view(reinterpret_cast<const char*>(data), size), "127.0.0.1");
        if (result.Reply && store.TotalRecords() == 0 && before == 0) std::abort();  // answered, not stored
        if (result.Reply && result.Reply->find("\"result\":\"ok\"") == std::string::npos) std::abort();
    } catch (const Exception&) {
        // A JSON value that is not an object: the listener journals it.
    }
    if (store.TotalBytes() > store.Limits().MaxBytes) std::abort();
    return 0;
}
