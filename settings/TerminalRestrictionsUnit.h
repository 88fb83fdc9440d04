// The values other devices already use, as the terminal settings frames keep them: per key
// (port, host:port, data source) a list of addresses or identifiers, or a plain list of
// technological numbers or hosts; and the marks of a technological-number edit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace varno {

inline constexpr size_t CTechNumberLength = 8;

// Key -> values in use. A key met twice keeps the values of both.
template <typename TKey>
class TRestrictedValues {
public:
    void Clear() { FValues.clear(); }
    void Assign(const std::vector<std::pair<TKey, std::vector<int32_t>>>& pairs) {
        FValues.clear();
        for (const auto& [key, values] : pairs) {
            auto& list = FValues[key];
            list.insert(list.end(), values.begin(), values.end());
        }
    }
    // One occurrence only: another device of the same key may use the value too.
    void RemoveOnce(const TKey& key, int32_t value) {
        const auto found = FValues.find(key);
        if (found == FValues.end()) return;
        auto& list = found->second;
        const auto at = std::find(list.begin(), list.end(), value);
        if (at != list.end()) list.erase(at);
    }
    bool Contains(const TKey& key, int32_t value) const {
        const auto found = FValues.find(key);
        return found != FValues.end() &&
               std::find(found->second.begin(), found->second.end(), value) != found->second.end();
    }

private:
    std::map<TKey, std::vector<int32_t>> FValues;
};

// A list of texts in use (technological numbers, host:port).
class TRestrictedTexts {
public:
    void Clear() { FTexts.clear(); }
    void Assign(std::vector<std::string> texts) { FTexts = std::move(texts); }
    void RemoveOnce(const std::string& text) {
        const auto at = std::find(FTexts.begin(), FTexts.end(), text);
        if (at != FTexts.end()) FTexts.erase(at);
    }
    bool Contains(const std::string& text) const { return std::find(FTexts.begin(), FTexts.end(), text) != FTexts.end(); }

private:
    std::vector<std::string> FTexts;
};

// An address text as the spin boxes show it; false for anything but an integer.
bool ParseAddressText(const std::string& text, int32_t& value);

struct TValueMark {
    uint32_t Color;
    bool HintVisible;
};
// Black with exactly eight characters, red otherwise; in use wins with its hint.
TValueMark TechNumberMark(const std::string& text, const TRestrictedTexts& used);
// A used value only gets the warning colour and its hint.
TValueMark InUseMark(bool inUse);
bool IsTechNumberComplete(const std::string& text);

}  // namespace varno
