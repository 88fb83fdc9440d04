// The device object: identity, state and channels as the channels, parameters and thresholds
// lean on them. Configuration file, database, polling and journal join this same class later.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/GUIDUnit.h"
#include "core/LanguageManagerUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"
#include "model/DeviceTypeUnit.h"
#include "model/ModelInterfacesUnit.h"
#include "model/ParameterUnit.h"
#include "model/ThresholdUnit.h"

namespace varno {

class TMeasuredParameter;
class TCalculatedParameter;

class TDevice : public IGUIDAble {
public:
    TDevice();
    ~TDevice() override;
    TDevice(const TDevice&) = delete;
    TDevice& operator=(const TDevice&) = delete;

    TGUID GetGUID() const override { return GUID; }

    TGUID GUID;
    std::string Name;
    std::string TechNumber;
    // Unix ms UTC of the end of the last poll; 0 before the first poll.
    int64_t LastPoll = 0;
    bool Active = true;
    bool Error = false;
    std::string ErrorString;
    std::string WarningString;
    std::vector<std::unique_ptr<TChannel>> Channels;
    std::vector<IVisualDelegate*> VisualDelegates;

    // Unix ms UTC the current values stand for; 0 when there are none.
    int64_t CurrentDataTimestamp() const { return FCurrentDataTimestamp; }

    std::string NameAndTechNumber() const;
    std::vector<TParameter*> Parameters() const;
    std::vector<TMeasuredParameter*> MeasuredParameters() const;
    std::vector<TCalculatedParameter*> CalculatedParameters() const;
    std::vector<TThreshold*> Thresholds() const;

    IGUIDAble* FindObject(const TGUID& guid);
    TThreshold* FindThreshold(const TGUID& guid) const;
    bool IsChild(const IGUIDAble* object) const;

    // Held by a polling thread. The polling threads fill this in.
    virtual bool IsExchangeUp() const { return false; }
    // Runs a statement on the device's database. The database work fills this in.
    virtual void ExecuteSQL(const std::string& /*sql*/) {}
    // Journal entries of threshold events. The journal work fills these in.
    virtual void JournalParameterThresholdViolated(TParameter* /*parameter*/, TThreshold* /*threshold*/) {}
    virtual void JournalParameterThresholdNormalized(TParameter* /*parameter*/, TThreshold* /*threshold*/) {}

    // Removes the per-user view settings files of the device, then of its channels.
    void DeleteUsersConfigFiles() const;

protected:
    int64_t FCurrentDataTimestamp = 0;
};

// Takes Delegate out of the views list of Obj and of everything below it (a device's channels and
// parameters, a channel's parameters). Views call it from Deattach and RemoveForever.
void RemoveVisualDelegate(IGUIDAble* obj, IVisualDelegate* delegate);

}  // namespace varno
