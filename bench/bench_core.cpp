// Costs of the core routines that run per value or per configuration key.
#include <benchmark/benchmark.h>

#include "core/IniFilesUnit.h"
#include "core/StringsUnit.h"

using namespace varno;

// Times reading a value stored as "21,5" from an in-memory ini file of 50 sections, with the key
// in another letter case, and comparing two Cyrillic strings that differ in case alone; setup
// stays outside the loops.
static void BM_IniReadFloat(benchmark::State& state) {
    TMemIniFile ini;
    for (int i = 0; i < 50; ++i) ini.WriteString("Section" + std::to_string(i), "Value", "21,5");
    for (auto _ : state) benchmark::DoNotOptimize(ini.ReadFloat("Section25", "value", 0));
}
BENCHMARK(BM_IniReadFloat);

static void BM_SameTextCyrillic(benchmark::State& state) {
    const std::string a = "Температура воздуха";
    const std::string b = "ТЕМПЕРАТУРА ВОЗДУХА";
    for (auto _ : state) benchmark::DoNotOptimize(SameText(a, b));
}
BENCHMARK(BM_SameTextCyrillic);
