#pragma once

#include <QJsonObject>
#include <QString>

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// One scan of a linked folder, held between the runtime's batch requests. The walk works on
// descriptors from the folder's own descriptor down and never follows a link, so a folder or file
// swapped for a link while the scan runs leads nowhere outside; book files are opened the same
// way, beneath the folder and without links.
class FolderScan
{
public:
    static constexpr int kItemsPerBatch = 200;
    static constexpr int kFilesPerBatch = 24;
    static constexpr std::int64_t kItemsPerScan = 100'000;
    static constexpr int kDeepestLevel = 64;

    // A folder that is not as expected, or a scan limit passed.
    class Failure : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };
    // A book file that can only be reached through a link or from outside the folder.
    class Outside : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Batch
    {
        std::vector<QJsonObject> files;
        // Subfolders passed by because they cannot be opened, as {"relativePath", "uri"}.
        std::vector<QJsonObject> unreadable;
        bool done = false;
    };

    // Opens the folder at `root`, a link-free absolute path; throws Failure when it is no folder.
    FolderScan(const QString &root, QString folderId);
    ~FolderScan();
    FolderScan(const FolderScan &) = delete;
    FolderScan &operator=(const FolderScan &) = delete;

    // The next book files; the batch of earlier calls is forgotten. Throws Failure. A batch
    // walked ahead is taken instead of walking, each of its files looked at again first when
    // `recheck` is set: one gone or no longer a plain file is left out, a changed one reported
    // with its size and time as they are now.
    Batch nextBatch(bool recheck = true);
    // Walks the batch after the current one while nothing asks for it, so that it is ready when
    // asked; a failure of that walk is the next call's. Answers the batch walked, or nothing when
    // the scan is done, the walk failed or a batch is already waiting.
    const Batch *walkAhead();
    const QString &folderId() const { return folderId_; }
    // The entry of the latest batch with that id.
    std::optional<QJsonObject> entry(const QString &id) const;
    // The path below the folder of the batch's entry with that id, byte for byte (the entry's
    // own "relativePath" is for reading: a byte that is no UTF-8 shows there as U+FFFD).
    std::optional<QString> relativePath(const QString &id) const;
    // The file at `relativePath` below the folder opened read-only and non-blocking, known to
    // be a regular file; the caller closes it. Throws Outside for a link on the way, Failure
    // for any other refusal.
    int open(const QString &relativePath) const;
    // Whether the open file still has the size and modification time of the entry (0 in the
    // entry skips that comparison).
    static bool matches(int fd, const QJsonObject &entry);
    static std::int64_t modifiedMilliseconds(const struct stat &status);

private:
    struct Level
    {
        int fd = -1;
        void *stream = nullptr; // the DIR of fd
        QString relative;       // "" for the root
        int depth = 0;          // of the items listed in this folder
    };

    struct Found
    {
        QJsonObject entry;
        QString relative; // byte for byte, where the entry's own texts are for reading
    };
    // One batch's walk with the entries it recorded, and the failure that ended it, if any.
    struct Listing
    {
        Batch batch;
        std::map<QString, Found> found;
        std::optional<std::string> failure;
    };

    Listing walk();
    void recheck(Listing &listing) const;
    // `relative` below the folder opened with `flags`, without following any link.
    int openBelow(const QString &relative, int flags) const;
    // Returns false at the end of the walk.
    bool step(Batch &batch, std::map<QString, Found> &found);
    void descend(const Level &parent, const char *name, const QString &relative, int depth,
                 Batch &batch);
    void stop();

    QString root_;
    QString folderId_;
    int rootFd_ = -1;
    std::vector<Level> levels_;
    bool failed_ = false;
    std::int64_t examined_ = 0;
    int examinedThisCall_ = 0;
    bool done_ = false;
    std::map<QString, Found> batch_;
    std::optional<Listing> ahead_;
};
