#pragma once

#include "reader_call.h"
#include "serial_queue.h"

#include <memory>

class ReaderBridgeContext;

// The "ReaderFileActions" plugin: reads a backup the user picks and saves an export where the
// user chooses. One panel operation at a time; file work runs on its own queue.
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

    void request(const QString &method, const ReaderCall &call);

private:
    void pickJson(const ReaderCall &call);
    void saveJson(const ReaderCall &call);
    void refuse(const ReaderCall &call, const QString &message);
    // Clears busy on the main thread after the answer that was just given.
    void finishLater();

    std::shared_ptr<const ReaderBridgeContext> context_;
    bool busy_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Last, so it is destroyed first: its remaining work runs while every other member lives.
    SerialQueue queue_{QStringLiteral("reader.backup")};
};
