// A request head from arbitrary bytes, scanned for its end within the limits as the connection
// does, then parsed: it is refused with one of the framing statuses or, once
// accepted, names an implemented method and version, a path from the target, no
// Transfer-Encoding, at most one Content-Length of digits and, in HTTP/1.1, one Host; and it
// reads the same a second time.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "services/WebWireUnit.h"

using namespace varno;

namespace {

size_t Count(const TWebRequest& request, const char* name) {
    size_t count = 0;
    for (const auto& [field, value] : request.Headers) count += SameWebToken(field, name);
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The connection hands over a head up to its blank line; the bytes are tried as they are
    // and with one.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const TWebLimits limits{.MaxHeadBytes = 4096, .MaxHeaderLines = 20};
    for (const std::string& tried : {bytes, bytes + "\r\n\r\n"}) {
        const long end = ScanWebHead(tried, limits);
        if (end == 0) continue;
        if (end < 0) {
            if (end != -414 && end != -431) std::abort();
            continue;
        }
        // The blank line is CRLF; the line before it may end in a bare LF, which a recipient may
        // take for a line's end.
        if (size_t(end) > limits.MaxHeadBytes || !tried.substr(0, size_t(end)).ends_with("\n\r\n")) std::abort();
        const std::string head = tried.substr(0, size_t(end));
        TWebRequest request;
        TWebHeadFraming framing;
        const int status = ParseWebHead(head, request, framing);
        static const std::set<int> CRefusals{400, 411, 501, 505};
        if (status != 0) {
            if (!CRefusals.contains(status)) std::abort();
            continue;
        }
        static const std::set<std::string, std::less<>> CMethods{"GET",   "HEAD",   "POST",   "PUT",
                                                                 "PATCH", "DELETE", "OPTIONS"};
        if (!CMethods.contains(request.Method)) std::abort();
        if (request.Version != 11 && request.Version != 10) std::abort();
        if (request.Path.empty() || request.Target.empty()) std::abort();
        if (Count(request, "Transfer-Encoding") != 0) std::abort();
        if (Count(request, "Content-Length") != (framing.HasLength ? 1u : 0u)) std::abort();
        if (framing.HasLength) {
            std::string digits = request.Header("Content-Length");
            digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
            if (digits != std::to_string(framing.ContentLength)) std::abort();
        }
        if (request.Version == 11 ? Count(request, "Host") != 1 : Count(request, "Host") > 1)
            std::abort();
        for (const auto& [name, value] : request.Headers)
            for (const char c : name + value)
                if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) std::abort();
        TWebRequest again;
        TWebHeadFraming framedAgain;
        if (ParseWebHead(head, again, framedAgain) != 0 ||
            !std::equal(again.Headers.begin(), again.Headers.end(), request.Headers.begin(), request.Headers.end()) ||
            again.Path != request.Path || framedAgain.KeepAlive != framing.KeepAlive)
            std::abort();
    }
    return 0;
}
