#pragma once

#include "reader_call.h"
#include "reader_file_error.h"
#include "reader_storage.h"
#include "serial_queue.h"

// The "Filesystem" plugin of one account scope: every operation runs on its own queue, one at a
// time in arrival order, and answers once through its call.
class ReaderFiles
{
public:
    explicit ReaderFiles(std::optional<QString> scope);

    void request(const QString &method, const ReaderCall &call);

    // The reply error of a failed operation: missing files and a full disk by name, everything
    // else as one message that tells the page nothing about the file system.
    static channels::ChannelError replyError(const ReaderFileError &error);

private:
    ReaderStorage storage_;
    SerialQueue queue_{QStringLiteral("reader.files")};
};
