#pragma once

#include "folder_scan.h"
#include "reader_call.h"
#include "reader_service.h"
#include "serial_queue.h"

#include <QStringList>

#include <map>
#include <memory>
#include <optional>

// The plugin "NativeBookFolders" of one account scope: the scope's list of linked folders, scans
// of those folders in batches, the identity and metadata of the book files found, and the
// linked library's catalog and covers. Everything that reads a folder, a book or the catalog
// runs one item at a time on the service's scan queue.
class NativeBookFoldersService : public ReaderService
{
    Q_OBJECT

public:
    NativeBookFoldersService();
    ~NativeBookFoldersService() override;

    void listFolders(const ReaderCall &call);
    void pickFolder(const ReaderCall &call);
    void removeFolder(const ReaderCall &call);
    void beginScanFolder(const ReaderCall &call);
    void nextScanBatch(const ReaderCall &call);
    void endScanFolder(const ReaderCall &call);
    void hashBookFile(const ReaderCall &call);
    void readBookMetadata(const ReaderCall &call);
    void loadCatalog(const ReaderCall &call);
    void saveCatalog(const ReaderCall &call);
    void removeThumbnail(const ReaderCall &call);

    // The folder of this scope's linked library: catalog and covers.
    static QString libraryFolder(const std::optional<QString> &scope);

private:
    void showPicker(const ReaderCall &call);
    void documentPicker(const QStringList &paths);
    // The scan the call's "scanId" names; answers the call with `missing` when there is none.
    FolderScan *scanOf(const ReaderCall &call, const QString &missing);

    std::optional<ReaderCall> pendingPickerCall_;
    // Touched only on the scan queue.
    std::map<QString, std::unique_ptr<FolderScan>> scans_;
    // Last member: destroyed first, so queued work finishes while the rest is still in place.
    SerialQueue scanner_;
};
