// Lookup tables that make text fit a GSM modem's 7-bit alphabet: superscript and subscript
// forms to plain characters, and Russian letters to Latin letter sequences.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace varno {

extern const std::unordered_map<char32_t, char32_t>& GNormalizationVector;
extern const std::unordered_map<char32_t, std::string>& GTransliterateVector;

// Every character found in the table replaced by its value; the others copied unchanged.
std::string NormalizeText(std::string_view text);
std::string TransliterateText(std::string_view text);

}  // namespace varno
