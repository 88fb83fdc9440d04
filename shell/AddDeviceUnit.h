// The model list of the add-device wizard without its window: every (class, model) pair the
// program offers on this platform, the models of a category in the wizard's order, and the
// terminal classes offered when the interface is chosen first.
#pragma once

#include <string>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DeviceTypeUnit.h"

namespace varno {

struct TDeviceClassInfo;

RESOURCESTRING(_RSNewDeviceCaption, "Добавление нового прибора");
RESOURCESTRING(_RSCopyDeviceCaption, "Копирование прибора");
RESOURCESTRING(_RSDeviceCopy, "копия");
RESOURCESTRING(_RSSomethingWasFilteredInfo, "Выведены только те приборы, которы имеют интерфейсы связи: %s");

void RegisterAddDeviceStrings();

struct TDeviceInfo {
    const TDeviceClassInfo* DeviceClass = nullptr;
    TDeviceAlias DeviceAlias;
    TDeviceType DeviceType;
};

// One entry per model of each registered class whose type allows Platform, in registration
// and model order.
std::vector<TDeviceInfo> BuildDeviceList(TPlatform platform = TPlatform::Linux);
// The models of the category: discontinued ones only when asked, and with a terminal filter only
// those whose type shares a terminal class with it; sorted by name in UTF-16 code unit order.
std::vector<const TDeviceInfo*> DeviceTypesOf(const std::vector<TDeviceInfo>& list, int category,
                                              bool showDiscontinued, const std::vector<std::string>& terminalsFilter);
// Ordinal comparison of the UTF-16 code units of two UTF-8 texts.
int CompareOrdinalUTF16(const std::string& a, const std::string& b);
// The terminal classes offered when the interface is chosen first, in their order.
const std::vector<std::string>& InterfaceFirstCommunicationTerminals();
// "<name> (<copy>)".
std::string DeviceCopyName(const std::string& name);
// The technological number the wizard proposes: First, or the next number after it (kept at its
// width) that no device of GDevices uses; a first number that is not all digits as it is.
std::string FreeTechNumber(const std::string& first);
// What a new device and every technological-number field of a new terminal start with: the
// first free number from "10000000" on.
std::string ProposedTechNumber();

}  // namespace varno
