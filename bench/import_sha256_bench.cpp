// SHA-256 of a 200 MiB file: the import's hashing (and its whole copy-and-hash step) beside
// sha256sum on the same file in the same run. Compare the bytes_per_second columns.
#include "platform/sha256.h"
#include "read_only_file.h"
#include "source_copy.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

namespace {

constexpr std::int64_t kFileBytes = 200LL * 1024 * 1024;

// One file for every benchmark of the run, in a private temporary folder.
const std::filesystem::path &sourceFile()
{
    static QTemporaryDir dir;
    static const std::filesystem::path file = [] {
        const std::filesystem::path path = dir.filePath("source.bin").toStdString();
        std::ofstream out(path, std::ios::binary);
        std::mt19937_64 random(7);
        std::vector<std::uint64_t> block(1 << 17);
        for (std::int64_t written = 0; written < kFileBytes;
             written += static_cast<std::int64_t>(block.size() * sizeof(std::uint64_t))) {
            for (auto &word : block) {
                word = random();
            }
            out.write(reinterpret_cast<const char *>(block.data()),
                      static_cast<std::streamsize>(block.size() * sizeof(std::uint64_t)));
        }
        return path;
    }();
    return file;
}

void BM_Sha256OfFile(benchmark::State &state)
{
    const auto &file = sourceFile();
    std::vector<char> buffer(SourceCopy::kChunk);
    for (auto _ : state) {
        ReadOnlyFile input(file);
        Sha256 sha;
        while (const std::size_t got = input.readSome(buffer.data(), buffer.size())) {
            sha.update(buffer.data(), got);
        }
        benchmark::DoNotOptimize(sha.hexDigest());
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_CopyAndHash(benchmark::State &state)
{
    const auto &file = sourceFile();
    const auto target = file.parent_path() / "copy.bin";
    for (auto _ : state) {
        benchmark::DoNotOptimize(SourceCopy::copyAndHash(file, target, kFileBytes));
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_Sha256sumTool(benchmark::State &state)
{
    const std::string command = "sha256sum '" + sourceFile().string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("sha256sum failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

} // namespace

BENCHMARK(BM_Sha256OfFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_CopyAndHash)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Sha256sumTool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_MAIN();
