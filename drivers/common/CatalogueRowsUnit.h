// What a driver's catalogue rows and type record restate: the instrument families (the category
// the add-device dialog groups by, with the family name put in front of every model's
// description) and the terminals, product numbers and versions of the USB and serial instruments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "model/DeviceAliasUnit.h"
#include "model/DeviceTypeUnit.h"

namespace varno {

struct TModelFamily {
    int32_t Category;
    const TResourceString* Name;
};

inline constexpr TModelFamily CFamilyLUF5{1, &_RSDeviceNameLUF5};
inline constexpr TModelFamily CFamilyDAFO3{2, &_RSDeviceNameDAFO3};
inline constexpr TModelFamily CFamilyDUF8{4, &_RSDeviceNameDUF8};
inline constexpr TModelFamily CFamilyNUV42{5, &_RSDeviceNameNUV42};
inline constexpr TModelFamily CFamilyVOF1{6, &_RSDeviceNameVOF1};
inline constexpr TModelFamily CFamilyKE35{7, &_RSDeviceNameKE35};
inline constexpr TModelFamily CFamilyRUV9{8, &_RSDeviceNameRUV9};
inline constexpr TModelFamily CFamilyNAF7{9, &_RSDeviceNameNAF7};
inline constexpr TModelFamily CFamilyGEF7{10, &_RSDeviceNameGEF7};
inline constexpr TModelFamily CFamilyZOF6{12, &_RSDeviceNameZOF6};
inline constexpr TModelFamily CFamilyVarnikGas{13, &_RSDeviceNameVarnikGas};
inline constexpr TModelFamily CFamilyVarnikDust{13, &_RSDeviceNameVarnikDust};
inline constexpr TModelFamily CFamilyVarnikLux{13, &_RSDeviceNameVarnikLux};
inline constexpr TModelFamily CFamilyVarnikT{13, &_RSDeviceNameVarnikT};
inline constexpr TModelFamily CFamilyVarnikTH{13, &_RSDeviceNameVarnikTH};
inline constexpr TModelFamily CFamilyVarnikTHP{13, &_RSDeviceNameVarnikTHP};
inline constexpr TModelFamily CFamilyVarnikP{13, &_RSDeviceNameVarnikP};

// "<family name>, <description>", in the current language.
std::string FamilyDescription(const TModelFamily& family, const std::string& description);

// A catalogue row of the family whose description starts with the family name.
TDeviceAlias FamilyAlias(const TModelFamily& family, const std::string& name, const std::string& description,
                         const TDeviceFeatures& features = {});

// The features of a catalogue row: these bits set.
TDeviceFeatures FeatureBits(std::initializer_list<size_t> bits);

// An instrument on the USB terminal (and, with OverUDP, on the UDP one too).
TDeviceType USBDeviceType(const char* identifier, std::initializer_list<int32_t> pids,
                          std::initializer_list<int32_t> majorVersions, bool overUDP = false);

// An instrument on the serial terminal (and, with OverUSB, on the USB one too): no product numbers.
TDeviceType SerialDeviceType(const char* identifier, std::initializer_list<int32_t> majorVersions,
                             bool overUSB = false);

}  // namespace varno
