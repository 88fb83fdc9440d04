// What compressing an answer costs the web server: a 64 MiB CSV export streamed in 64 KiB blocks,
// and fixed pages of a few sizes, through the server's own compressors, gzip against brotli.
// Counters: the compressed size as a share of the input.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "services/WebCodingsUnit.h"

namespace varno {
namespace {

// Rows as a grid export writes them: a time, values, a channel name.
std::string CsvText(size_t size) {
    std::string text;
    text.reserve(size + 256);
    unsigned seed = 1;
    char line[256];
    for (int row = 0; text.size() < size; ++row) {
        seed = seed * 1103515245u + 12345u;
        std::snprintf(line, sizeof line, "%02d.03.2024 %02d:%02d:%02d\t%u,%02u\t%u,%u\tКанал %d\tнорма\n",
                      row / 86400 % 28 + 1, row / 3600 % 24, row / 60 % 60, row % 60, seed >> 16 & 127u,
                      seed >> 8 & 63u, seed >> 20 & 63u, seed >> 4 & 7u, row % 16);
        text += line;
    }
    text.resize(size);
    return text;
}

void Streamed(benchmark::State& state, TWebEncoding encoding) {
    static const std::string text = CsvText(64 << 20);
    constexpr size_t CBlock = 64 * 1024;
    size_t compressed = 0;
    for (auto _ : state) {
        compressed = 0;
        const auto compressor = MakeWebCompressor(encoding);
        const auto sink = [&](const char*, size_t length) { compressed += length; };
        for (size_t at = 0; at < text.size(); at += CBlock)
            compressor->Compress(text.data() + at, std::min(CBlock, text.size() - at), false, sink);
        compressor->Compress(nullptr, 0, true, sink);
        benchmark::DoNotOptimize(compressed);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
    state.counters["ratio"] = double(compressed) / double(text.size());
}
BENCHMARK_CAPTURE(Streamed, Gzip, TWebEncoding::Gzip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Streamed, Brotli, TWebEncoding::Brotli)->Unit(benchmark::kMillisecond)->UseRealTime();

void Fixed(benchmark::State& state, TWebEncoding encoding) {
    const std::string text = CsvText(size_t(state.range(0)));
    size_t compressed = 0;
    for (auto _ : state) {
        compressed = 0;
        MakeWebCompressor(encoding, text.size())->Compress(text.data(), text.size(), true,
                                                           [&](const char*, size_t length) { compressed += length; });
        benchmark::DoNotOptimize(compressed);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * text.size()));
    state.counters["ratio"] = double(compressed) / double(text.size());
}
BENCHMARK_CAPTURE(Fixed, Gzip, TWebEncoding::Gzip)->Arg(16 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Fixed, Brotli, TWebEncoding::Brotli)->Arg(16 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varno
