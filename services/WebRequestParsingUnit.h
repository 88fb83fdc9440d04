// Parsers of what a browser sends, exposed for the tests and the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/DateTimeUnit.h"

namespace varno {

namespace WebRequestParsing {
// "Basic <base64>" in any letter case: false for another scheme or broken Base64. The name runs
// to the first ":", the password is the rest.
bool ParseBasicCredentials(const std::string& header, std::string& name, std::string& password);
// A user name as a person types it: no control characters, and not longer than any name is.
constexpr size_t CMaxUserNameBytes = 256;
bool ValidUserName(const std::string& name);
// An Authorization header of the Basic scheme that does not decode, or names no such name.
bool MalformedBasicCredentials(const std::string& header);
// "yyyy-mm-dd" then "T" or a blank and "hh:mm[:ss]"; raises EConvertError otherwise.
TDateTime ParsePeriodBound(const std::string& text);
// A decimal 32-bit integer; raises EConvertError with the run-time's message otherwise.
int32_t ParseInteger(const std::string& text);
// chunk-value x seconds of chunk-type x 1000; raises for a chunk type outside 0..4.
int64_t ChunkLengthMs(int32_t chunkType, int32_t chunkValue);
// The value of the named cookie among the Cookie header's pairs; empty when absent.
std::string CookieValue(const std::string& header, const std::string& name);
// Content-Disposition for a download named Caption + Extension: quotes, back-slashes, slashes
// and control characters become "_", and the UTF-8 name goes along as filename*.
std::string ContentDisposition(const std::string& caption, const std::string& extension);
// Whether a request comes from a page of the server itself, by its Sec-Fetch-Site header, else
// its Origin, else its Referer, each against its Host; a request that shows none of them is not.
bool SameOriginRequest(const std::string& fetchSite, const std::string& origin, const std::string& referer,
                       const std::string& host);
}  // namespace WebRequestParsing

}  // namespace varno
