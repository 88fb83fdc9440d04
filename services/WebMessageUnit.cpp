/*
 * Keeps header fields in a flat list, searched in order through one ASCII comparison that ignores
 * case. The answer's setters go through Set, so calling one again replaces its header rather than
 * adding a second.
 */
#include "services/WebMessageUnit.h"

#include <algorithm>

namespace varno {

namespace {
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}
}  // namespace

bool SameWebToken(std::string_view a, std::string_view b) {
    // Sizes go first, since std::equal reads as many characters of b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

bool TWebHeaders::Has(std::string_view name) const {
    return std::any_of(FFields.begin(), FFields.end(), [&](const TField& f) { return SameWebToken(f.first, name); });
}

std::string TWebHeaders::Get(std::string_view name) const {
    for (const auto& [n, value] : FFields)
        if (SameWebToken(n, name)) return value;
    return {};
}

std::string TWebHeaders::Joined(std::string_view name) const {
    std::string joined;
    for (const auto& [n, value] : FFields)
        if (SameWebToken(n, name)) {
            // Values a and b give "a,b"; an empty first value adds no leading comma.
            if (!joined.empty()) joined += ',';
            joined += value;
        }
    return joined;
}

void TWebHeaders::Set(std::string_view name, std::string value) {
    // The new field goes last, even where it replaces an earlier one.
    Erase(name);
    FFields.emplace_back(std::string(name), std::move(value));
}

void TWebHeaders::Add(std::string name, std::string value) {
    FFields.emplace_back(std::move(name), std::move(value));
}

void TWebHeaders::Erase(std::string_view name) {
    std::erase_if(FFields, [&](const TField& f) { return SameWebToken(f.first, name); });
}

std::string TWebRequest::Param(const std::string& name) const {
    // Absent and empty parameters both give an empty string; HasParam tells them apart.
    const auto it = Params.find(name);
    return it == Params.end() ? std::string() : it->second;
}

void TWebAnswer::SetContent(std::string body, std::string contentType) {
    Body = std::move(body);
    SetHeader("Content-Type", std::move(contentType));
}

void TWebAnswer::SetRedirect(std::string location, int status) {
    Status = status;
    SetHeader("Location", std::move(location));
}

void TWebAnswer::SetStream(std::string contentType, TWebProducer producer) {
    SetHeader("Content-Type", std::move(contentType));
    // Status and Body stay as they were.
    Producer = std::move(producer);
}

}  // namespace varno
