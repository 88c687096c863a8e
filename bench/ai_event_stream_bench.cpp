// The streamed AI answer's parser on 4 MB of events fed one byte at a time, the worst cutting a
// connection can give it, with prose in several scripts so that sequences are cut too.
#include "account/ai_event_stream.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr std::size_t kStreamBytes = 4 * 1024 * 1024;

std::string longStream()
{
    const std::string texts[] = {"The answer goes on with plain prose, ", "with accents: é à ü, ",
                                 "وبالعربية أيضا، ",
                                 "and math $\\\\frac{a}{b}$ \\\"quoted\\\" 𝑥\\n"};
    std::string stream;
    for (std::size_t i = 0; stream.size() < kStreamBytes; ++i)
        stream += "data: {\"type\":\"delta\",\"text\":\"" + texts[i % 4] + "\"}\n\n";
    stream += "data: {\"type\":\"done\",\"code\":\"completed\"}\n\n";
    return stream;
}

void streamInOneByteChunks(benchmark::State &state)
{
    const std::string stream = longStream();
    for (auto _ : state) {
        app::ai::AiEventStream parser;
        for (std::size_t at = 0; at < stream.size(); ++at)
            parser.feed(std::string_view(stream).substr(at, 1));
        if (parser.finish() != app::ai::AiEventStream::Failure::None || !parser.done())
            state.SkipWithError("the stream did not parse");
        benchmark::DoNotOptimize(parser.text().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

BENCHMARK(streamInOneByteChunks)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
