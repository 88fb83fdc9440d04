// An element of a mimic panel (text, bar, arrow) as a view of the one parameter it shows.
#pragma once

#include "model/ModelInterfacesUnit.h"

namespace varno {

class TParameter;

class TMonitoringElement : public IVisualDelegate {
public:
    TMonitoringElement() = default;
    virtual ~TMonitoringElement();
    TMonitoringElement(const TMonitoringElement&) = delete;
    TMonitoringElement& operator=(const TMonitoringElement&) = delete;

    TParameter* Parameter() const { return FParameter; }
    // Shows the parameter: joins its list of views (nullptr shows nothing).
    void SetParameter(TParameter* parameter);

    void Attach(IGUIDAble* obj) override;
    void Update(IGUIDAble* obj) override;
    void Deattach(IGUIDAble* obj) override;
    void RemoveForever(IGUIDAble* obj) override;

private:
    void Forget(IGUIDAble* obj);
    TParameter* FParameter = nullptr;
};

}  // namespace varno
