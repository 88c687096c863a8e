// Linking a folder of 1,000 books (2 MB each, every one with bytes of its own), 100 of them in a
// subfolder the reader may not open, in the real web view (offscreen) over the real reader
// database, native folder service and page server, driven as the settings page drives it:
// "app.folders.pick" to its reply with the files dropped from the page cache first (cold) and
// with them cached (warm), then "app.folders.refresh" of the unchanged folder. For scale,
// `sha256sum` over the readable files, warm. Times are wall-clock, in milliseconds.
#include "await_task.h"
#include "event_loop.h"
#include "reader_page_host.h"
#include "sample_books.h"
#include "view_samples.h"
#include "zip_writer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

namespace {

using bench::millisecondsOf;
using bench::Samples;
using testsupport::awaitTask;

constexpr int kWaitMs = 600000;
constexpr int kBooks = 1000;
// The last subfolder of a hundred books cannot be opened: the scan passes it by.
constexpr int kUnreadable = 100;
constexpr int kFillerBytes = 2'000'000;

// A small real book with a cover, and a stored entry of bytes of its own that makes it 2 MB.
std::string book(int n)
{
    std::string filler(kFillerBytes, '\0');
    QRandomGenerator random(static_cast<quint32>(n + 1));
    random.fillRange(reinterpret_cast<quint32 *>(filler.data()), filler.size() / 4);
    ZipArchive zip;
    zip.entries.push_back({"mimetype", "application/epub+zip"});
    zip.entries.push_back({"META-INF/container.xml",
                           "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:"
                           "names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
                           "full-path=\"content.opf\" media-type=\"application/oebps-package+"
                           "xml\"/></rootfiles></container>",
                           8});
    zip.entries.push_back(
        {"content.opf",
         "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
         "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Book " +
             std::to_string(n) +
             "</dc:title><dc:creator>An Author</dc:creator></metadata><manifest>"
             "<item id=\"p\" href=\"p.xhtml\" media-type=\"application/xhtml+xml\"/>"
             "<item id=\"f\" href=\"filler.bin\" media-type=\"application/octet-stream\"/>"
             "</manifest><spine><itemref idref=\"p\"/></spine></package>",
         8});
    zip.entries.push_back({"p.xhtml", e2e::xhtmlPage(e2e::prose("Words of a page.", 40)), 8});
    zip.entries.push_back({"filler.bin", filler});
    return zip.build();
}

// Root opens every folder whatever its mode; without these two capabilities the threads started
// afterwards from this one (the folder service's among them) read as a user would.
struct ReadingAsUser
{
    ReadingAsUser()
    {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0)
            throw std::runtime_error("the capabilities could not be read");
        data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        if (::syscall(SYS_capset, &header, data) != 0)
            throw std::runtime_error("the capabilities could not be lowered");
    }
};

class BookFoldersBench
{
public:
    BookFoldersBench()
        : bridge_(host_.startPage())
    {
        awaitTask(bridge_->ready(), kWaitMs);
        shelf_ = host_.home.path() + "/Shelf";
        for (int n = 0; n < kBooks; ++n) {
            const QString folder = shelf_ + QStringLiteral("/part-%1").arg(n / 100);
            QDir().mkpath(folder);
            QFile file(folder + QStringLiteral("/book-%1.epub").arg(n));
            if (!file.open(QIODevice::WriteOnly) ||
                file.write(QByteArray::fromStdString(book(n))) < kFillerBytes)
                throw std::runtime_error("the books were not written");
            if (n < kBooks - kUnreadable)
                files_ << file.fileName();
        }
        closed_ = QFile::encodeName(shelf_ + QStringLiteral("/part-%1").arg(kBooks / 100 - 1));
        if (::chmod(closed_.constData(), 0) != 0)
            throw std::runtime_error("the closed subfolder could not be made");
    }
    // Opened again, so that the home folder can be removed.
    ~BookFoldersBench() { ::chmod(closed_.constData(), 0700); }
    BookFoldersBench(const BookFoldersBench &) = delete;
    BookFoldersBench &operator=(const BookFoldersBench &) = delete;

