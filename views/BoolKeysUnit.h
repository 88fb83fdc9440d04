// Boolean keys of a settings section given as a table of the owner's members, so that the keys
// are written and read in one order from one list.
#pragma once

#include <span>
#include <string>
#include <type_traits>

#include "core/IniFilesUnit.h"

namespace varno {

template <class TOwner>
struct TBoolKey {
    const char* Name;
    bool TOwner::*Value;
};

template <class TOwner>
void WriteBoolKeys(TCustomIniFile& ini, const std::string& section, const TOwner& owner,
                   std::type_identity_t<std::span<const TBoolKey<TOwner>>> keys) {
    for (const auto& key : keys) ini.WriteBool(section, key.Name, owner.*key.Value);
}

// A missing key leaves the owner's value as it is.
template <class TOwner>
void ReadBoolKeys(const TCustomIniFile& ini, const std::string& section, TOwner& owner,
                  std::type_identity_t<std::span<const TBoolKey<TOwner>>> keys) {
    for (const auto& key : keys) owner.*key.Value = ini.ReadBool(section, key.Name, owner.*key.Value);
}

}  // namespace varno
