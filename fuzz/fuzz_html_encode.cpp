// The one HTML escaping from arbitrary bytes: the result is valid UTF-8 and holds no character
// that could open a tag, end an attribute or start an entity of its own; valid text without
// those characters passes unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/StringsUnit.h"

using namespace varno;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string encoded = HTMLEncode(text);
    if (!IsValidUtf8(encoded)) std::abort();
    if (encoded.find_first_of("<>\"") != std::string::npos || encoded.find('\0') != std::string::npos) std::abort();
    // Every "&" begins one of the four entities written.
    for (size_t at = encoded.find('&'); at != std::string::npos; at = encoded.find('&', at + 1)) {
        const std::string rest = encoded.substr(at, 6);
        if (rest.rfind("&amp;", 0) != 0 && rest.rfind("&lt;", 0) != 0 && rest.rfind("&gt;", 0) != 0 &&
            rest.rfind("&quot;", 0) != 0)
            std::abort();
    }
    if (IsValidUtf8(text) && text.find_first_of(std::string("<>\"&\0", 5)) == std::string::npos && encoded != text)
        std::abort();
    return 0;
}
