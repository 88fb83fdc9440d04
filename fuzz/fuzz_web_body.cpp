// A request body under arbitrary Content-Encoding and Content-Type values: the decoder either
// hands on at most the limit or refuses with 400, 413 or 415, and the request's reader agrees,
// whatever the content type: a multipart body is text like any other.
// Input: the coding, a NUL, the content type, a NUL, the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/WebCodingsUnit.h"
#include "services/WebWireUnit.h"

using namespace varno;

namespace {

constexpr size_t CLimit = 64 * 1024;

std::string_view Field(std::string_view& input) {
    const size_t end = input.find('\0');
    const std::string_view field = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return field;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string encoding(Field(input));
    const std::string type(Field(input));
    const std::string_view body = input;

    size_t decoded = 0;
    const int status = DecodeWebBody(encoding, body, CLimit, [&](const char*, size_t length) {
        decoded += length;
        return true;
    });
    if (decoded > CLimit) std::abort();
    if (status != 0 && status != 400 && status != 413 && status != 415) std::abort();

    TWebRequest request;
    request.Method = "POST";
    // Any bytes at all, as a parser might leave them.
    request.Headers.Add("Content-Encoding", encoding);
    request.Headers.Add("Content-Type", type);
    const int read = DecodeWebRequestBody(body, request, CLimit);
    if (request.Body.size() > CLimit || read != status) std::abort();
    if (read == 0 && request.Body.size() != decoded) std::abort();
    return 0;
}
