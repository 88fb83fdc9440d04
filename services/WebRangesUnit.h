// Byte ranges of an answer (RFC 9110 14): the Range header read, and a fixed answer cut to it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/WebCodingsUnit.h"
#include "services/WebMessageUnit.h"

namespace varno {

// At most this many ranges of one request are served; a Range header with more is ignored.
constexpr size_t CWebMaxRanges = 8;

// A Range header's "bytes=" ranges; false, with none, when it is malformed, too long or names
// more than CWebMaxRanges ranges: such a header is ignored (RFC 9110 14.2).
bool ParseWebRanges(std::string_view value, std::vector<TWebRange>& ranges);

// The offset and length a range names in content of the given length, its end clamped to the
// content's; length 0 when the range is unsatisfiable.
std::pair<size_t, size_t> WebRangeSpan(const TWebRange& range, size_t contentLength);
std::string WebContentRange(size_t offset, size_t length, size_t contentLength);

// Before an answer is written: a fixed body's compression, the ranges asked for of it, and its
// length; or the coding of a streamed one, named in its headers and returned for its blocks (None
// for a fixed body). Ranges apply only to a GET or HEAD answered 200 with a fixed body: 206 when
// one is served, 416 when none is satisfiable.
TWebEncoding PrepareWebAnswer(const TWebRequest& request, TWebAnswer& answer);

}  // namespace varno
