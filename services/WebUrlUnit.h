// URL decoding of a request's target: its path and its query's pairs.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace varno {

// %XX and %uXXXX escapes decoded; with plusAsSpace also '+'.
std::string DecodeWebUrl(std::string_view text, bool plusAsSpace);

// Name=value pairs split at '&', each decoded; a pair given twice counts once.
void ParseWebQuery(std::string_view text, std::multimap<std::string, std::string>& params);

// The decoded path and the query of a request target: origin-form, absolute-form (which a server
// must accept) or "*" for OPTIONS; false when it is none of them.
bool ParseWebTarget(std::string_view method, std::string_view target, std::string& path,
                    std::multimap<std::string, std::string>& params);

}  // namespace varno
