// The communication terminal base (also the "none" terminal of a device without a link), the
// family of terminal interfaces, and the registry of terminal classes by class name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/GUIDUnit.h"
#include "core/IniFilesUnit.h"
#include "core/LanguageManagerUnit.h"

namespace varno {

RESOURCESTRING(_RSCommunicationTerminalNameNull, "Отсутствует");

class TCommunicationTerminal;
struct TCommunicationTerminalClass;
struct TClientData;
struct TVarnoPassiveJSONDeviceData;

// What a terminal class's settings page is: the frame class the desktop creates and the
// terminal class it is created for. An empty frame name means the class has no settings page.
struct TCommunicationTerminalSettingsFrameInfo {
    std::string FrameClassName;
    const TCommunicationTerminalClass* TerminalClass = nullptr;
};

// The class reference: class name, class functions and the virtual constructor.
struct TCommunicationTerminalClass {
    const char* ClassName;
    std::string (*CommunicationTerminalName)();
    TCommunicationTerminalSettingsFrameInfo (*CreateCommunicationTerminalSettingsFrame)();
    std::shared_ptr<TCommunicationTerminal> (*Create)();
};

// --- Interface family ------------------------------------------------------------------------
class ICommunicationTerminal {
public:
    static constexpr const char* IID = "{CDCE19F4-5512-447C-B34A-C0F1A40CF4B6}";
    virtual ~ICommunicationTerminal() = default;
    virtual void Save(TCustomIniFile& ini, const std::string& section) = 0;
    virtual void Load(TCustomIniFile& ini, const std::string& section) = 0;
    virtual void Save(const std::string& fileName, const std::string& section) = 0;
    virtual void Load(const std::string& fileName, const std::string& section) = 0;
};

// The derived interfaces below gain their methods with the terminals that implement them.
class ICommunicationTerminalModbus : public virtual ICommunicationTerminal {
public:
    static constexpr const char* IID = "{533597E6-F369-4470-9A18-A2F9DEF17AE0}";
    // Opens the port or connection for one poll; false when it cannot be opened.
    virtual bool Connect() = 0;
    virtual void Disconnect() = 0;
    // Reads count registers: true with their bytes (high byte of each register first); false
    // with one byte, the slave's exception code; false with no bytes when no answer was usable.
    virtual bool Read(uint8_t function, uint16_t firstRegister, std::vector<uint8_t>& data, uint16_t count) = 0;
};
// Packets of a radio client taken from its data-source device (model/ClientDataUnit.h).
class ICommunicationTerminalKivInternal : public virtual ICommunicationTerminal {
public:
    static constexpr const char* IID = "{3A38EB96-ADAC-401B-B598-E73180F4CFD2}";
    // Polls the source, then takes the client's packets out of it, oldest first. Period: the
    // client's poll period in ms.
    virtual std::vector<std::shared_ptr<const TClientData>> PollSourceExtractData(int64_t period) = 0;
    // Polls the source, then gives the client's newest packet without taking it.
    virtual bool PollSourcePeekData(int64_t period, std::shared_ptr<const TClientData>& data) = 0;
};
// Records an instrument pushed over UDP (exchange/relay/CommunicationTerminalVarnoPassiveJSONUnit.h).
class ICommunicationTerminalVarnoPassiveJSON : public virtual ICommunicationTerminal {
public:
    static constexpr const char* IID = "{3C2B1252-97ED-47DE-8924-8732F8589C2C}";
    // Takes the records of the terminal's technological number, oldest first.
    virtual std::vector<TVarnoPassiveJSONDeviceData> Retrieve(int64_t period) = 0;
    // The newest record without taking it.
    virtual bool Peek(int64_t period, TVarnoPassiveJSONDeviceData& record) = 0;
};
// Another copy of the system through its TCP JSON server (exchange/remote/CommunicationTerminalKivEthernetUnit.h).
// Each call opens its own connection; a false result means the link failed, not the server's
// "success" (the callers read the answer themselves).
class ICommunicationTerminalKivEthernet : public virtual ICommunicationTerminal {
public:
    static constexpr const char* IID = "{2C4864DD-7B97-4EDB-8D9D-1BD37FAEDD6F}";
    // Called with a percentage before every awaited line; may raise to abandon the transfer.
    using TProgressProcedure = std::function<void(int percent)>;
    virtual bool Ping(std::string& answer) = 0;
    virtual bool List(std::string& answer) = 0;
    // DataType: "full", "values" or "structure".
    virtual bool Data(std::string& answer, const std::string& dataType) = 0;
    // The row lines of the stored data of a period (Unix ms UTC), without the header line.
    virtual bool Archive(int64_t start, int64_t end, std::vector<std::string>& lines,
                         const TProgressProcedure& progress) = 0;
};
// Another copy of the system through the documents its MQTT exporter publishes
// (exchange/remote/CommunicationTerminalKivMQTTUnit.h).
class ICommunicationTerminalKivMQTT : public virtual ICommunicationTerminal {
public:
    static constexpr const char* IID = "{EC76FDDE-7201-43A8-8ADC-80B745207CEE}";
    // Takes a shared broker client and subscribes to the device topic.
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    // The newest document received since the last call.
    virtual bool Retrieve(std::string& json) = 0;
    // The retained document of the device topic, also while not connected.
    virtual bool ColdStartRetrieve(std::string& json) = 0;
};

// --- Base terminal -----------------------------------------------------------------------------
class TCommunicationTerminal : public virtual ICommunicationTerminal {
public:
    TCommunicationTerminal() = default;
    ~TCommunicationTerminal() override = default;

