#pragma once

#include "import_stage.h"
#include "reader_call.h"
#include "reader_service.h"
#include "serial_queue.h"
#include "staging_lease.h"

#include <QStringList>

#include <filesystem>
#include <optional>

// On this platform: the executable's book import, run on its own work queue.
// The plugin "NativeEpubImport" of one account scope: stages a book file chosen in the open
// panel, named in reader storage or in a linked folder; makes cover thumbnails; releases and
// discards stages. All file work runs one item at a time on the service's own queue.
class NativeEpubImportService : public ReaderService
{
    Q_OBJECT

public:
    NativeEpubImportService();
    ~NativeEpubImportService() override;

    void load() override;

    void pickAndPrepare(const ReaderCall &call);
    void prepareImport(const ReaderCall &call);
    void prepareLinkedImport(const ReaderCall &call);
    void discardStage(const ReaderCall &call);
    void releaseSource(const ReaderCall &call);
    void createThumbnail(const ReaderCall &call);

private:
    void showPicker(const ReaderCall &call);
    void documentPicker(const QStringList &paths);
    // The stage that the request's "stageId" names; answers the call when it names none.
    std::optional<ImportStage> requestedStage(const ReaderCall &call) const;
    // The ".staging" folder of this scope's DATA root.
    std::filesystem::path stagingRoot() const;

    std::optional<ReaderCall> pendingPickerCall_;
    // Touched only by the queue's work.
    StagingLease lease_;
    // Last member: destroyed first, so queued work finishes while the rest is still in place.
    SerialQueue queue_;
};
