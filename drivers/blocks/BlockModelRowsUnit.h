// The model rows of the block drivers: a model name with its English text, the instrument
// family it belongs to (category and family name), and the description built from the
// family name, the class's generic text and its lines on case, indicator and outputs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "core/LanguageManagerUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DeviceTypeUnit.h"

namespace varno {

// Lines the desk blocks and the DIN 1/8 blocks share.
RESOURCESTRING(_RSBlockCasePlastic, "Блок индикации выполнен в чёрном пластиковом корпусе.");
RESOURCESTRING(_RSBlockLED, "Блок индикации имеет светодиодные сегментные индикаторы.");

struct TBlockModelName {
    TResourceString Name;  // Russian; its address is its identity
    const char* English;
};

enum class TBlockFamily : uint8_t { LUF5, DAFO3, RUV9, NAF7, GEF7, ZOF6, VOF1 };

// A model of a class that describes all its models alike.
struct TBlockModelRow {
    TBlockModelName Name;
    TBlockFamily Family;
};

// The blocks' type record: the serial and USB terminals (and, with OverUDP, the UDP one).
TDeviceType BlockDeviceType(const char* identifier, std::initializer_list<int32_t> pids,
                            std::initializer_list<int32_t> majorVersions, bool overUDP = false);

// Description = Format("%s, %s", [family name, Generic]), then each line after a line feed.
TDeviceAlias BlockModelAlias(const TBlockModelName& name, TBlockFamily family, const TResourceString& generic,
                             std::initializer_list<const TResourceString*> lines);

// The English texts of the shared lines and of the family names; safe to call more than once.
void RegisterBlockModelStrings();

// The rows of Models, in order, each with the same generic text and lines.
std::vector<TDeviceAlias> BlockModelAliases(std::span<const TBlockModelRow> models,
                                            const TResourceString& generic,
                                            std::initializer_list<const TResourceString*> lines);

// Registers the English text of a model name.
void RegisterBlockModelName(const TBlockModelName& name);
// The same for every model of a class.
void RegisterBlockModelNames(std::span<const TBlockModelRow> models);

}  // namespace varno
