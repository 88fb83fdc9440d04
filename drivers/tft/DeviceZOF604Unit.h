// The thermoanemometer ZOF-6-04 (serial, no display): air velocity and temperature with the
// sensor flags; no archive, period or clock.
#pragma once

#include "drivers/common/DriverClassUnit.h"
#include "model/VarnoDeviceUnit.h"

namespace varno {

RESOURCESTRING(_RSNameZOF604, "ЗОФ-6-04");
RESOURCESTRING(_RSZOF604Description, "представляющий собой портативный прибор в чёрном металлическом корпусе без индикатора.");
RESOURCESTRING(_RSZOF604Connector, "С разъёмом РС-4 или РС-7.");

class TDeviceZOF604 : public TDriverDevice {
public:
    bool ReadDevice() override;
    TDeviceZOF604();
};

// Registers the class and the English texts of the unit; safe to call more than once.
void RegisterDeviceZOF604Classes();

}  // namespace varno
