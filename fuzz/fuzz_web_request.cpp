// The web server's parsers from arbitrary bytes: each either succeeds or raises its conversion
// error; a decoded name never holds a colon, and a download name never breaks out of its quotes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/ExceptionsUnit.h"
#include "services/WebServerUnit.h"

using namespace varno;
using namespace varno::WebRequestParsing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string name, password;
    if (ParseBasicCredentials("Basic " + text, name, password) && name.find(':') != std::string::npos) std::abort();
    ParseBasicCredentials(text, name, password);
    try {
        ParsePeriodBound(text);
    } catch (const EConvertError&) {
    }
    try {
        const int32_t type = ParseInteger(text);
        ChunkLengthMs(type, type);
    } catch (const EConvertError&) {
    }
    (void)CookieValue(text, "VARNOSESSIONID");
    const std::string disposition = ContentDisposition(text, ".csv");
    const size_t open = disposition.find('"');
    if (disposition.find('"', open + 1) != disposition.rfind('"')) std::abort();
    return 0;
}
