/*
 * Simulates a device without any exchange: BuildDevice lays out the channels and parameters, and
 * each ReadDevice computes their values from the poll counter. The base values drawn on poll 1
 * stay in the object and later polls add a sine term to them, so a series of polls gives a smooth
 * curve.
 */
#include "model/DeviceEmulatorUnit.h"

#include <cmath>
#include <mutex>
#include <numbers>
#include <random>

#include "model/MeasuredParameterUnit.h"

namespace varno {

void RegisterDeviceEmulatorStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSNameEmulatorDevice, "Device emulator"},
            {&_RSDescriptionEmulatorDevice,
             "Virtual device whose parameter values change according to a sinusoidal law."},
            {&_RSParameterOne, "Parameter 1"},
            {&_RSSymbolOne, "P1"},
            {&_RSParameterTwo, "Parameter 2"},
            {&_RSSymbolTwo, "P2"},
        });
    });
}

TDeviceType TDeviceEmulator::ClassDeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{A315CB1B-04CB-4AB6-A9D5-EE5946BCEA30}");
    type.Discontinued = false;
    type.Platforms = TPlatforms{TPlatforms::All};
    return type;
}

std::vector<TDeviceAlias> TDeviceEmulator::DeviceAliases() const {
    return {TDeviceAlias::Create(0, _RSNameEmulatorDevice(), _RSDescriptionEmulatorDevice())};
}

int32_t TDeviceEmulator::Random(int32_t range) {
    // One generator per thread, seeded at its first use there, so no lock is needed.
    thread_local std::mt19937 generator{std::random_device{}()};
    // Both bounds of the distribution are inclusive, hence range - 1: Random(100) gives 0 to 99.
    // The range must be at least 1.
    return std::uniform_int_distribution<int32_t>(0, range - 1)(generator);
}

void TDeviceEmulator::BuildDevice(const TDeviceFeatures& features) {
    TDevice::BuildDevice(features);
    for (const TResourceString* name : {&_RSChannelOne, &_RSChannelTwo}) {
        auto channel = std::make_unique<TChannel>(this);
        channel->Name = (*name)();
        auto first = std::make_unique<TMeasuredDoubleParameter>(channel.get());
        first->InitializeParameter(_RSParameterOne(), _RSSymbolOne(), "");
        first->Units = _RSUnitsAsterisk();
        first->Decimal = 1;
        // The double goes in before the integer; ReadDevice finds them by these positions.
        channel->Parameters.push_back(std::move(first));
        auto second = std::make_unique<TMeasuredIntegerParameter>(channel.get());
        second->InitializeParameter(_RSParameterTwo(), _RSSymbolTwo(), "");
        second->Units = _RSUnitsAsterisk();
        channel->Parameters.push_back(std::move(second));
        Channels.push_back(std::move(channel));
    }
    InitializeDatabase();
}

bool TDeviceEmulator::ReadDevice() {
    const int32_t n = PollCounter;
    if (n == 1) {
        // Whole tenths from 0.0 to 99.9, which matches the one decimal place set in BuildDevice.
        for (size_t k = 0; k < 2; ++k) FDoubleValues[k] = Random(1000) / 10.0;
        for (size_t k = 0; k < 2; ++k) FIntegerValues[k] = Random(100);
    }
    // One degree per poll: poll 1 gives 0, poll 91 gives 1, poll 271 gives -1, and the curve
    // repeats after 360 polls.
    const double s = std::sin(std::numbers::pi * (n - 1) / 180.0);
    // A structure the user changed is served as far as it still fits: the first two channels,
    // each with a double and then an integer parameter at its first two places.
    for (size_t k = 0; k < 2 && k < Channels.size(); ++k) {
        const auto& parameters = Channels[k]->Parameters;
        if (parameters.size() > 0)
            if (auto* d = dynamic_cast<IDoubleParameter*>(parameters[0].get())) d->SetValue(FDoubleValues[k] + 10 * s);
        // The offset is rounded to a whole number before it is added: a base of 40 gives 65 at
        // poll 91 and 15 at poll 271.
        if (parameters.size() > 1)
            if (auto* i = dynamic_cast<IIntegerParameter*>(parameters[1].get()))
                i->SetValue(FIntegerValues[k] + int64_t(std::nearbyint(25 * s)));
    }
    return true;
}

}  // namespace varno
