// A modem's reply through the completion test, the signal and registration matches and the
// prompt check; the same bytes as a message text through the PDU splitter, whose PDUs must keep
// their length octet in step with their user data.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "notifications/clients/GSMClientUnit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);
    (void)varno::IsReplyComplete(reply);
    (void)(reply.find('>') != std::string::npos);
    int32_t value = 0;
    if (varno::MatchSignalReply(reply, value)) {
        int32_t dbm = 0;
        std::string quality;
        varno::SignalLevelOf(value, dbm, quality);
    }
    (void)varno::MatchRegistrationReply(reply, value);
    for (const std::string& pdu : varno::SplitSMSText("+79001234567", reply)) {
        const size_t udl = std::stoul(pdu.substr(28, 2), nullptr, 16);
        if (pdu.size() != 30 + 2 * udl) std::abort();
    }
    (void)varno::PrepareGSM7Text(reply);
    return 0;
}
