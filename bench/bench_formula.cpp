// Costs of the formula engine: one evaluation runs per calculated parameter per poll and per
// stored row of a recalculation or a view column, so it must stay far below a microsecond.
#include <benchmark/benchmark.h>

#include <string>

#include "model/formula/BindingExpressionUnit.h"
#include "model/formula/CommonCalculationFunctionsUnit.h"

using namespace varno;

namespace {

// Ten arithmetic operations over three variables.
const char* const CTenOperations = "((X0+X1)*X2-X0/2+X1*3-X2)/(X0-1.5)+7";

std::string Prepared(const char* formula) {
    return PrepareVariables(TCommonCalculationFunctions::PrepareExpression(formula), "Self");
}

}  // namespace

static void BM_EvaluateTenOperationsThreeVariables(benchmark::State& state) {
    InitializeCommonCalculationFunctionsUnit();
    TFormulaVariables vars;
    vars.SetValue("X0", 21.5);
    vars.SetValue("X1", 48.0);
    vars.SetValue("X2", 1013.25);
    TBindingExpression e(Prepared(CTenOperations));
    e.Compile({{"CCF", GCommonCalculationFunctions.get()}, {"Self", &vars}});
    for (auto _ : state) benchmark::DoNotOptimize(e.Evaluate());
}
BENCHMARK(BM_EvaluateTenOperationsThreeVariables);

static void BM_CalculateTenOperationsThreeVariables(benchmark::State& state) {
    InitializeCommonCalculationFunctionsUnit();
    TFormulaVariables vars;
    vars.SetValue("X0", 21.5);
    vars.SetValue("X1", 48.0);
    vars.SetValue("X2", 1013.25);
    TBindingExpression e(Prepared(CTenOperations));
    e.Compile({{"CCF", GCommonCalculationFunctions.get()}, {"Self", &vars}});
    for (auto _ : state) benchmark::DoNotOptimize(e.Calculate().Value);
}
BENCHMARK(BM_CalculateTenOperationsThreeVariables);

// The heat-load index: two bisections of 18 steps each dominate.
static void BM_EvaluateTL1(benchmark::State& state) {
    InitializeCommonCalculationFunctionsUnit();
    TFormulaVariables vars;
    vars.SetValue("X0", 25);
    vars.SetValue("X1", 30);
    vars.SetValue("X2", 50);
    TBindingExpression e(Prepared("TL1(X0, X1, X2, 1013.25)"));
    e.Compile({{"CCF", GCommonCalculationFunctions.get()}, {"Self", &vars}});
    for (auto _ : state) benchmark::DoNotOptimize(e.Evaluate());
}
BENCHMARK(BM_EvaluateTL1);

// Preparation and compilation run once per formula (load, start of polling, settings change).
static void BM_PrepareAndCompileTenOperations(benchmark::State& state) {
    InitializeCommonCalculationFunctionsUnit();
    TFormulaVariables vars;
    for (auto _ : state) {
        TBindingExpression e(Prepared(CTenOperations));
        e.Compile({{"CCF", GCommonCalculationFunctions.get()}, {"Self", &vars}});
        benchmark::DoNotOptimize(e.Compiled());
    }
}
BENCHMARK(BM_PrepareAndCompileTenOperations);
