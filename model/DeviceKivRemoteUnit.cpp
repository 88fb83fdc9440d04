/*
 * Mirrors a device that runs on another computer. ReadDevice fetches a JSON document by TCP or
 * MQTT, builds the channels and parameters from the first one through SynchronizeStructureData,
 * and then copies states and values through CopyRemoteState. Local and remote elements are matched
 * by the first 32-bit group of their GUIDs, and FInitialized records that the structure has been
 * taken. Over TCP a background task can also download stored rows for a period and write them to
 * this device's database. The helpers at the top read the peer's JSON leniently: a missing or
 * ill-typed member becomes a false result instead of an exception.
 */
#include "model/DeviceKivRemoteUnit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "model/JournalDeviceWritersUnit.h"
#include "storage/JournalUnit.h"
#include "core/CommonErrorStringsUnit.h"
#include "core/StringsUnit.h"
#include "core/DateTimeUnit.h"
#include "core/ExceptionsUnit.h"
#include "core/ThreadUnit.h"
#include "exchange/remote/CommunicationTerminalKivEthernetUnit.h"
#include "exchange/remote/CommunicationTerminalKivMQTTUnit.h"
#include "model/ChannelUnit.h"
#include "model/DevicesUnit.h"
#include "model/MeasuredParameterUnit.h"
#include "model/ModelStartupUnit.h"
#include "model/UsersUnit.h"

namespace varno {

namespace rs = DeviceKivRemoteUnit;
using json = nlohmann::json;

void RegisterDeviceKivRemoteStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterDeviceStrings();
        RegisterChannelStrings();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&rs::_RSNameKivRemote, "Remote deivce (Varno Scopia)"},
            {&rs::_RSDescriptionKivRemote, "Device of any type from Varno Scopia on remote computer."},
            {&rs::_RSSynchronizeStructure, "Synchronize device structure"},
            {&rs::_RSSynchronizeStatistic, "Synchronize statistics"},
            {&rs::_RSRemoteConnectionError, "Error connecting to remote computer!"},
            {&rs::_RSMQTTConnectionError, "Error receiving data from MQTT broker!"},
            {&rs::_RSInvalidJSON, "Invalid JSON!"},
            {&rs::_RSTimestampNotFound, "Timestamp not found!"},
            {&rs::_RSCannotInitializeDevice, "Failed to initialize the device!"},
            {&rs::_RSRemoteDeviceIsInactive, "Remote device is inactive!"},
            {&rs::_RSRemoteDeviceIsStopped, "Remote device is stopped!"},
            {&rs::_RSRemoteChannelIsInactive, "Remote channel is inactive!"},
            {&rs::_RSRemoteParameterIsInactive, "Remote parameter is inactive!"},
            {&rs::_RSValueError, "Invalid value!"},
            {&rs::_RSDataNotFound, "Data for this element was not found on the remote device!"},
            {&rs::_RSDeviceStructureChanged, "The structure of the remote device has changed!"},
            {&rs::_RSStructureSynchronized, "Device structure successfully synchronized"},
            {&rs::_RSStructureSynchronizationError, "Device structure synchronization error!"},
            {&rs::_RSStatisticSynchronization, "Statistics synchronization"},
            {&rs::_RSEnterStatisticSynchronizationPeriod, "Enter statistics syncronization period"},
            {&rs::_RSSynchronizingStatistic, "Synchronizing statistics..."},
            {&rs::_RSParsingStatistic, "Parsing data..."},
            {&rs::_RSSynchronizeAndParseStatisticInterrupted,
             "Statistics synchronization process was interrupted by user!"},
            {&rs::_RSStatisticSynchronizationError, "Statistics synchronization error!"},
            {&rs::_RSRemoteDeviceStatisticIsEmpty, "The remote device does not contain data for entered period!"},
            {&rs::_RSSynchronizeAndParseStatisticSuccess, "Statistics data was successfully synchronized"},
        });
    });
}

// --- Reading the peer's JSON -----------------------------------------------------------------

