// Validating and extracting a 50 MiB EPUB with the import's EPUB steps, beside `unzip -o` of the
// same file into a temporary folder in the same run.
#include "epub_preparation.h"
#include "import_space.h"
#include "import_stage.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

struct Entry
{
    std::string name;
    std::string content;
    bool deflate;
};

void put16(std::string &out, std::uint32_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8 & 0xFF));
}

void put32(std::string &out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

std::string deflateRaw(const std::string &bytes)
{
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A plain ZIP writer: local headers with data, then the central directory and its end record.
std::string zip(const std::vector<Entry> &entries)
{
    std::string file;
    std::string directory;
    for (const Entry &entry : entries) {
        const std::string data = entry.deflate ? deflateRaw(entry.content) : entry.content;
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef *>(entry.content.data()),
                  static_cast<uInt>(entry.content.size())));
        const auto offset = static_cast<std::uint32_t>(file.size());
        const std::uint32_t method = entry.deflate ? 8 : 0;
        std::string header;
        put32(header, 0x04034B50);
        put16(header, 20);
        put16(header, 0);
        put16(header, method);
        put32(header, 0);
        put32(header, crc);
        put32(header, static_cast<std::uint32_t>(data.size()));
        put32(header, static_cast<std::uint32_t>(entry.content.size()));
        put16(header, static_cast<std::uint32_t>(entry.name.size()));
        put16(header, 0);
        file += header + entry.name + data;

        put32(directory, 0x02014B50);
        put16(directory, 20);
        directory += header.substr(4, 26);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, offset);
        directory += entry.name;
    }
    std::string end;
    put32(end, 0x06054B50);
    put32(end, 0);
    put16(end, static_cast<std::uint32_t>(entries.size()));
    put16(end, static_cast<std::uint32_t>(entries.size()));
    put32(end, static_cast<std::uint32_t>(directory.size()));
    put32(end, static_cast<std::uint32_t>(file.size()));
    put16(end, 0);
    return file + directory + end;
}

std::string pageText(int page)
{
    std::string text = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>";
    while (text.size() < 400'000) {
        text += "<p>Page " + std::to_string(page) + ": " + std::to_string(text.size()) +
                " the reader turns the page and reads on.</p>";
    }
    return text + "</body></html>";
}

// About 50 MiB: pictures that do not compress, pages that do, in the usual EPUB layout.
std::string bookBytes()
{
    std::mt19937_64 random(11);
    std::string manifest;
    std::vector<Entry> entries = {{"mimetype", "application/epub+zip", false}};
    entries.push_back({"META-INF/container.xml",
                       "<container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/>"
                       "</rootfiles></container>",
                       true});
    std::vector<Entry> files;
    for (int i = 0; i < 50; ++i) {
        std::string picture("\x89PNG\r\n\x1A\n", 8);
        while (picture.size() < 1'000'000) {
            const std::uint64_t word = random();
            picture.append(reinterpret_cast<const char *>(&word), sizeof word);
        }
        const std::string name = "images/p" + std::to_string(i) + ".png";
        manifest += "<item href=\"" + name + "\" media-type=\"image/png\"/>";
        files.push_back({"OEBPS/" + name, picture, true});
    }
    for (int i = 0; i < 30; ++i) {
        const std::string name = "text/c" + std::to_string(i) + ".xhtml";
        manifest += "<item href=\"" + name + "\" media-type=\"application/xhtml+xml\"/>";
        files.push_back({"OEBPS/" + name, pageText(i), true});
    }
    entries.push_back(
        {"OEBPS/content.opf", "<package><manifest>" + manifest + "</manifest></package>", true});
    entries.insert(entries.end(), files.begin(), files.end());
    return zip(entries);
}

struct Fixture
{
    QTemporaryDir dir;
    std::filesystem::path book;
    std::int64_t bytes = 0;
};

Fixture &fixture()
{
    static Fixture shared = [] {
        Fixture made;
        made.book = made.dir.filePath("book.epub").toStdString();
        const std::string bytes = bookBytes();
        std::ofstream(made.book, std::ios::binary) << bytes;
        made.bytes = static_cast<std::int64_t>(bytes.size());
        return made;
    }();
    return shared;
}

void BM_ValidateAndExtract(benchmark::State &state)
{
    Fixture &shared = fixture();
    const std::filesystem::path staging = shared.dir.filePath("staging").toStdString();
    const ImportSpace space([] { return std::nullopt; });
    for (auto _ : state) {
        const ImportStage stage = ImportStage::create(staging);
        benchmark::DoNotOptimize(
            EpubPreparation(shared.book, shared.bytes, "book.epub", space).run(stage));
        state.PauseTiming();
        std::filesystem::remove_all(stage.folder());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * shared.bytes);
}

void BM_UnzipTool(benchmark::State &state)
{
    Fixture &shared = fixture();
    const std::filesystem::path out = shared.dir.filePath("unzip").toStdString();
    const std::string command =
        "unzip -o -qq '" + shared.book.string() + "' -d '" + out.string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("unzip failed");
            break;
        }
        state.PauseTiming();
        std::filesystem::remove_all(out);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * shared.bytes);
}

} // namespace

BENCHMARK(BM_ValidateAndExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_UnzipTool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK_MAIN();
