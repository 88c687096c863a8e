#pragma once

#include "reader_call.h"

#include <QUrl>

#include <optional>

// Opens outside links from books in the user's default application. Only web and mail
// addresses pass; anything else (files, custom schemes) is refused before the desktop sees it.
class ReaderExternalLinks
{
public:
    static constexpr qsizetype kMaxCharacters = 8192;

    // The address to open, or nothing when the request fails a check.
    static std::optional<QUrl> check(const QString &method, const QJsonObject &options);
    static void open(const QString &method, const ReaderCall &call);
};
