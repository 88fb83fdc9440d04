// A request head from arbitrary bytes: it is refused with one of the framing statuses or, once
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

size_t Count(const httplib::Request& request, const char* name) {
    return request.headers.count(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The front hands over a head up to its blank line; the bytes are tried as they are and
    // with one.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const std::string& head : {bytes, bytes + "\r\n\r\n"}) {
        httplib::Request request;
        TWebHeadFraming framing;
        const int status = ParseWebHead(head, request, framing);
        static const std::set<int> CRefusals{400, 411, 501, 505};
        if (status != 0) {
            if (!CRefusals.contains(status)) std::abort();
            continue;
        }
        static const std::set<std::string, std::less<>> CMethods{"GET",   "HEAD",   "POST",   "PUT",
                                                                 "PATCH", "DELETE", "OPTIONS"};
        if (!CMethods.contains(request.method)) std::abort();
        if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") std::abort();
        if (request.path.empty() || request.target.empty()) std::abort();
        if (Count(request, "Transfer-Encoding") != 0) std::abort();
        if (Count(request, "Content-Length") != (framing.HasLength ? 1u : 0u)) std::abort();
        if (framing.HasLength) {
            std::string digits = request.get_header_value("Content-Length");
            digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
            if (digits != std::to_string(framing.ContentLength)) std::abort();
        }
        if (request.version == "HTTP/1.1" ? Count(request, "Host") != 1 : Count(request, "Host") > 1)
            std::abort();
        for (const auto& [name, value] : request.headers)
            for (const char c : name + value)
                if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) std::abort();
        httplib::Request again;
        TWebHeadFraming framedAgain;
        if (ParseWebHead(head, again, framedAgain) != 0 || again.headers != request.headers ||
            again.path != request.path || framedAgain.KeepAlive != framing.KeepAlive)
            std::abort();
    }
    return 0;
}
