// Range and Accept-Encoding values from arbitrary bytes, applied to a fixed answer: the parser
// keeps at most the ranges it serves, every span lies inside the body, and the answer is whole
// (200), a part of it (206) no larger than the body, or 416 with the whole length.
// Input: the Range value, a NUL, the Accept-Encoding value, a NUL, the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <httplib.h>

#include "services/WebWireUnit.h"

using namespace varno;

namespace {

std::string_view Field(std::string_view& input) {
    const size_t end = input.find('\0');
    const std::string_view field = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string range(Field(input));
    const std::string accepted(Field(input));
    const std::string body(input);

    httplib::Request request;
    request.method = "GET";
    request.headers.emplace("Range", range);
    request.headers.emplace("Accept-Encoding", accepted);
    const bool parsed = ParseWebRanges(range, request.ranges);
    if (request.ranges.size() > CWebMaxRanges || parsed == request.ranges.empty()) std::abort();
    for (const httplib::Range& r : request.ranges) {
        const auto [offset, length] = WebRangeSpan(r, body.size());
        if (length > 0 && offset + length > body.size()) std::abort();
    }

    httplib::Response response;
    response.status = 200;
    response.set_content(body, accepted.size() % 2 ? "text/plain" : "image/png");
    const TWebEncoding encoding = WebAnswerEncoding(request, response);
    std::string contentType;
    std::string boundary;
    ApplyWebRanges(request, response, false, contentType, boundary);
    const size_t sent = response.body.size();
    // An empty body gets its length as the answer is written.
    if (!body.empty() && response.get_header_value("Content-Length") != std::to_string(sent)) std::abort();
    switch (response.status) {
        case 200:
            if (response.has_header("Content-Range")) std::abort();
            if (encoding == TWebEncoding::None && response.body != body) std::abort();
            break;
        case 206:
            if (!parsed || body.empty()) std::abort();
            if (encoding == TWebEncoding::None && sent >= body.size()) std::abort();
            break;
        case 416:
            if (!parsed || sent != 0 || !response.get_header_value("Content-Range").starts_with("bytes */")) std::abort();
            break;
        default:
            std::abort();
    }
    return 0;
}
