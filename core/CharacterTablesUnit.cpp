/*
 * Replaces characters by table lookup, one code point at a time. Two maps are built once at static
 * initialization and exposed read-only through references, and the two text functions decode
 * UTF-8, look each character up and append either the replacement or the character itself.
 * Normalization maps one character to one, while transliteration maps one to a string of zero to
 * three letters. Static initializers in other units cannot rely on the maps being built yet.
 */
#include "core/CharacterTablesUnit.h"

#include "core/StringsUnit.h"

namespace varno {

namespace {

std::unordered_map<char32_t, char32_t> BuildNormalization() {
    std::unordered_map<char32_t, char32_t> m;
    // Superscript 1, 2 and 3 lie outside the 0x2070 block, hence a list; the subscript digits are
    // contiguous and are computed from 0x2080.
    const char32_t superDigits[10] = {0x2070, 0x00B9, 0x00B2, 0x00B3, 0x2074, 0x2075, 0x2076, 0x2077, 0x2078, 0x2079};
    for (int i = 0; i < 10; ++i) {
        m[superDigits[i]] = U'0' + i;
        m[0x2080 + i] = U'0' + i;
    }
    // Letters absent here, such as capital C or small q, have no entry, so NormalizeText leaves
    // their raised or lowered forms as they are.
    const std::pair<char32_t, char32_t> letters[] = {
        // superscript capitals
        {0x1D2C, U'A'}, {0x1D2E, U'B'}, {0x1D30, U'D'}, {0x1D31, U'E'}, {0x1D33, U'G'}, {0x1D34, U'H'},
        {0x1D35, U'I'}, {0x1D36, U'J'}, {0x1D37, U'K'}, {0x1D38, U'L'}, {0x1D39, U'M'}, {0x1D3A, U'N'},
        {0x1D3C, U'O'}, {0x1D3E, U'P'}, {0x1D3F, U'R'}, {0x1D40, U'T'}, {0x1D41, U'U'}, {0x2C7D, U'V'},
        {0x1D42, U'W'},
        // superscript small letters
        {0x1D43, U'a'}, {0x1D47, U'b'}, {0x1D9C, U'c'}, {0x1D48, U'd'}, {0x1D49, U'e'}, {0x1DA0, U'f'},
        {0x1D4D, U'g'}, {0x02B0, U'h'}, {0x2071, U'i'}, {0x02B2, U'j'}, {0x1D4F, U'k'}, {0x02E1, U'l'},
        {0x1D50, U'm'}, {0x207F, U'n'}, {0x1D52, U'o'}, {0x1D56, U'p'}, {0x02B3, U'r'}, {0x02E2, U's'},
        {0x1D57, U't'}, {0x1D58, U'u'}, {0x1D5B, U'v'}, {0x02B7, U'w'}, {0x02E3, U'x'}, {0x02B8, U'y'},
        {0x1DBB, U'z'},
        // subscript small letters
        {0x2090, U'a'}, {0x2091, U'e'}, {0x2095, U'h'}, {0x1D62, U'i'}, {0x2C7C, U'j'}, {0x2096, U'k'},
        {0x2097, U'l'}, {0x2098, U'm'}, {0x2099, U'n'}, {0x2092, U'o'}, {0x209A, U'p'}, {0x1D63, U'r'},
        {0x209B, U's'}, {0x209C, U't'}, {0x1D64, U'u'}, {0x1D65, U'v'}, {0x2093, U'x'},
    };
    for (const auto& [k, v] : letters) m[k] = v;
    return m;
}

std::unordered_map<char32_t, std::string> BuildTransliteration() {
    // Capital letters А..Я (without Ё) in alphabetical order, then Ё.
    static const char* const capitals[32] = {"A", "B",  "V",  "G",   "D", "E", "Zh", "Z",  "I",  "I", "K",
                                             "L", "M",  "N",  "O",   "P", "R", "S",  "T",  "U",  "F", "H",
                                             "Ts", "Ch", "Sh", "Sch", "",  "Y", "",   "E",  "Yu", "Ya"};
    std::unordered_map<char32_t, std::string> m;
    // Index i is the offset from А for capitals and from а for small letters: Щ is 0x0429, i = 25,
    // giving "Sch", and щ at 0x0449 gives "sch". The empty entries at 26 and 28 are the hard and
    // soft signs, which vanish from the text.
    for (int i = 0; i < 32; ++i) {
        m[0x0410 + i] = capitals[i];
        m[0x0430 + i] = LowerCase(capitals[i]);
    }
    // Ё and ё sit outside the two contiguous runs, so the loop cannot reach them.
    m[0x0401] = "E";  // Ё
    m[0x0451] = "e";  // ё
    return m;
}

const std::unordered_map<char32_t, char32_t> kNormalization = BuildNormalization();
const std::unordered_map<char32_t, std::string> kTransliteration = BuildTransliteration();

}  // namespace

const std::unordered_map<char32_t, char32_t>& GNormalizationVector = kNormalization;
const std::unordered_map<char32_t, std::string>& GTransliterateVector = kTransliteration;

std::string NormalizeText(std::string_view text) {
    std::string out;
    for (char32_t c : Utf8Decode(text)) {
        const auto it = kNormalization.find(c);
        // "m²" becomes "m2".
        AppendUtf8(out, it == kNormalization.end() ? c : it->second);
    }
    return out;
}

std::string TransliterateText(std::string_view text) {
    std::string out;
    for (char32_t c : Utf8Decode(text)) {
        const auto it = kTransliteration.find(c);
        if (it == kTransliteration.end()) AppendUtf8(out, c);
        else out += it->second;
    }
    return out;
}

}  // namespace varno
