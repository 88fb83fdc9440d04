/*
 * Orders thresholds, copies them between a parameter and a working list, and derives the label and
 * decimals of the value row. Copies are made by the parameter that will own them, through
 * CreateThreshold and then Assign, so each gets the kind of threshold that parameter creates.
 */
#include "settings/ThresholdsSettingsUnit.h"

#include <algorithm>
#include <mutex>

#include "core/StringsUnit.h"
#include "model/ModelInterfacesUnit.h"

namespace varno {

void RegisterThresholdsSettingsStrings() {
    static std::once_flag once;
    std::call_once(once, [] {
        TLanguageManager::GetInstance().AddEnglishResourceStrings({
            {&_RSDeleteThresholdPrompt, "Delete threshold \"%s\"?"},
        });
    });
}

int CompareThresholds(const TThreshold* a, const TThreshold* b) {
    // A missing threshold counts 1 and a present one 0: null against present gives 1 and sorts
    // last, two nulls give 0.
    if (!a || !b) return (a ? 0 : 1) - (b ? 0 : 1);
    auto* na = dynamic_cast<const TNumericThreshold*>(a);
    auto* nb = dynamic_cast<const TNumericThreshold*>(b);
    // Direction and value count only when both sides have the matching type; otherwise the
    // comparison falls through to significance.
    if (na && nb && na->Direction != nb->Direction) return na->Direction == TThresholdDirection::Up ? -1 : 1;
    auto* da = dynamic_cast<const TDoubleThreshold*>(a);
    auto* db = dynamic_cast<const TDoubleThreshold*>(b);
    if (da && db && da->Value != db->Value) return da->Value > db->Value ? -1 : 1;
    auto* ia = dynamic_cast<const TIntegerThreshold*>(a);
    auto* ib = dynamic_cast<const TIntegerThreshold*>(b);
    if (ia && ib && ia->Value != ib->Value) return ia->Value > ib->Value ? -1 : 1;
    // Subtracted in reverse so the higher comes first: 3 against 1 gives 1 - 3 = -2.
    return static_cast<int>(b->Significance) - static_cast<int>(a->Significance);
}

void SortThresholds(TThresholdList& thresholds) {
    // Stable, so thresholds that compare equal keep their order.
    std::stable_sort(thresholds.begin(), thresholds.end(),
                     [](const auto& a, const auto& b) { return CompareThresholds(a.get(), b.get()) < 0; });
}

TThresholdList CopyThresholds(TParameter& parameter) {
    TThresholdList copies;
    for (const auto& threshold : parameter.Thresholds) {
        auto copy = parameter.CreateThreshold();
        // A parameter that creates no threshold is skipped, so the result can be shorter than the
        // source.
        if (!copy) continue;
        copy->Assign(*threshold);
        copies.push_back(std::move(copy));
    }
    return copies;
}

TThresholdClass CommonThresholdClass(const std::vector<TParameter*>& parameters) {
    if (parameters.empty() || !parameters.front()) return nullptr;
    const TThresholdClass first = parameters.front()->ThresholdClass();
    for (const TParameter* p : parameters)
        if (!p || p->ThresholdClass() != first) return nullptr;
    return first;
}

void MoveThresholdsToParameter(TParameter& parameter, TThresholdList& working) {
    parameter.Thresholds.clear();
    // Taking from the back reverses the order: A, B, C becomes C, B, A, and working ends up empty.
    while (!working.empty()) {
        parameter.Thresholds.push_back(std::move(working.back()));
        working.pop_back();
    }
}

void CopyThresholdsToParameters(const std::vector<TParameter*>& parameters, const TThresholdList& working) {
    for (TParameter* p : parameters) {
        if (!p) continue;
        // Clears before copying, so working must not be the list of one of these parameters.
        p->Thresholds.clear();
        for (const auto& shown : working) {
            auto copy = p->CreateThreshold();
            if (!copy) continue;
            copy->Assign(*shown);
            p->Thresholds.push_back(std::move(copy));
        }
    }
}

std::string ThresholdValueLabel(const std::string& label, const TParameter* parameter) {
    auto* numeric = dynamic_cast<const INumericParameter*>(parameter);
    if (!numeric || numeric->GetUnits().empty()) return label;
    return Format("%s (%s)", label, numeric->GetUnits());
}

int ThresholdValueDecimals(const TParameter* parameter) {
    // Kept within 0 to 15: -1 gives 0 and 20 gives 15.
    if (auto* d = dynamic_cast<const IDoubleParameter*>(parameter)) return std::clamp(d->GetDecimal(), 0, 15);
    if (dynamic_cast<const IIntegerParameter*>(parameter)) return 0;
    return 6;
}

}  // namespace varno
