// The OPC device: stands for the items of an OPC Data Access server. No OPC client exists on this
// platform, so the device and its parameters are configured, saved, copied and shown, while
// starting its polling, a poll and its historian download fail with one fixed text.
#pragma once

#include <vector>

#include "core/LanguageManagerUnit.h"
#include "model/DeviceUnit.h"

namespace varno {

RESOURCESTRING(_RSOPCWindowsOnly, "Технология OPC доступна только в ОС Windows!");
RESOURCESTRING(_RSReadHistorianDataStatistic, "Загрузить архивные данные");
RESOURCESTRING(_RSNameOPCDevice, "Прибор из OPC-сервера");
RESOURCESTRING(_RSDescriptionOPCDevice, "Прибор из OPC-сервера (технология OPC Data Access).");

// English texts of this unit; safe to call more than once.
void RegisterDeviceOPCStrings();

class TDeviceOPC : public TDevice {
public:
    static TDeviceType ClassDeviceType();

    // The historian download item of the control menu; owned by the menu.
    TMenuItem* FReadHistorianDataMenuItem = nullptr;

    void CreateDeviceControlPopupMenu() override;
    bool IsFixed() const override { return false; }
    // Sets the Windows-only text as the device's error; changes no parameter.
    bool ReadDevice() override;
    // Raises the Windows-only text: polling cannot start.
    void OnStartPoll() override;
    void BuildDevice(const TDeviceFeatures& features = {}) override;
    std::vector<TDeviceAlias> DeviceAliases() const override;
    TDeviceType DeviceType() const override { return ClassDeviceType(); }
};

// Registers the device class, its two parameter classes and the English texts; safe to call more
// than once.
void RegisterDeviceOPCClasses();

}  // namespace varno
