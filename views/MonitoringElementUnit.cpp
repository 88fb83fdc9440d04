#include "views/MonitoringElementUnit.h"

#include "model/DeviceUnit.h"

namespace varno {

TMonitoringElement::~TMonitoringElement() {
    SetParameter(nullptr);
}

void TMonitoringElement::SetParameter(TParameter* parameter) {
    if (FParameter == parameter) return;
    if (FParameter) RemoveVisualDelegate(FParameter, this);
    FParameter = parameter;
    if (FParameter) FParameter->VisualDelegates.push_back(this);
}

void TMonitoringElement::Attach(IGUIDAble*) {}

void TMonitoringElement::Update(IGUIDAble*) {}

void TMonitoringElement::Forget(IGUIDAble* obj) {
    RemoveVisualDelegate(obj, this);
    if (FParameter && static_cast<IGUIDAble*>(FParameter) == obj) FParameter = nullptr;
}

void TMonitoringElement::Deattach(IGUIDAble* obj) {
    Forget(obj);
}

void TMonitoringElement::RemoveForever(IGUIDAble* obj) {
    Forget(obj);
}

}  // namespace varno
