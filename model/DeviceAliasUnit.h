// The model entries a device class offers in the add-device dialog, and the instrument family
// names the drivers put in front of their model descriptions.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>

#include "core/LanguageManagerUnit.h"

namespace varno {

using TDeviceFeatures = std::bitset<256>;

// One choice offered for a device class: a category, the two texts to show and a set of feature
// bits. The bits have the same type that a device's BuildDevice takes, so an entry can carry what
// the device is to be built with.
struct TDeviceAlias {
    int32_t Category = 0;
    std::string Name;
    std::string Description;
    TDeviceFeatures Features;

    static TDeviceAlias Create(int32_t category, std::string name, std::string description,
                               TDeviceFeatures features = {}) {
        // The list fills the fields in their order of declaration. Name and Description are both
        // strings, so swapping those two fields would still compile and silently exchange the
        // texts. Leaving out features gives a set with all 256 bits clear.
        return {category, std::move(name), std::move(description), features};
    }
};

// These built-in texts are Russian; the English ones are attached to the same identifiers by
// RegisterDeviceAliasStrings, so renaming or adding a name here concerns its table too.
RESOURCESTRING(_RSDeviceNameDAFO3, "Термогигрометр ДАФО-3");
RESOURCESTRING(_RSDeviceNameLUF5, "Гигрометр ЛУФ-5");
RESOURCESTRING(_RSDeviceNameZEB2, "Анализатор качества воздуха ЗЕБ-2");
RESOURCESTRING(_RSDeviceNameRUV9, "Газоанализатор РУВ-9");
RESOURCESTRING(_RSDeviceNameNAF7, "Газоанализатор НАФ-7");
RESOURCESTRING(_RSDeviceNameGEF7, "Газоанализатор ГЕФ-7");
RESOURCESTRING(_RSDeviceNameZOF6, "Термоанемометр ЗОФ-6");
RESOURCESTRING(_RSDeviceNameKE35, "Люксметр КЕ-35");
RESOURCESTRING(_RSDeviceNameDUF8, "Измеритель плотности теплового потока ДУФ-8");
RESOURCESTRING(_RSDeviceNameNUV42, "Измеритель температуры НУВ-42");
RESOURCESTRING(_RSDeviceNameVOF1, "Измеритель-регулятор температуры ВОФ-1");
RESOURCESTRING(_RSDeviceNameBUV4, "Радиомодем БУВ-4");
RESOURCESTRING(_RSDeviceNameVarnikGas, "Измеритель концентрации газов ВАРНИК");
RESOURCESTRING(_RSDeviceNameVarnikDust, "Измеритель концентрации пыли ВАРНИК");
RESOURCESTRING(_RSDeviceNameVarnikLux, "Измеритель освещённости ВАРНИК");
RESOURCESTRING(_RSDeviceNameVarnikT, "Измеритель температуры ВАРНИК");
RESOURCESTRING(_RSDeviceNameVarnikTH, "Измеритель температуры и влажности ВАРНИК");
RESOURCESTRING(_RSDeviceNameVarnikTHP, "Измеритель температуры, влажности и давления ВАРНИК");
RESOURCESTRING(_RSDeviceNameVarnikP, "Измеритель атмосферного давления ВАРНИК");

void RegisterDeviceAliasStrings();

}  // namespace varno
