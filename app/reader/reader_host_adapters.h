#pragma once

#include "platform/host/display.h"
#include "platform/host/screen_awake.h"

#include <functional>
#include <memory>

namespace reader {

// How the workspace makes its two host adapters (display colours, screen keep-awake) when it is
// created; the start-up code binds them to the host's messenger. A factory left empty means the
// workspace runs without that host service.
struct ReaderHostAdapters
{
    std::function<std::unique_ptr<app::ReaderDisplay>()> createDisplay;
    std::function<std::unique_ptr<app::ReaderScreenAwake>()> createScreenAwake;
};

} // namespace reader
