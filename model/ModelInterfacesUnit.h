// The small interfaces through which the device model meets views, parameters of every kind and
// data sources. They hold no state; views are never owned by the lists that name them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/GUIDUnit.h"
#include "core/IniFilesUnit.h"
#include "core/LanguageManagerUnit.h"

namespace varno {

class TDevice;

class TIntegerThreshold;
class TDoubleThreshold;
struct TClientData;

// Significance and direction of thresholds; TThreshold and TNumericThreshold name them as
// their own nested types.
enum class TThresholdSignificance : int32_t { Low = 0, Medium = 1, High = 2 };
enum class TThresholdDirection : int32_t { Down = 0, Up = 1 };

// Units of measure of numeric parameters.
RESOURCESTRING(_RSUnitsCelsius, "°C");
RESOURCESTRING(_RSUnitsPercent, "%");
RESOURCESTRING(_RSUnitsMMHg, "мм.рт.ст.");
RESOURCESTRING(_RSUnitsWM2, "Вт/м²");
RESOURCESTRING(_RSUnitsVolt, "В");
RESOURCESTRING(_RSUnitsPPM, "ppm");
RESOURCESTRING(_RSUnitsMGM3, "мг/м³");
RESOURCESTRING(_RSUnitsMKGM3, "мкг/м³");
RESOURCESTRING(_RSUnitsGM3, "г/м³");
RESOURCESTRING(_RSUnitsMetersPerSecond, "м/с");
RESOURCESTRING(_RSUnitsMeters3PerHour, "м³/ч");
RESOURCESTRING(_RSUnitsLux, "лк");
RESOURCESTRING(_RSUnitsDBM, "дБм");
RESOURCESTRING(_RSUnitsAsterisk, "*");

// The units offered in the parameter settings (µg/m³ is not offered).
inline constexpr const TResourceString* CNumericParameterUnits[] = {
    &_RSUnitsCelsius, &_RSUnitsPercent, &_RSUnitsMMHg, &_RSUnitsWM2, &_RSUnitsVolt,
    &_RSUnitsPPM, &_RSUnitsMGM3, &_RSUnitsGM3, &_RSUnitsMetersPerSecond, &_RSUnitsMeters3PerHour,
    &_RSUnitsLux, &_RSUnitsDBM, &_RSUnitsAsterisk,
};

void RegisterModelInterfacesStrings();

class IGUIDAble {
public:
    static TGUID Identifier() { return StringToGUID("{9D4622D4-39DE-470D-90CF-510286E03C16}"); }
    virtual ~IGUIDAble() = default;
    virtual TGUID GetGUID() const = 0;
};

// Obj is a TDevice, TChannel or TParameter; implementations tell them apart with dynamic_cast.
// Every call comes in the main thread.
class IVisualDelegate {
public:
    static TGUID Identifier() { return StringToGUID("{0D79B9E3-D99C-4FD1-85B1-A3D8E00A9D4F}"); }
    virtual ~IVisualDelegate() = default;
    virtual void Attach(IGUIDAble* obj) = 0;
    virtual void Update(IGUIDAble* obj) = 0;
    // The object is being destroyed: forget it and leave its list (and its children's lists).
    virtual void Deattach(IGUIDAble* obj) = 0;
    // The user deleted the object: the model calls this until the list is empty, so the view
    // must leave the object's list here.
    virtual void RemoveForever(IGUIDAble* obj) = 0;
};

// A device's views are told in one pass on the main thread: the device, then each channel, then
// each of its parameters. A view that refreshes the device's whole subtree when told of the
// device may pass over the channel and parameter calls of the same pass. The number is new for
// every pass and 0 outside one; a pass within a pass has its own.
uint64_t CurrentDeviceUpdatePass();

class TDeviceUpdatePass {
public:
    TDeviceUpdatePass();
    ~TDeviceUpdatePass();
    TDeviceUpdatePass(const TDeviceUpdatePass&) = delete;
    TDeviceUpdatePass& operator=(const TDeviceUpdatePass&) = delete;

private:
    uint64_t FOuter;
};

class INumericParameter {
public:
    static TGUID Identifier() { return StringToGUID("{3E947091-552A-41C1-A77E-5636AF49BBAB}"); }
    virtual ~INumericParameter() = default;
    virtual std::string GetUnits() const = 0;
    virtual void SetUnits(const std::string& units) = 0;
};

class IIntegerParameter : public virtual INumericParameter {
public:
    static TGUID Identifier() { return StringToGUID("{95A05FD5-34E6-49B4-9BBF-80F772A8DF1D}"); }
    virtual TIntegerThreshold* GetLimitingThreshold(TThresholdDirection direction,
                                                    TThresholdSignificance significance) const = 0;
    virtual int64_t GetValue() const = 0;
    virtual void SetValue(int64_t value) = 0;
};

class IDoubleParameter : public virtual INumericParameter {
public:
    static TGUID Identifier() { return StringToGUID("{37B1E64C-4675-4EA8-ADA7-7B6B50BD3966}"); }
    virtual TDoubleThreshold* GetLimitingThreshold(TThresholdDirection direction,
                                                   TThresholdSignificance significance) const = 0;
    virtual int32_t GetDecimal() const = 0;
    virtual void SetDecimal(int32_t decimal) = 0;
    virtual double GetValue() const = 0;
    // A value that is not finite puts the parameter in error.
    virtual void SetValue(double value) = 0;
};

// The two polynomial interfaces share one identifier in the original design; here they are
// separate abstract classes and callers pick by value kind, never by identifier.
class IDoublePolynomialTransformation {
public:
    virtual ~IDoublePolynomialTransformation() = default;
    // c0, c1, ... cn: shown value = c0 + c1*x + ... + cn*x^n of the raw value x.
    virtual std::vector<double> GetPolynomialCoefficients() const = 0;
    virtual void SetPolynomialCoefficients(const std::vector<double>& coefficients) = 0;
};

class IIntegerPolynomialTransformation {
public:
    virtual ~IIntegerPolynomialTransformation() = default;
    virtual std::vector<int64_t> GetPolynomialCoefficients() const = 0;
    virtual void SetPolynomialCoefficients(const std::vector<int64_t>& coefficients) = 0;
};

// A device that receives other devices' packets on the air and keeps them for them. Packets
// are shared, never copied: the source's buffer, a terminal's cache and the callers hold the
// same objects, and none is changed once handed out.
class IDataSource {
public:
    static TGUID Identifier() { return StringToGUID("{B574B44D-C4AC-4E6E-859D-022AC8B22A08}"); }
    virtual ~IDataSource() = default;
    virtual int32_t ClientDataCount(int32_t address) = 0;
    // Removes the address's records and returns them oldest first.
    virtual std::vector<std::shared_ptr<const TClientData>> ExtractClientData(int32_t address) = 0;
    // The newest record of the address, which also stays in the source; false when none.
    virtual bool PeekClientData(int32_t address, std::shared_ptr<const TClientData>& clientData) = 0;
    virtual bool ReadDevicesOnAir(std::vector<std::shared_ptr<const TClientData>>& devicesOnAir) = 0;
    // The client at the address has stored what the last ExtractClientData gave it: a source
    // that keeps its records across a restart may forget them now.
    virtual void ClientDataStored(int32_t /*address*/) {}
};

// Whoever publishes the documents of polled devices (the program's MQTT exporter). The poll cycle
// knows it only through this interface and asks for it each time it needs it.
class IDevicePublisher {
public:
    virtual ~IDevicePublisher() = default;
    // One more device that exports; the first obtains the broker connection.
    virtual void Acquire() = 0;
    virtual void Leave() = 0;
    // True when the publisher sends to the broker at Host:Port.
    virtual bool PublishesTo(const std::string& host, uint16_t port) const = 0;
    virtual void Publish(const std::string& topic, const std::string& payload, int32_t qos, bool retain) = 0;
    // A device with export on and allowed, after its poll: the publisher sends its document.
    virtual void ExportDevice(TDevice& device) = 0;
};
// Filled at start-up by the unit that owns the publisher; without one nothing is published.
using TDevicePublisherLookup = IDevicePublisher* (*)();
void SetDevicePublisherLookup(TDevicePublisherLookup lookup);
// The publisher in use, or none.
IDevicePublisher* DevicePublisher();

// The coefficients of a polynomial as the parameter sections store them: keys
// "PolynomialCoefficient0", "PolynomialCoefficient1", ... Saving deletes the key after the last
// one, so a longer polynomial saved earlier does not come back; loading reads to the first
// missing index and keeps the current list when there is none.
void SavePolynomialCoefficients(TCustomIniFile& ini, const std::string& section, const std::vector<double>& coefficients);
void SavePolynomialCoefficients(TCustomIniFile& ini, const std::string& section,
                                const std::vector<int64_t>& coefficients);
void LoadPolynomialCoefficients(const TCustomIniFile& ini, const std::string& section, std::vector<double>& coefficients);
void LoadPolynomialCoefficients(const TCustomIniFile& ini, const std::string& section,
                                std::vector<int64_t>& coefficients);

}  // namespace varno