    void pick(benchmark::State &state, bool cold)
    {
        Samples picks;
        for (auto _ : state) {
            unlinkAll();
            if (cold)
                dropFromCache();
            host_.panels.choices.push_back(shelf_);
            QElapsedTimer timer;
            timer.start();
            const QJsonObject reply = command("app.folders.pick");
            picks.add(millisecondsOf(timer));
            state.SetIterationTime(picks.last() / 1e3);
            if (reply["folders"].toArray().size() != 1 || libraryTotal() != kBooks - kUnreadable) {
                state.SkipWithError("the pick did not link every book");
                return;
            }
        }
        picks.report(state, cold ? "cold" : "warm");
    }

    void refresh(benchmark::State &state)
    {
        Samples refreshes;
        for (auto _ : state) {
            QElapsedTimer timer;
            timer.start();
            command("app.folders.refresh");
            refreshes.add(millisecondsOf(timer));
            state.SetIterationTime(refreshes.last() / 1e3);
            if (libraryTotal() != kBooks - kUnreadable) {
                state.SkipWithError("the refresh changed the library");
                return;
            }
        }
        refreshes.report(state, "refresh");
    }

    void sha256sum(benchmark::State &state)
    {
        Samples sums;
        for (auto _ : state) {
            QProcess process;
            QElapsedTimer timer;
            timer.start();
            process.start(QStringLiteral("sha256sum"), files_);
            if (!process.waitForFinished(kWaitMs) || process.exitCode() != 0) {
                state.SkipWithError("sha256sum failed");
                return;
            }
            sums.add(millisecondsOf(timer));
            state.SetIterationTime(sums.last() / 1e3);
        }
        sums.report(state, "sha256sum");
    }

private:
    // The folder is removed with its books' reading data, so the next pick links it anew.
    void unlinkAll()
    {
        const QJsonArray folders = command("app.folders.get")["folders"].toArray();
        for (const QJsonValue &folder : folders) {
            awaitTask(bridge_->command("app.folders.remove",
                                       {{"id", folder["id"]}, {"deleteReadingData", true}}),
                      kWaitMs);
        }
    }

    // As after a restart of the machine: the next read of each file comes from the disk.
    void dropFromCache() const
    {
        for (const QString &path : files_) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                throw std::runtime_error("a book could not be opened");
            ::fdatasync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
    }

    int libraryTotal()
    {
        return awaitTask(bridge_->command("app.library", {{"offset", 0},
                                                          {"query", ""},
                                                          {"sort", "most-recent"},
                                                          {"readingStatus", "all"},
                                                          {"withAudio", false}}),
                         kWaitMs)
            .toObject()["libraryTotal"]
            .toInt();
    }

    QJsonObject command(const QString &type)
    {
        return awaitTask(bridge_->command(type, {}), kWaitMs).toObject();
    }

    ReadingAsUser readingAsUser_;
    e2e::ReaderPageHost host_;
    std::unique_ptr<app::ReaderBridge> bridge_;
    QString shelf_;
    QByteArray closed_;
    QStringList files_;
};

} // namespace

int main(int argc, char **argv)
{
    return bench::runWebViewBenchmarks<BookFoldersBench>(
        argc, argv, "book_folders_bench", 3,
        [](BookFoldersBench &bench, const bench::ManualTimeBenchmarks &add) {
            add("FolderPick/1000_books_2MB_cold",
                [&](benchmark::State &s) { bench.pick(s, true); });
            add("FolderPick/1000_books_2MB_warm",
                [&](benchmark::State &s) { bench.pick(s, false); });
            add("FolderRefresh/1000_books_unchanged",
                [&](benchmark::State &s) { bench.refresh(s); });
            add("Sha256sum/1000_books_2MB_warm", [&](benchmark::State &s) { bench.sha256sum(s); });
        });
}
