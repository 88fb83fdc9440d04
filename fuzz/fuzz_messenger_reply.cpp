// Any reply body up to the client's bound is judged with one of the clients' own texts (or
// accepted), never a crash or another exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "notifications/clients/TelegramClientUnit.h"
#include "notifications/clients/ViberClientUnit.h"

using namespace varno;

namespace {

// Searching backwards from position 0 tests the start of the text only. An empty prefix would
// match everything.
bool StartsWithOneOf(const std::string& text, std::initializer_list<std::string> prefixes) {
    for (const auto& prefix : prefixes)
        if (text.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (size_t(1) << 20)) return 0;
    const std::string reply(reinterpret_cast<const char*>(data), size);
    // Keeps the part before the first "%s", since what replaces it depends on the reply:
    // "Rejected: %s" would give "Rejected: ". A text without "%s" is kept whole, because find then
    // returns npos.
    const auto prefix = [](const TResourceString& text) {
        const std::string all = LoadResString(text);
        return all.substr(0, all.find("%s"));
    };
    // A normal return means the reply was accepted. An Exception must start with one of the given
    // texts, and anything thrown of another type escapes and fails the run.
    const auto judge = [&](void (*judgeReply)(const std::string&), std::initializer_list<std::string> texts) {
        try {
            judgeReply(reply);
        } catch (const Exception& e) {
            if (!StartsWithOneOf(e.what(), texts)) std::abort();
        }
    };
    judge(JudgeTelegramReply, {prefix(_RSTelegramNoResponse), prefix(_RSTelegramUnknownResponse),
                               prefix(_RSTelegramMessageRejected)});
    judge(JudgeViberReply,
          {prefix(_RSViberNoResponse), prefix(_RSViberUnknownResponse), prefix(_RSViberMessageRejected)});
    return 0;
}