    static const TCommunicationTerminalClass& Class();
    // The class of the object (the metaclass of its most derived class).
    virtual const TCommunicationTerminalClass& ClassType() const { return Class(); }

    // The class name in square brackets, for example "[None]".
    virtual std::string Description() const;
    // Erases the section and writes "Terminal" with the class name.
    void Save(TCustomIniFile& ini, const std::string& section) override;
    void Load(TCustomIniFile& ini, const std::string& section) override;
    // The same on a file, read into memory and written back whole.
    void Save(const std::string& fileName, const std::string& section) override;
    void Load(const std::string& fileName, const std::string& section) override;

    static std::string CommunicationTerminalName();
    static TCommunicationTerminalSettingsFrameInfo CreateCommunicationTerminalSettingsFrame() { return {}; }

    // A terminal of the class named by the section's "Terminal" key (any letter case), or the
    // "none" terminal when the name is missing or unknown; loaded from the section.
    static std::shared_ptr<TCommunicationTerminal> LoadCommunicationTerminal(TCustomIniFile& ini,
                                                                            const std::string& section);
    static std::shared_ptr<TCommunicationTerminal> LoadCommunicationTerminal(const std::string& fileName,
                                                                            const std::string& section);
};

// Builds the class record of a terminal class T that has the static class functions.
template <typename T>
TCommunicationTerminalClass MakeCommunicationTerminalClass(const char* className) {
    return TCommunicationTerminalClass{
        className,
        &T::CommunicationTerminalName,
        &T::CreateCommunicationTerminalSettingsFrame,
        []() -> std::shared_ptr<TCommunicationTerminal> { return std::make_shared<T>(); },
    };
}

// What a terminal class states once: its class name, its shown name and the frame class of its
// settings page. A null name or frame is the base class's.
struct TCommunicationTerminalIdentity {
    const char* ClassName;
    const TResourceString* Name = nullptr;
    const char* SettingsFrame = nullptr;
};

// TSelf declares `static const TCommunicationTerminalIdentity Identity;` and defines it beside its
// routines; TCommunicationTerminalClassOf answers the class functions from it. A class whose
// name or settings page is more than that declares its own function, which hides this one.
template <typename TSelf, typename TBase>
class TCommunicationTerminalClassOf : public TBase {
public:
    using TBase::TBase;
    static const TCommunicationTerminalClass& Class() {
        static const TCommunicationTerminalClass cls =
            MakeCommunicationTerminalClass<TSelf>(TSelf::Identity.ClassName);
        return cls;
    }
    const TCommunicationTerminalClass& ClassType() const override { return Class(); }
    static std::string CommunicationTerminalName() {
        return TSelf::Identity.Name ? (*TSelf::Identity.Name)() : TBase::CommunicationTerminalName();
    }
    static TCommunicationTerminalSettingsFrameInfo CreateCommunicationTerminalSettingsFrame() {
        if (!TSelf::Identity.SettingsFrame) return TBase::CreateCommunicationTerminalSettingsFrame();
        return {TSelf::Identity.SettingsFrame, &Class()};
    }
};

// --- Registry ----------------------------------------------------------------------------------
// Filled at start-up by each terminal module, read-only afterwards.
extern std::vector<const TCommunicationTerminalClass*> GCommunicationTerminalClasses;

void RegisterCommunicationTerminalClass(const TCommunicationTerminalClass& terminalClass);
// Names of the classes joined with ", ".
std::string JoinCommunicationTerminalNames(std::span<const TCommunicationTerminalClass* const> classes);
// English texts of this unit; safe to call more than once.
void RegisterCommunicationTerminalStrings();

}  // namespace varno
