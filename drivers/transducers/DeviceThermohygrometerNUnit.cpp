/*
 * Describes a range of transducer models that share one driver and differ in name, family, case
 * and feature set, and polls them all with the same two reads. The alias table turns each model
 * into a catalogue entry, and the features given there tell which quantities the model has. The
 * poll lays the registers out at their own addresses, so values and status are found by address.
 * Names are kept in two parallel arrays that the alias table and the registration both index.
 */
#include "drivers/transducers/DeviceThermohygrometerNUnit.h"

#include "drivers/common/CatalogueRowsUnit.h"
#include "drivers/common/DeviceStatusBitsUnit.h"
#include "drivers/common/DriverRegistrationUnit.h"
#include "drivers/common/ParameterRowsUnit.h"
#include "drivers/common/StatusBitRowsUnit.h"
#include "exchange/CommunicationTerminalVarnoUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceAliasUnit.h"

namespace varno {

namespace {

// Model names, Russian, in row order; their English texts follow.
constexpr TResourceString CNames[] = {
    {"ДАФО-3 Н-01"}, {"ДАФО-3 Н-02"}, {"ДАФО-3 Н-03"},   {"ДАФО-3 Н-04"},     {"ДАФО-3 Н-05"},
    {"ДАФО-3 Н-06"}, {"ДАФО-3 Н-14"}, {"ЛУФ-5 Н"},       {"ЛУФ-5 Н-В"},       {"ВАРНИК-П-Т"},
    {"ВАРНИК-П-Т-В"}, {"ВАРНИК-П-Т-В-Д"}, {"ВАРНИК-П-Д"}};
// Entry i translates CNames[i], so the two arrays must keep the same length and order. A new model
// needs an entry in both and a row in the alias table; inserting one in the middle also shifts the
// indices used there.
constexpr const char* CEnglishNames[] = {
    "DAFO-3 N-01", "DAFO-3 N-02", "DAFO-3 N-03", "DAFO-3 N-04",    "DAFO-3 N-05", "DAFO-3 N-06", "DAFO-3 N-14",
    "LUF-5 N",     "LUF-5 N-V",   "VARNIK-P-T",  "VARNIK-P-T-V",   "VARNIK-P-T-V-D", "VARNIK-P-D"};

}  // namespace

static TDeviceType DeviceThermohygrometerNType() {
    return SerialDeviceType("{7BCB0AD5-28E0-4D51-9BBE-139A04549EDB}", {2});
}

// Builds a catalogue entry per model from a table of pointers to resource strings. The strings are
// turned into text in the loop below, on each call.
static std::vector<TDeviceAlias> DeviceThermohygrometerNAliases() {
    struct TRow {
        TModelFamily Family;
        const TResourceString* Name;
        const TResourceString* Case;
        const TResourceString* Extra;
        TDeviceFeatures Features;
    };
    const auto& names = CNames;
    const TDeviceFeatures th = FeatureBits({0, 1});
    const TDeviceFeatures td = FeatureBits({0, 2});
    const std::vector<TRow> rows = {
        {CFamilyDAFO3, &names[0], &_RSTransducerCasePlastic, nullptr, th},
        {CFamilyDAFO3, &names[1], &_RSTransducerCasePlastic, nullptr, th},
        {CFamilyDAFO3, &names[2], &_RSTransducerCaseMetal, nullptr, th},
        {CFamilyDAFO3, &names[3], &_RSTransducerCaseMetal, nullptr, th},
        {CFamilyDAFO3, &names[4], &_RSTransducerCasePlastic, nullptr, th},
        {CFamilyDAFO3, &names[5], &_RSTransducerCaseMetal, nullptr, th},
        {CFamilyDAFO3, &names[6], &_RSTransducerCaseBoth, &_RSTransducerIP54, th},
        {CFamilyLUF5, &names[7], &_RSTransducerCaseMetal, nullptr, td},
        {CFamilyLUF5, &names[8], &_RSTransducerCaseMetal, &_RSTransducerExplosionProof, td},
        {CFamilyVarnikT, &names[9], &_RSTransducerCaseMetal, nullptr, FeatureBits({0})},
        {CFamilyVarnikTH, &names[10], &_RSTransducerCaseMetal, nullptr, th},
        {CFamilyVarnikTHP, &names[11], &_RSTransducerCaseMetal, nullptr, FeatureBits({0, 1, 3})},
        {CFamilyVarnikP, &names[12], &_RSTransducerCaseMetal, nullptr, FeatureBits({3})},
    };
    std::vector<TDeviceAlias> aliases;
    for (const TRow& row : rows) {
        // A description has two lines, the common text and the case, and a third when Extra is
        // set. The entry for names[8], for instance, ends with the explosion protection line.
        std::string description = _RSTransducerNDescription() + "\n" + (*row.Case)();
        if (row.Extra) description += "\n" + (*row.Extra)();
        aliases.push_back(FamilyAlias(row.Family, (*row.Name)(), description, row.Features));
    }
    return aliases;
}
const TDriverIdentity CDeviceThermohygrometerNIdentity{DeviceThermohygrometerNType,
                                                       DeviceThermohygrometerNAliases, CTransducerNRows};

TDeviceThermohygrometerN::TDeviceThermohygrometerN() : TDriverDevice(CDeviceThermohygrometerNIdentity) {}

bool TDeviceThermohygrometerN::ReadDevice() {
    if (!TVarnoDevice::ReadDevice()) return false;
    ICommunicationTerminalVarno& terminal = GetCommunicationTerminalVarno();
    // R:0 to R:7 and R:20 to R:33 (the status word first, the pressure at R:30) where they lie.
    uint8_t image[CTransducerNStatus + 14] = {};
    // The bytes between the two reads are not requested and stay zero from the initialiser. The
    // image has 20 + 14 = 34 bytes, so the pressure at 30 fills the last four.
    if (!terminal.Read('R', 0, image, 8)) return false;
    if (!terminal.Read('R', CTransducerNStatus, image + CTransducerNStatus, 14)) return false;
    // Bit 6 appears twice on purpose of the mapping: when it is set, both the second value and the
    // pressure are marked as failed, while bit 7 concerns the temperature alone.
    static constexpr TStatusBit CSensorBits[] = {
        SensorFailureBit(7, CTransducerTemperature),
        SensorFailureBit(6, CTransducerSecondValue),
        SensorFailureBit(6, CTransducerPressure),
    };
    // All three addresses are passed whatever the model, since neither the reads nor this list
    // depend on the features.
    StoreSensorValues(*this, image, std::span<const uint8_t>(image + CTransducerNStatus, 2), CSensorBits,
                      std::array{CTransducerTemperature, CTransducerSecondValue, CTransducerPressure});
    return true;
}

void RegisterDeviceThermohygrometerNClasses() {
    RegisterDriverClass<TDeviceThermohygrometerN>(
        CDeviceThermohygrometerNIdentity, "TDeviceThermohygrometerN",
        {
            {&_RSTransducerNDescription, "which is a portable device without an indicator."},
            {&_RSTransducerCasePlastic, "The device is made in a black plastic case."},
            {&_RSTransducerCaseMetal, "The device is made in a light metal case."},
            {&_RSTransducerCaseBoth, "The device is made in a light metal case or in a black plastic case."},
            {&_RSTransducerIP54, "With dust and splash protection (IP54)."},
            {&_RSTransducerExplosionProof, "With explosion protection."},
        },
        {[] {
            // The names live in an array and not in separate strings, so they are paired with
            // their English texts by index here and not in the list above.
            for (size_t i = 0; i < std::size(CNames); ++i)
                TLanguageManager::GetInstance().AddEnglishResourceStrings({{&CNames[i], CEnglishNames[i]}});
        }});
}

}  // namespace varno
