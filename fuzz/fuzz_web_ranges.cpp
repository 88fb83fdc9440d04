// Range and Accept-Encoding values from arbitrary bytes, applied to a fixed answer: the parser
// keeps at most the ranges it serves, every span lies inside the body, and the answer is whole
// (200), a part of it (206) no larger than the body, or 416 with the whole length.
// Input: the Range value, a NUL, the Accept-Encoding value, a NUL, the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "services/WebCodingsUnit.h"
#include "services/WebRangesUnit.h"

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

    TWebRequest request;
    request.Method = "GET";
    request.Headers.Add("Range", range);
    request.Headers.Add("Accept-Encoding", accepted);
    std::vector<TWebRange> ranges;
    const bool parsed = ParseWebRanges(range, ranges);
    if (ranges.size() > CWebMaxRanges || parsed == ranges.empty()) std::abort();
    for (const TWebRange& r : ranges) {
        const auto [offset, length] = WebRangeSpan(r, body.size());
        if (length > 0 && offset + length > body.size()) std::abort();
    }

    TWebAnswer response;
    response.SetContent(body, accepted.size() % 2 ? "text/plain" : "image/png");
    const TWebEncoding encoding = WebAnswerEncoding(request, response);
    PrepareWebAnswer(request, response);
    const size_t sent = response.Body.size();
    switch (response.Status) {
        case 200:
            if (response.HasHeader("Content-Range")) std::abort();
            if (encoding == TWebEncoding::None && response.Body != body) std::abort();
            break;
        case 206:
            if (!parsed || body.empty()) std::abort();
            if (encoding == TWebEncoding::None && sent >= body.size()) std::abort();
            break;
        case 416:
            if (!parsed || sent != 0 || !response.Header("Content-Range").starts_with("bytes */")) std::abort();
            break;
        default:
            std::abort();
    }
    return 0;
}
