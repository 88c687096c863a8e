#pragma once

#include "reader_call.h"
#include "serial_queue.h"

#include <functional>
#include <memory>

class ReaderBridgeContext;

// The "ReaderFileActions" plugin: reads a backup the user picks and saves an export where the
// user chooses. One panel operation at a time; file work runs on its own queue.
//
// A pick asked with "delivery": "file" answers the place of a copy of the picked file in the
// workspace's cache folder ({"path", "bytes"}) instead of its text: the page reads it over the
// page server, where megabytes cost a fraction of what they cost as a text inside the answer.
// Only the latest pick's copy is kept.
//
// A save names its text under "contents", or, for megabytes, the name under which the page
// uploaded it to the page server ("upload"); an upload is taken once, saved or not.
class ReaderFileActions
{
public:
    static constexpr qint64 kMaxPickBytes = 10'000'000;
    static constexpr qsizetype kMaxNameCharacters = 240;
    static constexpr qint64 kMaxExportBytes = 64'000'000;

    explicit ReaderFileActions(std::shared_ptr<const ReaderBridgeContext> context);
    ~ReaderFileActions();
    ReaderFileActions(const ReaderFileActions &) = delete;
    ReaderFileActions &operator=(const ReaderFileActions &) = delete;

    static inline const QString kPickedFolder = QStringLiteral("picked-json");

    // cacheRoot: the workspace's cache folder, where a picked file's copy is left.
    void request(const QString &method, const ReaderCall &call, const QString &cacheRoot);

private:
    void pickJson(const ReaderCall &call, const QString &cacheRoot);
    void saveJson(const ReaderCall &call);
    void refuse(const ReaderCall &call, const QString &message);
    // On the main thread: clears busy, then gives the answer through `settle`, so that a page
    // that asks again as soon as it has the answer is not refused as busy.
    void finishLater(std::function<void()> settle);

    std::shared_ptr<const ReaderBridgeContext> context_;
    bool busy_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Last, so it is destroyed first: its remaining work runs while every other member lives.
    SerialQueue queue_{QStringLiteral("reader.backup")};
};
