// How a driver unit registers its model: once, the texts every driver uses (the common errors,
// the device's and the aliases'), then the texts the model shares with others, its own English
// texts and its device class.
#pragma once

#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>

#include "core/LanguageManagerUnit.h"
#include "drivers/common/DriverClassUnit.h"
#include "model/DeviceUnit.h"

namespace varno {

using TEnglishStrings = std::initializer_list<std::pair<const TResourceString*, const char*>>;
using TStringsRegistration = void (*)();

// Shared in order, then Strings (when there are any).
void RegisterTexts(std::initializer_list<TStringsRegistration> shared, TEnglishStrings strings);
// The same once per Once, however often it is asked.
void RegisterTextsOnce(std::once_flag& once, std::initializer_list<TStringsRegistration> shared,
                       TEnglishStrings strings);

// The common texts, then Shared in order, then Strings (when there are any).
void RegisterDriverStrings(std::initializer_list<TStringsRegistration> shared, TEnglishStrings strings);

// Once per class, however often it is asked; the type comes from the class's identity record.
template <typename T>
void RegisterDriverClass(const TDriverIdentity& identity, const char* className, TEnglishStrings strings = {},
                         std::initializer_list<TStringsRegistration> shared = {}) {
    static std::once_flag once;
    std::call_once(once, [&] {
        RegisterDriverStrings(shared, strings);
        RegisterDeviceClass(
            {className, identity.Type(), []() -> std::unique_ptr<TDevice> { return TDevice::Create<T>(); }});
    });
}

}  // namespace varno
