/*
 * Binds the variables of a formula to parameters by GUID and keeps those bindings right through
 * saving, loading and copying. Variables holds the lasting (name, GUID) pairs; Prepare turns them
 * into the pointers in PreparedVariables that a calculation reads. In a poll cycle the parameters
 * of a device are prepared first and calculated afterwards. For stored rows a squire takes the
 * place of the live parameters and answers with column literals.
 */
#include "model/CalculatedParameterUnit.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "core/ExceptionsUnit.h"
#include "core/StringsUnit.h"
#include "model/ChannelUnit.h"
#include "model/DeviceUnit.h"
#include "model/DevicesUnit.h"
#include "model/formula/CommonCalculationFunctionsUnit.h"

namespace varno {

namespace {
// emplace leaves an existing entry alone and reports it, so a repeated name raises instead of
// silently hiding one of its two bindings.
void AddPreparedVariable(std::map<std::string, TParameter*, std::less<>>& map, const std::string& name,
                         TParameter* parameter) {
    if (!map.emplace(name, parameter).second) throw Exception(Format("Duplicates not allowed: %s", name));
}
}  // namespace

void RegisterCalculatedParameterStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The function object has to exist before a formula is compiled, because the scope "CCF"
        // is offered only when it does.
        InitializeCommonCalculationFunctionsUnit();
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSVariableNotFound, "Variable not found!"},
            {&_RSVariableInactive, "Variable inactive!"},
            {&_RSVariableDeviceNotPolling, "Variable is not polling!"},
            {&_RSVariableError, "Variable error!"},
            {&_RSFormulaCalculationError, "Calculation error!"},
        });
    });
}

// Without an owner, or with an owner outside a device, only the device list is searched.
TParameter* FindVariableParameter(const TParameter* owner, const TGUID& guid) {
    // The own device first: it may not be in the device list yet while it is being loaded.
    if (const TDevice* device = owner ? owner->OwnerDevice() : nullptr)
        for (const auto& channel : device->Channels)
            for (const auto& parameter : channel->Parameters)
                if (parameter->GUID() == guid) return parameter.get();
    return FindParameterByGUID(guid);
}

// --- TCalculatedParameter ------------------------------------------------------------------------

void TCalculatedParameter::SaveParameter(TCustomIniFile& ini, const std::string& section) const {
    TParameter::SaveParameter(ini, section);
    // The numbers run from 0 without gaps, because LoadParameter stops at the first missing one.
    for (size_t i = 0; i < Variables.size(); ++i) {
        ini.WriteString(section, Format("VariableName%d", i), Variables[i].first);
        ini.WriteGUID(section, Format("VariableGUID%d", i), Variables[i].second);
    }
    ini.WriteString(section, "Formula", Formula);
}

void TCalculatedParameter::LoadParameter(const TCustomIniFile& ini, const std::string& section) {
    TParameter::LoadParameter(ini, section);
    // With VariableName0, VariableName1 and VariableName3 in the section, two variables are read
    // and the last is ignored. A name without its GUID is kept with the empty GUID. Entries are
    // appended, so the parameter should start with none.
    for (int i = 0; ini.ValueExists(section, Format("VariableName%d", i)); ++i)
        Variables.emplace_back(ini.ReadString(section, Format("VariableName%d", i), ""),
                               ini.ReadGUID(section, Format("VariableGUID%d", i), TGUID::Empty()));
    Formula = ini.ReadString(section, "Formula", Formula);
    try {
        // The call is virtual, so a class that compiles its formula does so here, after the
        // variables and the text have been read.
        Prepare();
    } catch (const std::exception&) {
        // The expression stays uncompiled: every calculation shows "Calculation error!" and
        // the user can mend the formula, instead of the device vanishing from the list.
    }
}

