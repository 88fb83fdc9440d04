#include "model/DeviceUnit.h"

#include <algorithm>

#include "core/StringsUnit.h"
#include "model/CalculatedParameterUnit.h"
#include "model/MeasuredParameterUnit.h"

namespace varno {

TDevice::TDevice() : GUID(TGUID::Create()) {}

TDevice::~TDevice() {
    Channels.clear();
    for (size_t i = VisualDelegates.size(); i > 0; --i)
        if (i <= VisualDelegates.size()) VisualDelegates[i - 1]->Deattach(this);
}

std::string TDevice::NameAndTechNumber() const {
    return Format("%s [%s]", Name, TechNumber);
}

std::vector<TParameter*> TDevice::Parameters() const {
    std::vector<TParameter*> result;
    for (const auto& channel : Channels)
        for (const auto& parameter : channel->Parameters) result.push_back(parameter.get());
    return result;
}

std::vector<TMeasuredParameter*> TDevice::MeasuredParameters() const {
    std::vector<TMeasuredParameter*> result;
    for (auto* parameter : Parameters())
        if (auto* measured = dynamic_cast<TMeasuredParameter*>(parameter)) result.push_back(measured);
    return result;
}

std::vector<TCalculatedParameter*> TDevice::CalculatedParameters() const {
    std::vector<TCalculatedParameter*> result;
    for (auto* parameter : Parameters())
        if (auto* calculated = dynamic_cast<TCalculatedParameter*>(parameter)) result.push_back(calculated);
    return result;
}

std::vector<TThreshold*> TDevice::Thresholds() const {
    std::vector<TThreshold*> result;
    for (auto* parameter : Parameters())
        for (const auto& threshold : parameter->Thresholds) result.push_back(threshold.get());
    return result;
}

IGUIDAble* TDevice::FindObject(const TGUID& guid) {
    if (guid == GUID) return this;
    for (const auto& channel : Channels)
        if (channel->GUID() == guid) return channel.get();
    for (auto* parameter : Parameters())
        if (parameter->GUID() == guid) return parameter;
    return nullptr;
}

TThreshold* TDevice::FindThreshold(const TGUID& guid) const {
    for (auto* threshold : Thresholds())
        if (threshold->GUID() == guid) return threshold;
    return nullptr;
}

bool TDevice::IsChild(const IGUIDAble* object) const {
    for (const auto& channel : Channels)
        if (channel.get() == object) return true;
    for (auto* parameter : Parameters())
        if (parameter == object) return true;
    return false;
}

void TDevice::DeleteUsersConfigFiles() const {
    DeleteObjectUsersConfigFiles(GUID);
    for (const auto& channel : Channels) channel->DeleteUsersConfigFiles();
}

namespace {
void Remove(std::vector<IVisualDelegate*>& list, IVisualDelegate* delegate) {
    list.erase(std::remove(list.begin(), list.end(), delegate), list.end());
}

void RemoveFromChannel(TChannel& channel, IVisualDelegate* delegate) {
    Remove(channel.VisualDelegates, delegate);
    for (auto& parameter : channel.Parameters) Remove(parameter->VisualDelegates, delegate);
}
}  // namespace

void RemoveVisualDelegate(IGUIDAble* obj, IVisualDelegate* delegate) {
    if (auto* device = dynamic_cast<TDevice*>(obj)) {
        Remove(device->VisualDelegates, delegate);
        for (auto& channel : device->Channels) RemoveFromChannel(*channel, delegate);
    } else if (auto* channel = dynamic_cast<TChannel*>(obj)) {
        RemoveFromChannel(*channel, delegate);
    } else if (auto* parameter = dynamic_cast<TParameter*>(obj)) {
        Remove(parameter->VisualDelegates, delegate);
    }
}

}  // namespace varno
