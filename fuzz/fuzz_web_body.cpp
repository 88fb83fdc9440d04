// A request body under arbitrary Content-Encoding and Content-Type values: the decoder either
// hands on at most the limit or refuses with 400, 413 or 415, and the reader agrees.
// Input: the coding, a NUL, the content type, a NUL, the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <httplib.h>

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

    httplib::Request request;
    request.method = "POST";
    // Any bytes at all, as a parser might leave them.
    request.headers.emplace("Content-Encoding", encoding);
    request.headers.emplace("Content-Type", type);
    request.headers.emplace("Content-Length", std::to_string(body.size()));
    httplib::Response response;
    size_t parts = 0;
    const bool read = ReadWholeWebBody(body, request, response, CLimit);
    for (const auto& [name, file] : request.files) parts += file.content.size();
    if (request.body.size() > CLimit || parts > CLimit) std::abort();
    if (read != (LastWebBodyRefusal() == 0)) std::abort();
    if (!read && response.status != 400 && response.status != 413 && response.status != 415) std::abort();
    // A body the decoder refused is refused by the reader too.
    if (status != 0 && read) std::abort();
    return 0;
}