// A copy's parameters have GUIDs of their own, so a binding inside the source device is carried
// over by position: within the channel for a neighbour, within the device otherwise. A binding to
// another device, or to a parameter that is not found, keeps its GUID.
void TCalculatedParameter::Assign(const TParameter& source) {
    TParameter::Assign(source);
    const auto* from = dynamic_cast<const TCalculatedParameter*>(&source);
    if (!from) return;
    const TDevice* sourceDevice = from->OwnerDevice();
    for (const auto& [name, guid] : from->Variables) {
        TGUID bound = guid;
        const TParameter* variable = FindVariableParameter(from, guid);
        if (variable && sourceDevice && variable->OwnerDevice() == sourceDevice) {
            if (variable->Owner() == from->Owner()) {
                const int index = variable->IndexInChannel();
                if (Owner() && index >= 0 && size_t(index) < Owner()->Parameters.size())
                    bound = Owner()->Parameters[size_t(index)]->GUID();
            } else if (const TDevice* device = OwnerDevice()) {
                // This parameter's channel may not be in its device's list yet while the device
                // is being copied: it then counts after the channels already there.
                std::vector<const TParameter*> all;
                // Say the listed channels hold 4 and 3 parameters and the own channel, not listed
                // yet, holds 2: these two take positions 7 and 8. If the channel is listed, adding
                // it again would count its parameters twice.
                bool ownChannelListed = false;
                for (const auto& channel : device->Channels) {
                    if (channel.get() == Owner()) ownChannelListed = true;
                    for (const auto& parameter : channel->Parameters) all.push_back(parameter.get());
                }
                if (!ownChannelListed && Owner())
                    for (const auto& parameter : Owner()->Parameters) all.push_back(parameter.get());
                const int index = variable->IndexInDevice();
                if (index >= 0 && size_t(index) < all.size()) bound = all[size_t(index)]->GUID();
            }
            // A position the copy does not have yet keeps the source's binding.
        }
        Variables.emplace_back(name, bound);
    }
    // Nothing is prepared here, because RebindCalculatedVariablesOfCopy may still change the
    // GUIDs. The names are unchanged, so the text fits as it is.
    Formula = from->Formula;
}

// The map holds plain pointers and is refreshed only here, so call this again after parameters are
// removed or rebound and before the next calculation. A variable whose parameter is not found is
// left out, not raised; reading it later reports the failure.
void TCalculatedParameter::Prepare() {
    PreparedVariables.clear();
    for (const auto& [name, guid] : Variables)
        if (TParameter* parameter = FindVariableParameter(this, guid))
            AddPreparedVariable(PreparedVariables, name, parameter);
}

void TCalculatedParameter::InitializeParameter(const std::vector<TParameter*>& sources, const std::string& formula) {
    Variables.clear();
    // The sources must not be null. Two of them give X0 and X1, the names the formula has to use.
    for (size_t i = 0; i < sources.size(); ++i) Variables.emplace_back(Format("X%d", i), sources[i]->GUID());
    Formula = formula;
    Prepare();
}

bool TCalculatedParameter::HasExternalVariables() const {
    const TDevice* device = OwnerDevice();
    for (const auto& variable : Variables) {
        const TParameter* parameter = FindVariableParameter(this, variable.second);
        // A variable bound to nothing counts as external too.
        if (!parameter || parameter->OwnerDevice() != device) return true;
    }
    return false;
}

std::string TCalculatedParameter::GetResolvedFormula() const {
    // Whole names only, so that X1 does not eat the start of X11.
    const auto identifierChar = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    };
    std::string result = Formula;
    for (const auto& [name, guid] : Variables) {
        // An empty name would match at every position and the replacement loop would not end.
        if (name.empty()) continue;
        const TParameter* parameter = FindVariableParameter(this, guid);
        if (!parameter) continue;
        const std::string text = parameter->GUID().ToString();
        // For X1 in "X1+X11" the match at 0 is followed by "+" and is replaced. The next match is
        // followed by "1", so it is skipped and left for the variable X11. The comparison is
        // case-sensitive.
        for (size_t at = result.find(name); at != std::string::npos;) {
            const size_t end = at + name.size();
            if ((at > 0 && identifierChar(result[at - 1])) || (end < result.size() && identifierChar(result[end]))) {
                at = result.find(name, at + 1);
                continue;
            }
            result.replace(at, name.size(), text);
            // The search goes on behind the inserted GUID text, so this name is not looked for
            // inside it.
            at = result.find(name, at + text.size());
        }
    }
    return result;
}

// --- Squires -------------------------------------------------------------------------------------

