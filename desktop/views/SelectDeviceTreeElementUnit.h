// The modal choice of devices or parameters out of a device list window: one element from a
// plain tree, or several from a tree with check boxes. The caller names the class it accepts and
// may narrow the choice with an accept function; OK is offered only while the choice passes.
#pragma once

#include <functional>
#include <vector>

#include "core/LanguageManagerUnit.h"
// The ready-made accept functions (SameValueTypeParameters, NoDeviceIsPolled).
#include "shell/DevicesTreeCommandsUnit.h"

namespace varno {

class TDevice;
class TParameter;
class TCalculatedParameter;
class TDevicesTreeFrame;

RESOURCESTRING(_RSAccessRestricted, "<доступ запрещён>");
RESOURCESTRING(_RSSelectParameter, "Выберите параметр");
RESOURCESTRING(_RSSelectParameters, "Выберите параметры");
RESOURCESTRING(_RSSelectCalculatedParameters, "Выберите вычисляемые параметры");
RESOURCESTRING(_RSSelectDevice, "Выберите прибор");
RESOURCESTRING(_RSSelectDevices, "Выберите приборы");

// Registers the texts and fills the runner tables that choose devices and parameters; once.
void RegisterSelectDeviceTreeElementForm();

// TreeFrame nullptr: every device list window of the program is offered. True on OK; the
// outputs are only meaningful then. The multiple routines empty their output first.
bool SelectParameter(TParameter*& parameter, TDevicesTreeFrame* treeFrame = nullptr,
                     const std::function<bool(TParameter&)>& acceptElement = {});
bool SelectParameters(std::vector<TParameter*>& parameters, TDevicesTreeFrame* treeFrame = nullptr,
                      const std::function<bool(const std::vector<TParameter*>&)>& acceptElements = {});
bool SelectCalculatedParameters(std::vector<TCalculatedParameter*>& parameters, TDevicesTreeFrame* treeFrame = nullptr,
                                const std::function<bool(const std::vector<TCalculatedParameter*>&)>& acceptElements = {});
bool SelectDevice(TDevice*& device, TDevicesTreeFrame* treeFrame = nullptr,
                  const std::function<bool(TDevice&)>& acceptElement = {});
bool SelectDevices(std::vector<TDevice*>& devices, TDevicesTreeFrame* treeFrame = nullptr,
                   const std::function<bool(const std::vector<TDevice*>&)>& acceptElements = {});

}  // namespace varno