namespace {

// Decimal places a peer may give a parameter; more would only make value texts absurdly long.
constexpr int32_t CMaxDecimal = 15;

// Returns null both for a missing key and for something that is not an object, so callers can
// chain lookups without checking each level. The pointer refers into the given object and is valid
// only while that lives unchanged.
const json* Member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A member that is JSON true; anything else (missing, false, not a Boolean) reads as false.
bool TrueMember(const json& object, const char* key) {
    const json* value = Member(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

// On failure the text keeps its old content; CopyRemoteState relies on this to leave a state text
// alone when the peer sends none.
bool TextMember(const json& object, const char* key, std::string& text) {
    const json* value = Member(object, key);
    if (!value || !value->is_string()) return false;
    // Names and texts of a peer reach INI files and the journal: no control characters.
    text = CleanControlCharacters(value->get<std::string>());
    return true;
}

std::string TextOrEmpty(const json& object, const char* key) {
    std::string text;
    TextMember(object, key, text);
    return text;
}

// A whole decimal number text, nothing around it.
bool ParseInt64Text(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    // from_chars takes neither leading spaces nor a plus sign, and the end check refuses "12x". In
    // that last case the value has already been set to 12, so a caller must not use it after
    // false.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// A finite decimal number text ("21.5", "-3", "1E-5"), nothing around it.
bool ParseDoubleText(const std::string& text, double& value) {
    // from_chars would accept "inf" and "nan"; the first character rules these out, and also ".5".
    // "-inf" gets past this test and is caught by isfinite below.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-')) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

bool ReadInt64(const json& value, int64_t& result) {
    if (value.is_number_integer()) {
        // Without this check 9223372036854775808 would turn into a negative number.
        if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            return false;
        result = value.get<int64_t>();
        return true;
    }
    // Numbers are accepted as text too. A JSON number with a fraction part, even 3.0, is refused.
    return value.is_string() && ParseInt64Text(value.get<std::string>(), result);
}

bool ReadDouble(const json& value, double& result) {
    // Whole JSON numbers count as well: 21 is read as 21.0.
    if (value.is_number()) {
        result = value.get<double>();
        return std::isfinite(result);
    }
    return value.is_string() && ParseDoubleText(value.get<std::string>(), result);
}

// An "id": a whole number in the unsigned 32-bit range.
bool ReadID(const json& object, uint32_t& id) {
    const json* value = Member(object, "id");
    int64_t number = 0;
    // The id may be a number or its text. 4294967296 is one too large and is refused, as is -1;
    // the result is then left untouched.
    if (!value || !ReadInt64(*value, number) || number < 0 || number > int64_t(UINT32_MAX)) return false;
    id = uint32_t(number);
    return true;
}

// A peer's stored value as an SQL literal: only a number, parsed and written again, ever
// reaches the statement; anything else gives no literal.
bool SQLNumberLiteral(const json& value, std::string& literal) {
    int64_t whole = 0;
    // Whole numbers are tried first so that large ones keep their digits; 9007199254740993 would
    // lose its last digit in a double.
    if (ReadInt64(value, whole)) {
        literal = std::to_string(whole);
        return true;
    }
    double number = 0;
    if (!ReadDouble(value, number)) return false;
    char buffer[64];
    // The shortest text that reads back as the same double: "21.50" becomes 21.5.
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    if (ec != std::errc()) return false;
    literal.assign(buffer, ptr);
    return true;
}

json ParseObject(const std::string& text) {
    // With exceptions switched off, malformed text gives a discarded value, which is not an
    // object. Callers therefore get either an object or null, and never a bare array or number.
    json parsed = json::parse(text, nullptr, false);
    return parsed.is_object() ? parsed : json();
}

}  // namespace

// --- Class ---------------------------------------------------------------------------------------

TDeviceType TDeviceKivRemote::ClassDeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{18D6A374-A751-461E-BC65-E6E8472578C5}");
    // Only these two terminals are named, and ReadDevice tells them apart by their interfaces.
    type.CommunicationTerminals = {TCommunicationTerminalKivEthernet::Class().ClassName,
                                   TCommunicationTerminalKivMQTT::Class().ClassName};
    type.Discontinued = false;
    type.Platforms = TPlatforms{TPlatforms::All};
    return type;
}

std::vector<TDeviceAlias> TDeviceKivRemote::DeviceAliases() const {
    return {TDeviceAlias::Create(0, rs::_RSNameKivRemote(), rs::_RSDescriptionKivRemote())};
}

// For callers that need this kind of terminal: a missing or different one raises an exception
// here. ReadDevice uses its own casts because it accepts both kinds.
ICommunicationTerminalKivEthernet& TDeviceKivRemote::CommunicationTerminalKivEthernet() const {
    auto* terminal = dynamic_cast<ICommunicationTerminalKivEthernet*>(CommunicationTerminal.get());
    if (!terminal) throw Exception(_RSInvalidCommunicationInterface());
    return *terminal;
}

ICommunicationTerminalKivMQTT& TDeviceKivRemote::CommunicationTerminalKivMQTT() const {
    auto* terminal = dynamic_cast<ICommunicationTerminalKivMQTT*>(CommunicationTerminal.get());
    if (!terminal) throw Exception(_RSInvalidCommunicationInterface());
    return *terminal;
}

void TDeviceKivRemote::CreateDeviceControlPopupMenu() {
    TDevice::CreateDeviceControlPopupMenu();
    // The pointer is kept along with the next one; DeviceControlPopupMenuPopup needs the
    // statistics item to show or hide it.
    FSynchronizeStructureMenuItem = AddMenuItem(*DeviceControlPopupMenu, rs::_RSSynchronizeStructure(), 8,
                                                [this] { SynchronizeStructureMenuItemClick(); });
    FSynchronizeStatisticMenuItem = AddMenuItem(*DeviceControlPopupMenu, rs::_RSSynchronizeStatistic(), 7,
                                                [this] { SynchronizeStatisticMenuItemClick(); });
}

void TDeviceKivRemote::DeviceControlPopupMenuPopup() {
    TDevice::DeviceControlPopupMenuPopup();
    // History comes only through the TCP server's archive request.
    if (FSynchronizeStatisticMenuItem)
        FSynchronizeStatisticMenuItem->Visible =
            dynamic_cast<ICommunicationTerminalKivEthernet*>(CommunicationTerminal.get()) != nullptr;
    // Runs after the visibility is set, because hiding an item can leave separators with nothing
    // between them.
    if (DeviceControlPopupMenu) HideRedundantMenuSeparators(*DeviceControlPopupMenu);
}

void TDeviceKivRemote::OnStartPoll() {
    // An MQTT terminal is connected before the base class starts the poll; for a TCP terminal
    // nothing is done here.
    if (auto* mqtt = dynamic_cast<ICommunicationTerminalKivMQTT*>(CommunicationTerminal.get())) mqtt->Connect();
    TDevice::OnStartPoll();
}

void TDeviceKivRemote::OnEndPoll() {
    if (auto* mqtt = dynamic_cast<ICommunicationTerminalKivMQTT*>(CommunicationTerminal.get())) mqtt->Disconnect();
    TDevice::OnEndPoll();
}

void TDeviceKivRemote::SaveDevice(TCustomIniFile& ini) const {
    TDevice::SaveDevice(ini);
    // Keeps the flag over a restart, so that polling goes on with "values" requests instead of
    // fetching the structure again.
    ini.WriteBool("KivRemote", "Initialized", FInitialized);
}

void TDeviceKivRemote::LoadDevice(const TCustomIniFile& ini) {
    TDevice::LoadDevice(ini);
    // The current value serves as the default, so a file without this key leaves the flag as it
    // was.
    FInitialized = ini.ReadBool("KivRemote", "Initialized", FInitialized);
}

void TDeviceKivRemote::BuildDevice(const TDeviceFeatures& features) {
    TDevice::BuildDevice(features);
    // The columns of the channels and parameters loaded from the file.
    InitializeDatabase();
}

void TDeviceKivRemote::Assign(const TDevice& source) {
    TDevice::Assign(source);
    // A source of another class has no such flag, and this device keeps its own.
    if (const auto* remote = dynamic_cast<const TDeviceKivRemote*>(&source)) FInitialized = remote->FInitialized;
}

// --- Matching by remote id -----------------------------------------------------------------------

TChannel* TDeviceKivRemote::FindChannelByID(const TDevice& device, uint32_t id) {
    // D1 is the number the peer sends as "id", see JSONObjectID. The first match wins.
    for (const auto& channel : device.Channels)
        if (channel->GUID().D1 == id) return channel.get();
    return nullptr;
}

// Passes over parameters that are not measured, so a calculated one is not matched to a remote
// element even if its id were the same.
TMeasuredParameter* TDeviceKivRemote::FindParameterByID(const TChannel& channel, uint32_t id) {
    for (const auto& parameter : channel.Parameters)
        if (auto* measured = dynamic_cast<TMeasuredParameter*>(parameter.get()); measured && parameter->GUID().D1 == id)
            return measured;
    return nullptr;
}

TMeasuredParameter* TDeviceKivRemote::FindMeasuredParameterByID(const TDevice& device, uint32_t id) {
    for (const auto& channel : device.Channels)
        if (TMeasuredParameter* parameter = FindParameterByID(*channel, id)) return parameter;
    return nullptr;
}

// Takes whatever Member returned, null included, and skips elements that are no objects or have no
// readable id. The result points into the array.
const json* TDeviceKivRemote::FindJSONObjectByID(const json* array, uint32_t id) {
    if (!array || !array->is_array()) return nullptr;
    for (const json& element : *array) {
        uint32_t own = 0;
        if (element.is_object() && ReadID(element, own) && own == id) return &element;
    }
    return nullptr;
}

// --- Poll --------------------------------------------------------------------------------------

bool TDeviceKivRemote::ReadDevice() {
    std::string document;
    json data;
    // Both branches leave the device's document in data: TCP answers wrap it in "success" and
    // "data", while an MQTT message is the document itself. From there on the handling is common.
    if (auto* tcp = dynamic_cast<ICommunicationTerminalKivEthernet*>(CommunicationTerminal.get())) {
        // Until the structure is known the full document is needed, because "values" carries no
        // names, types or units.
        if (!tcp->Data(document, FInitialized ? "values" : "full")) {
            ErrorString = rs::_RSRemoteConnectionError();
            return false;
        }
        const json answer = ParseObject(document);
        // Text that is not a JSON object ends here too, since ParseObject then returned null.
        if (!Member(answer, "success")) {
            ErrorString = rs::_RSInvalidJSON();
            return false;
        }
        const json* content = Member(answer, "data");
        // For a refused request the peer's own "error" text is shown if it sent one.
        if (!TrueMember(answer, "success") || !content || !content->is_object()) {
            if (!TextMember(answer, "error", ErrorString)) ErrorString = rs::_RSInvalidJSON();
            return false;
        }
        // A copy, because answer ends with this block.
        data = *content;
    } else if (auto* mqtt = dynamic_cast<ICommunicationTerminalKivMQTT*>(CommunicationTerminal.get())) {
        if (!mqtt->Retrieve(document)) {
            ErrorString = rs::_RSMQTTConnectionError();
            return false;
        }
        data = ParseObject(document);
        if (data.is_null()) {
            ErrorString = rs::_RSInvalidJSON();
            return false;
        }
        // The time of the data, which may be older than the poll.
        const json* timestamp = Member(data, "timestamp");
        int64_t time = 0;
        if (!timestamp || !ReadInt64(*timestamp, time)) {
            ErrorString = rs::_RSTimestampNotFound();
            return false;
        }
        FCurrentDataTimestamp = time;
    } else {
        throw Exception(_RSInvalidCommunicationInterface());
    }

    // Runs only while no structure has been taken; a failure leaves FInitialized false, so the
    // next poll asks for the full document again.
    if (!FInitialized && !SynchronizeStructureData(data)) {
        ErrorString = rs::_RSCannotInitializeDevice();
        return false;
    }

    if (TrueMember(data, "inactive")) ErrorString = rs::_RSRemoteDeviceIsInactive();
    if (TrueMember(data, "stopped")) ErrorString = rs::_RSRemoteDeviceIsStopped();
    // ErrorString doubles as the flag: if both members are true the "stopped" text remains, and
    // any text already there counts as an error too.
    Error = !ErrorString.empty();
    if (Error) return false;

    // An "error" that is not a Boolean leaves the false set above.
    if (const json* error = Member(data, "error"); error && error->is_boolean()) Error = error->get<bool>();
    // The peer's texts are taken before the return below, so a device in error still shows the
    // remote explanation.
    ErrorString = TextOrEmpty(data, "errorString");
    WarningString = TextOrEmpty(data, "warningString");
    if (Error) return false;

    CopyRemoteState(data);
    // Comes after the peer's warning was taken over and is appended, so both remain visible. The
    // values have been copied by then: a changed structure does not fail the poll.
    if (StructureChanged(data)) AppendWarningString(rs::_RSDeviceStructureChanged());
    return true;
}

void TDeviceKivRemote::CopyRemoteState(const json& data) {
    // A channel's or parameter's state from its remote counterpart: false when that is missing,
    // inactive or dormant, which leaves nothing more to take. Otherwise the element's own
    // "error", "errorString" and "warningString" when it sends them.
    auto takeState = [](auto& element, const json* remote, const TResourceString& inactiveText) {
        if (!remote) element.ErrorString = rs::_RSDataNotFound();
        // Any error text counts, including one the element already had; such an element takes
        // nothing from the peer in this poll.
        element.Error = !element.ErrorString.empty();
        if (element.Error) return false;
        const bool inactive = TrueMember(*remote, "inactive");
        if (inactive) element.WarningString = inactiveText();
        // A remotely inactive element becomes dormant here, while its own Active setting, which
        // belongs to this computer, stays untouched.
        element.Dormant = inactive || TrueMember(*remote, "dormant");
        if (element.Dormant) return false;
        if (const json* value = Member(*remote, "error"); value && value->is_boolean())
            element.Error = value->get<bool>();
        TextMember(*remote, "errorString", element.ErrorString);
        TextMember(*remote, "warningString", element.WarningString);
        return true;
    };
    const json* channels = Member(data, "channels");
    for (const auto& channel : Channels) {
        const json* remoteChannel = FindJSONObjectByID(channels, channel->GUID().D1);
        // Skips the channel's parameters as well. A channel that merely reports an error of its
        // own does not stop here, and its parameters are still read.
        if (!takeState(*channel, remoteChannel, rs::_RSRemoteChannelIsInactive)) continue;

        const json* parameters = Member(*remoteChannel, "parameters");
        // Only measured parameters come from the remote copy; calculated ones the user added
        // here have no remote counterpart.
        for (TMeasuredParameter* parameter : channel->MeasuredParameters()) {
            const json* remote = FindJSONObjectByID(parameters, parameter->GUID().D1);
            if (!takeState(*parameter, remote, rs::_RSRemoteParameterIsInactive)) continue;
            // The peer sends no value for a parameter in error, so looking for one would replace
            // its error text with the value error below.
            if (parameter->Error) continue;
            const json* value = Member(*remote, "value");
            if (auto* asDouble = dynamic_cast<TMeasuredDoubleParameter*>(parameter)) {
                double number = 0;
                // On success the loop goes on to the next parameter; a missing or unreadable value
                // falls through to the value error at the end of the body.
                if (value && ReadDouble(*value, number)) {
                    asDouble->SetValue(number);
                    continue;
                }
            } else if (auto* asInteger = dynamic_cast<TMeasuredIntegerParameter*>(parameter)) {
                int64_t number = 0;
                if (value && ReadInt64(*value, number)) {
                    asInteger->SetValue(number);
                    continue;
                }
            } else {
                // Measured parameters of other kinds carry no value that could be taken, and this
                // is not reported as an error.
                continue;
            }
            parameter->ErrorString = rs::_RSValueError();
            parameter->Error = true;
        }
    }
}

// Compares ids in both directions: first each local channel and measured parameter must be in the
// document, then each remote one must exist here. Names, units and types are not compared, since a
// "values" document does not contain them.
bool TDeviceKivRemote::StructureChanged(const json& data) const {
    const json* channels = Member(data, "channels");
    for (const auto& channel : Channels) {
        const json* remoteChannel = FindJSONObjectByID(channels, channel->GUID().D1);
        if (!remoteChannel) return true;
        const json* parameters = Member(*remoteChannel, "parameters");
        for (TMeasuredParameter* parameter : channel->MeasuredParameters())
            if (!FindJSONObjectByID(parameters, parameter->GUID().D1)) return true;
    }
    // Reached without a channel array only when this device has no channels either; otherwise the
    // loop above has already returned true.
    if (!channels || !channels->is_array()) return false;
    for (const json& remoteChannel : *channels) {
        uint32_t id = 0;
        // Elements without a readable id are ignored here as in SynchronizeStructureData, so they
        // do not count as a change.
        if (!remoteChannel.is_object() || !ReadID(remoteChannel, id)) continue;
        const TChannel* channel = FindChannelByID(*this, id);
        if (!channel) return true;
        const json* parameters = Member(remoteChannel, "parameters");
        if (!parameters || !parameters->is_array()) continue;
        for (const json& remote : *parameters) {
            uint32_t parameterId = 0;
            if (!remote.is_object() || !ReadID(remote, parameterId)) continue;
            if (!FindParameterByID(*channel, parameterId)) return true;
        }
    }
    return false;
}

// --- Structure ---------------------------------------------------------------------------------

bool TDeviceKivRemote::SynchronizeStructure(const std::string& text) {
    const json data = ParseObject(text);
    // Null means the text was not a JSON object.
    if (data.is_null()) return false;
    return SynchronizeStructureData(data);
}

// Adds what is new and updates what is found by id; it removes nothing, so channels and parameters
// the peer no longer has stay here with their columns. Elements without a usable id are skipped.
// The menu handler calls it under the device's lock.
bool TDeviceKivRemote::SynchronizeStructureData(const json& data) {
    if (!data.is_object()) return false;
    const json* channels = Member(data, "channels");
    if (channels && channels->is_array()) {
        for (const json& remoteChannel : *channels) {
            uint32_t channelId = 0;
            if (!remoteChannel.is_object() || !ReadID(remoteChannel, channelId)) continue;
            TChannel* channel = FindChannelByID(*this, channelId);
            std::unique_ptr<TChannel> newChannel;
            if (!channel) {
                // The peer's id goes into the new channel, so that later documents find it again.
                newChannel = std::make_unique<TChannel>(this, channelId);
                // Remains valid after newChannel is moved into Channels, because the move hands
                // over the pointer and not the object.
                channel = newChannel.get();
            }
            // A new channel joins the device once filled in, also when a step below fails.
            auto adoptChannel = [&] {
                // A channel that was already there has nothing to join, and it gets no second
                // column.
                if (!newChannel) return;
                Channels.push_back(std::move(newChannel));
                channel->AddColumn();
            };
            try {
                // A channel that arrives without a name gets the default one, also when it had
                // another name before.
                if (!TextMember(remoteChannel, "name", channel->Name)) channel->Name = _RSChannelOne();
                const json* parameters = Member(remoteChannel, "parameters");
                if (parameters && parameters->is_array()) {
                    for (const json& remote : *parameters) {
                        uint32_t id = 0;
                        if (!remote.is_object() || !ReadID(remote, id)) continue;
                        const std::string type = TextOrEmpty(remote, "type");
                        // Only these two types can be built here. The test comes before the
                        // search, so a local parameter with this id also stays as it is.
                        if (type != "double" && type != "integer") continue;
                        // The type in the document matters only for a new parameter; one found by
                        // its id keeps its class.
                        TParameter* parameter = FindParameterByID(*channel, id);
                        std::unique_ptr<TParameter> newParameter;
                        if (!parameter) {
                            if (type == "double")
                                newParameter = std::make_unique<TMeasuredDoubleParameter>(channel, id);
                            else
                                newParameter = std::make_unique<TMeasuredIntegerParameter>(channel, id);
                            parameter = newParameter.get();
                        }
                        auto adoptParameter = [&] {
                            if (!newParameter) return;
                            // The parameter has to be in the list and fully described before its
                            // columns are added, which is why this runs after the fields below are
                            // filled in.
                            channel->Parameters.push_back(std::move(newParameter));
                            parameter->AddColumns();
                        };
                        try {
                            // Unlike the channel's name, these texts become empty when the peer
                            // leaves them out.
                            parameter->Name = TextOrEmpty(remote, "name");
                            parameter->Symbol = TextOrEmpty(remote, "symbol");
                            parameter->Description = TextOrEmpty(remote, "description");
                            if (auto* numeric = dynamic_cast<INumericParameter*>(parameter))
                                numeric->SetUnits(TextOrEmpty(remote, "units"));
                            if (auto* asDouble = dynamic_cast<IDoubleParameter*>(parameter)) {
                                int64_t decimal = 0;
                                const json* value = Member(remote, "decimal");
                                // Set back to 0 because a failed read may have left something
                                // behind: for "2x" the number is already 2 when the text is
                                // refused.
                                if (!value || !ReadInt64(*value, decimal)) decimal = 0;
                                // Clamped as a 64-bit number before the cast, which could
                                // otherwise cut a huge one down to an arbitrary small one: 40
                                // gives 15 and -2 gives 0.
                                asDouble->SetDecimal(int32_t(std::clamp<int64_t>(decimal, 0, CMaxDecimal)));
                            }
                        } catch (...) {
                            // The parameter joins with what was set so far, and then the exception
                            // goes on to the channel's handler.
                            adoptParameter();
                            throw;
                        }
                        adoptParameter();
                    }
                }
            } catch (...) {
                // Keeps the parameters that were already adopted into a new channel, which would
                // be destroyed with it otherwise.
                adoptChannel();
                throw;
            }
            adoptChannel();
        }
    }
    // Set before the save, so the flag is already true when the device is written.
    FInitialized = true;
    TDevice::SaveDevice(*this);
    SynchronizedAttachVisualDelegates();
    return true;
}

// Requests the structure on demand, also for a device that is already initialized. Failures are
// raised as exceptions here, not put into ErrorString as in a poll.
void TDeviceKivRemote::SynchronizeStructureMenuItemClick() {
    std::string document;
    const bool tcp = dynamic_cast<ICommunicationTerminalKivEthernet*>(CommunicationTerminal.get()) != nullptr;
    // The two sources differ in form as in ReadDevice: the TCP answer has an envelope that is
    // removed further down, the MQTT text is used as it is.
    if (tcp) {
        if (!CommunicationTerminalKivEthernet().Data(document, "structure"))
            throw Exception(rs::_RSRemoteConnectionError());
    } else {
        if (!CommunicationTerminalKivMQTT().ColdStartRetrieve(document)) throw Exception(rs::_RSMQTTConnectionError());
    }
    if (document.empty()) throw Exception(_RSUnknownError());
    const json answer = ParseObject(document);
    json data;
    if (tcp) {
        const json* content = Member(answer, "data");
        // ParseObject gives null for malformed text, and TrueMember then reads as false, so that
        // case ends here as well.
        if (!TrueMember(answer, "success") || !content || !content->is_object()) throw Exception(rs::_RSInvalidJSON());
        data = *content;
    } else {
        if (answer.is_null()) throw Exception(rs::_RSInvalidJSON());
        data = answer;
    }
    {
        // A poll of this device walks the same lists.
        TDeviceLock lock(*this);
        if (!SynchronizeStructureData(data)) throw Exception(rs::_RSStructureSynchronizationError());
    }
    // The lock has been released by now, so neither the journal nor the message holds up a poll.
    // Without a journal the entry is skipped.
    if (GJournal) JournalRemoteDeviceStructureSynchronized(*GJournal, this, CurrentUser());
    UserInteraction().ShowMessage(rs::_RSStructureSynchronized());
}

// --- History -----------------------------------------------------------------------------------

void TDeviceKivRemote::SynchronizeStatisticMenuItemClick() {
    // Proposes today in local time, from 00:00:00 to 23:59:59. Each end is converted on its own
    // instead of adding 24 hours to the start, so days on which the clock changes come out right.
    TDateTimeParts day = UnixMsToLocal(NowUnixMs());
    day.Hour = 0;
    day.Minute = 0;
    day.Second = 0;
    day.Millisecond = 0;
    int64_t start = LocalToUnixMs(day);
    day.Hour = 23;
    day.Minute = 59;
    day.Second = 59;
    int64_t end = LocalToUnixMs(day);
    // The dialog changes start and end in place; a false result ends the action with nothing
    // begun.
    if (!UserInteraction().InputDateTimePeriod(rs::_RSStatisticSynchronization(),
                                               rs::_RSEnterStatisticSynchronizationPeriod(), start, end))
        return;
    StartStatisticSynchronization(start, end);
}

void TDeviceKivRemote::StartStatisticSynchronization(int64_t start, int64_t end) {
    TThread::CreateAnonymousThread(
        [this, start, end, token = BeginBackgroundTask()]() mutable {
            // Moved into a local so that it is released when the body ends, also by an exception,
            // and not when the closure happens to be destroyed.
            const auto held = std::move(token);
            RunStatisticSynchronization(start, end);
        },
        TDevice::FAnonymousThreadTerminated);
}

bool TDeviceKivRemote::DownloadRemoteStatistic(int64_t start, int64_t end, std::vector<std::string>& lines,
                                               const TProgressProcedure& progress) {
    // Raises an exception for any terminal other than TCP.
    return CommunicationTerminalKivEthernet().Archive(start, end, lines, progress);
}

// Stores one database row per line. Each line wraps its row:
// {"data":{"timestamp":1000,"parameters":[{"id":7,"value":"21.5"}]}}. Lines that do not have this
// form are skipped, and the result is still true.
bool TDeviceKivRemote::ParseRemoteStatistic(const std::vector<std::string>& lines,
                                            const TProgressProcedure& progress) {
    const size_t count = lines.size();
    for (size_t i = 0; i < count; ++i) {
        const json row = ParseObject(lines[i]);
        const json* data = Member(row, "data");
        if (!data || !data->is_object()) continue;
        const json* timestampValue = Member(*data, "timestamp");
        const json* parameters = Member(*data, "parameters");
        int64_t timestamp = 0;
        // A row needs a readable time and a parameter array; without either it is not stored.
        if (!timestampValue || !ReadInt64(*timestampValue, timestamp) || !parameters || !parameters->is_array())
            continue;
        TFieldDataArray fields;
        std::set<const TMeasuredParameter*> taken;
        for (const json& element : *parameters) {
            uint32_t id = 0;
            const json* value = Member(element, "value");
            // An element without "value" stood for NULL at the peer, so its column is simply not
            // named in the row.
            if (!element.is_object() || !ReadID(element, id) || !value) continue;
            const TMeasuredParameter* parameter = FindMeasuredParameterByID(*this, id);
            // One value per column: a repeated id would make the row's statement fail.
            if (!parameter || !taken.insert(parameter).second) continue;
            std::string literal;
            // Text that is no number is dropped alone; the other values of the row are still
            // stored.
            if (!SQLNumberLiteral(*value, literal)) continue;
            fields.emplace_back(parameter->GetMeasureFieldName(), std::move(literal));
        }
        Store().WriteToDatabaseDownload(timestamp, fields, 1);
        if (progress) progress(int(std::nearbyint(double(i) / double(count) * 100.0)));
    }
    return true;
}

// Runs on the background thread: downloads all lines first, then parses and stores them in one
// session, so no database transaction is open during the network transfer.
void TDeviceKivRemote::RunStatisticSynchronization(int64_t start, int64_t end) {
    TProgressTask task(Name, rs::_RSSynchronizingStatistic(), 100, rs::_RSSynchronizeAndParseStatisticInterrupted());
    // Lets the device cancel its background tasks from its side, in addition to the user
    // cancelling the progress task.
    task.CancelledFrom = [this] { return BackgroundTasksCancelled(); };
    task.Run([&] {
        // Builds one progress procedure per stage, each owning its text, which is why the text is
        // moved into the inner lambda.
        auto callback = [&task](std::string text) {
            return task.Callback([text = std::move(text)](IProgress& progress, int32_t percent) {
                progress.UpdateProgress(text, float(percent));
            });
        };
        std::vector<std::string> lines;
        const bool downloaded = DownloadRemoteStatistic(start, end, lines, callback(rs::_RSSynchronizingStatistic()));
        // Tested before the download's result, so that a cancelled download is reported as
        // interrupted and not as a synchronization error.
        task.CheckCancelled();
        if (!downloaded) throw Exception(rs::_RSStatisticSynchronizationError());
        // An empty answer is reported as such, before a session is opened.
        if (lines.empty()) throw Exception(rs::_RSRemoteDeviceStatisticIsEmpty());
        // Its own connection and transaction: a rollback takes back only these rows, never the
        // ones polling stores meanwhile.
        TDeviceDownloadSession session(*this);
        task.Progress().UpdateProgress(rs::_RSParsingStatistic(), 0);
        ParseRemoteStatistic(lines, callback(rs::_RSParsingStatistic()));
        // Reached only once all lines have been gone through; an exception from parsing or storing
        // leaves the block without a commit.
        session.Commit();
    });
    // This is not the thread of the menu handler, hence SynchronizedCurrentUser where that handler
    // calls CurrentUser directly.
    if (GJournal)
        JournalRemoteDeviceStatisticSynchronized(*GJournal, this, start, end, SynchronizedCurrentUser());
    TProgressTask::Message(rs::_RSSynchronizeAndParseStatisticSuccess());
}

void RegisterDeviceKivRemoteClasses() {
    static std::once_flag once;
    // The model units, strings and both terminal classes are registered before the device class,
    // whose type refers to those terminals by name.
    std::call_once(once, [] {
        RegisterModelUnits();
        RegisterDeviceKivRemoteStrings();
        RegisterCommunicationTerminalKivEthernetClasses();
        RegisterCommunicationTerminalKivMQTTClasses();
        RegisterDeviceClass(MakeDeviceClass<TDeviceKivRemote>("TDeviceKivRemote"));
    });
}

}  // namespace varno
