/*
 * Small builders for the catalogue rows and type records that drivers declare. An alias takes its
 * category and the front of its description from the family, and a device type starts with its
 * main terminal and gains a second one on request.
 */
#include "drivers/common/CatalogueRowsUnit.h"

#include "core/StringsUnit.h"
#include "core/GUIDUnit.h"

namespace varno {

// The family name is fetched at each call, so a description built earlier keeps the language it
// was built in.
std::string FamilyDescription(const TModelFamily& family, const std::string& description) {
    return Format("%s, %s", (*family.Name)(), description);
}

TDeviceAlias FamilyAlias(const TModelFamily& family, const std::string& name, const std::string& description,
                         const TDeviceFeatures& features) {
    return TDeviceAlias::Create(family.Category, name, FamilyDescription(family, description), features);
}

// Bit numbers, not masks: {0, 2} sets bits 0 and 2, and an empty list leaves the features at their
// default.
TDeviceFeatures FeatureBits(std::initializer_list<size_t> bits) {
    TDeviceFeatures features;
    for (const size_t bit : bits) features.set(bit);
    return features;
}

TDeviceType USBDeviceType(const char* identifier, std::initializer_list<int32_t> pids,
                          std::initializer_list<int32_t> majorVersions, bool overUDP) {
    TDeviceType type{.Identifier = StringToGUID(identifier),
                     .CommunicationTerminals = {"TCommunicationTerminalVarnoUSB"},
                     .PIDs = pids,
                     .MajorVersions = majorVersions};
    // Appended after the USB terminal, which therefore stays first in the list.
    if (overUDP) type.CommunicationTerminals.push_back("TCommunicationTerminalVarnoUDP");
    return type;
}

TDeviceType SerialDeviceType(const char* identifier, std::initializer_list<int32_t> majorVersions,
                             bool overUSB) {
    TDeviceType type{.Identifier = StringToGUID(identifier),
                     .CommunicationTerminals = {"TCommunicationTerminalVarnoCOM"},
                     .PIDs = {},
                     .MajorVersions = majorVersions};
    if (overUSB) type.CommunicationTerminals.push_back("TCommunicationTerminalVarnoUSB");
    return type;
}

}  // namespace varno
