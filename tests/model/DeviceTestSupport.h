// Device classes for the device, device-list and device-database tests: two registered kinds,
// one that is neither polled nor stored, and helpers that stand in for a poll.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/JournalUnit.h"
#include "core/DateTimeUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModelStartupUnit.h"
#include "notifications/NotificationUnit.h"
#include "notifications/SoundNotificationUnit.h"

namespace varno::test {

// A device whose poll is played by the test: it takes the values and the time it is given.
class TPlayedDevice : public TDevice {
public:
    static TDeviceType ClassDeviceType() {
        TDeviceType type;
        type.Identifier = StringToGUID("{0A5C3E2F-8D71-4B6A-9C0E-1F2A3B4C5D6E}");
        type.CommunicationTerminals = {"TCommunicationTerminalVarnoCOM"};
        return type;
    }
    bool ReadDevice() override { return true; }
    std::vector<TDeviceAlias> DeviceAliases() const override { return {}; }
    TDeviceType DeviceType() const override { return ClassDeviceType(); }
    void StartPolling() override { ++Started; }

    // What a poll sets before the store decision: the data time and the store time.
    void Poll(int64_t unixMs) {
        FCurrentDataTimestamp = unixMs;
        FDatabaseTimestamp = unixMs;
    }

    TChannel* AddChannel(const std::string& name) {
        Channels.push_back(std::make_unique<TChannel>(this));
        Channels.back()->Name = name;
        return Channels.back().get();
    }
    TMeasuredDoubleParameter* AddDouble(TChannel* channel, const std::string& name, int32_t decimal) {
        auto parameter = std::make_unique<TMeasuredDoubleParameter>(channel);
        parameter->Name = name;
        parameter->Decimal = decimal;
        auto* raw = parameter.get();
        channel->Parameters.push_back(std::move(parameter));
        return raw;
    }
    TMeasuredIntegerParameter* AddInteger(TChannel* channel, const std::string& name) {
        auto parameter = std::make_unique<TMeasuredIntegerParameter>(channel);
        parameter->Name = name;
        auto* raw = parameter.get();
        channel->Parameters.push_back(std::move(parameter));
        return raw;
    }

    int Started = 0;
};

class TOtherPlayedDevice : public TPlayedDevice {
public:
    static TDeviceType ClassDeviceType() {
        TDeviceType type;
        type.Identifier = StringToGUID("{7D2B9A41-3C5E-4F80-A1B2-C3D4E5F60718}");
        return type;
    }
    TDeviceType DeviceType() const override { return ClassDeviceType(); }
};

// A calculator-like class: never polled on its own, never stored.
class TQuietDevice : public TPlayedDevice {
public:
    static TDeviceType ClassDeviceType() {
        TDeviceType type;
        type.Identifier = StringToGUID("{C0FFEE00-1234-4321-ABCD-0123456789AB}");
        return type;
    }
    TDeviceType DeviceType() const override { return ClassDeviceType(); }
    bool Pollable() const override { return false; }
    bool Statisticable() const override { return false; }
};

inline const char* const CPlayedDeviceId = "{0A5C3E2F-8D71-4B6A-9C0E-1F2A3B4C5D6E}";
inline const char* const COtherPlayedDeviceId = "{7D2B9A41-3C5E-4F80-A1B2-C3D4E5F60718}";
inline const char* const CUnknownDeviceId = "{DEADBEEF-0000-4000-8000-000000000001}";

// The test classes and one notification kind, registered once for the whole test program.
inline void RegisterDeviceTestClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterModelUnits();
        RegisterDeviceStrings();
        RegisterDevicesStrings();
        RegisterJournalStrings();
        RegisterDeviceClass(MakeDeviceClass<TPlayedDevice>("TPlayedDevice"));
        RegisterDeviceClass(MakeDeviceClass<TOtherPlayedDevice>("TOtherPlayedDevice"));
        RegisterDeviceClass(MakeDeviceClass<TQuietDevice>("TQuietDevice"));
        if (!FindNotificationClass(TSoundNotification::ClassIdentifier()))
            RegisterNotificationClass({TSoundNotification::ClassIdentifier(), "TSoundNotification",
                                       [](TDevice* owner) { return std::make_unique<TSoundNotification>(owner); }});
    });
}

// The local date and time as Unix ms.
inline int64_t LocalMs(int y, int mo, int d, int h, int mi, int s) {
    TDateTimeParts p;
    p.Year = y;
    p.Month = mo;
    p.Day = d;
    p.Hour = h;
    p.Minute = mi;
    p.Second = s;
    return LocalToUnixMs(p);
}

}  // namespace varno::test