void TCalculatedParameterSquire::Prepare(const TCalculatedVariables& variables, const TCalculatedFieldPairs& pairs1,
                                         const TCalculatedFieldPairs& pairs2, const TParameter* owner) {
    PreparedVariables.clear();
    for (const auto& [name, guid] : variables) {
        const TParameter* parameter = FindVariableParameter(owner, guid);
        if (!parameter) continue;
        const std::string column = parameter->MeasureFieldName();
        // Both lists are read to the end, so a column present in both raises instead of the first
        // one winning. A variable whose column is in neither gets no entry and reads as NULL.
        for (const auto* pairs : {&pairs1, &pairs2})
            for (const auto& [field, value] : *pairs)
                if (field == column && !PreparedVariables.emplace(name, value).second)
                    throw Exception(Format("Duplicates not allowed: %s", name));
    }
}

std::string TCalculatedParameterSquire::GetVariableValue(const std::string& name) const {
    const auto it = PreparedVariables.find(name);
    return it == PreparedVariables.end() ? std::string("NULL") : it->second;
}

int TCalculatedParameterSquire::FindIndexedMember(std::string_view name) const {
    return SameText(name, "V") ? 0 : -1;
}

TFormulaValue TCalculatedParameterSquire::GetIndexedValue(int, std::string_view index) {
    const auto it = PreparedVariables.find(index);
    return FormulaValueFromText(it == PreparedVariables.end() ? std::string_view("NULL") : it->second);
}

std::string PrepareSquireExpression(const TCalculatedParameter& parameter) {
    // The same two rewriting steps as for live values, but with "Squire" as the variable scope, so
    // the squire must be given to the compiler under that name.
    return PrepareVariables(TCommonCalculationFunctions::PrepareExpression(parameter.Formula), "Squire");
}

void RebindCalculatedVariablesOfCopy(TDevice& copy, const TDevice& source) {
    // This flat list is a snapshot, so every channel must have been copied before the call. With
    // source channels of 3 and 2 parameters, a variable on the first parameter of the second
    // channel has index 3 and is bound to copied[3].
    const std::vector<TParameter*> copied = copy.Parameters();
    for (size_t c = 0; c < copy.Channels.size() && c < source.Channels.size(); ++c) {
        // A copied channel holds the calculated parameters in the source channel's order.
        const auto targets = copy.Channels[c]->GetCalculatedParameters();
        const auto origins = source.Channels[c]->GetCalculatedParameters();
        for (size_t p = 0; p < targets.size() && p < origins.size(); ++p) {
            TCalculatedParameter& target = *targets[p];
            const TCalculatedParameter& origin = *origins[p];
            for (size_t v = 0; v < target.Variables.size() && v < origin.Variables.size(); ++v) {
                const TParameter* variable = FindVariableParameter(&origin, origin.Variables[v].second);
                // Variables of other devices keep their binding, and those within the same channel
                // were already bound by Assign.
                if (!variable || variable->OwnerDevice() != &source || variable->Owner() == origin.Owner()) continue;
                const int index = variable->IndexInDevice();
                // Only the GUID changes; the pointers in PreparedVariables follow at the next
                // Prepare.
                if (index >= 0 && size_t(index) < copied.size()) target.Variables[v].second = copied[size_t(index)]->GUID();
            }
        }
    }
}

// --- Poll cycle steps ----------------------------------------------------------------------------

void PrepareCalculatedParameters(const TDevice& device) {
    // A formula that does not compile must not leave the parameters after it unprepared: all
    // are prepared, then the first failure goes on.
    std::exception_ptr failure;
    for (auto* parameter : device.CalculatedParameters()) {
        try {
            parameter->Prepare();
        } catch (...) {
            // Later failures are dropped, so the caller sees the one that comes first in parameter
            // order.
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

// The order shows in the values: a formula that reads another calculated parameter gets this
// cycle's value if that one stands earlier in the device, and the previous cycle's if it stands
// later.
void CalculateCalculatedParameters(const TDevice& device) {
    for (const auto& channel : device.Channels)
        for (const auto& parameter : channel->Parameters)
            if (auto* calculated = parameter->AsCalculated()) calculated->CalculateValue();
}

}  // namespace varno
