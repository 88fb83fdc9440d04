// The wizard that creates one device: model, communication interface and common settings on
// pages shown one at a time (model first or interface first), and its copy mode. It returns
// the configured device; adding it to the program is the caller's work.
#pragma once

#include <memory>

namespace varno {

class TDevice;
class ICommunicationTerminalSettingsFrameHelper;

void RegisterAddDeviceForm();
// A new device, or nullptr on Cancel.
std::unique_ptr<TDevice> ShowAddDeviceForm(ICommunicationTerminalSettingsFrameHelper& helper);
// A copy of Source with a new interface and common settings, or nullptr on Cancel.
std::unique_ptr<TDevice> ShowCopyDeviceForm(const TDevice& source, ICommunicationTerminalSettingsFrameHelper& helper);

}  // namespace varno
