#pragma once

#include <QColor>

#include <functional>
#include <memory>

namespace reader {

// What the workspace tells the host about the reading surface; compared by value.
struct ReaderDisplayState
{
    bool active = false;
    bool androidNative = false;
    QColor background;
    bool dark = false;
    bool immersive = false;

    bool operator==(const ReaderDisplayState &) const = default;
};

// The host's display colours. Implementations skip a state equal to the last one unless forced
// and ignore platform failures.
class ReaderDisplayAdapter
{
public:
    virtual ~ReaderDisplayAdapter() = default;
    virtual void update(const ReaderDisplayState &state, bool force) = 0;
};

// Keeps the screen awake while a book is read. Implementations skip an unchanged value unless
// forced; dispose() forces the value off once and ignores every later update.
class ReaderScreenAwakeAdapter
{
public:
    virtual ~ReaderScreenAwakeAdapter() = default;
    virtual void update(bool enabled, bool force) = 0;
    virtual void dispose() = 0;
};

// How the workspace makes its two host adapters when it is created. A factory left empty means
// the workspace runs without that host service.
struct ReaderHostAdapters
{
    std::function<std::unique_ptr<ReaderDisplayAdapter>()> createDisplay;
    std::function<std::unique_ptr<ReaderScreenAwakeAdapter>()> createScreenAwake;
};

} // namespace reader
