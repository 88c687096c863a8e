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

    // What the scan queue's work reads and writes; it outlives the service until that work ends.
    struct ScanState;

private:
    void showPicker(const ReaderCall &call);
    void documentPicker(const QStringList &paths);

    std::optional<ReaderCall> pendingPickerCall_;
    std::shared_ptr<ScanState> state_;
    // Released, not waited for, when the service ends: closing never waits on a book's reading.
    std::unique_ptr<SerialQueue> scanner_;
};
