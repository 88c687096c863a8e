#include "core/halvo_location.h"

namespace app {

HalvoLocation HalvoLocation::withOverlays(QStringList names) const
{
    HalvoLocation copy = *this;
    copy.overlays = std::move(names);
    return copy;
}

HalvoLocation HalvoLocation::withOverlay(const QString &name) const
{
    return withOverlays(overlays + QStringList{name});
}

HalvoLocation HalvoLocation::withSelection(bool value) const
{
    HalvoLocation copy = *this;
    copy.selection = value;
    return copy;
}

HalvoLocation HalvoLocation::withControlsVisible(bool value) const
{
    HalvoLocation copy = *this;
    copy.controlsVisible = value;
    return copy;
}

HalvoLocation HalvoLocation::withNotes(NotesFilter filter) const
{
    HalvoLocation copy = *this;
    copy.notes = std::move(filter);
    return copy;
}

HalvoLocation HalvoLocation::withContentsStudy(ContentsStudy study) const
{
    HalvoLocation copy = *this;
    copy.contentsStudy = std::move(study);
    return copy;
}

std::optional<QString> HalvoLocation::topOverlay() const
{
    if (overlays.isEmpty())
        return std::nullopt;
    return overlays.last();
}

bool HalvoLocation::hasAccountOverlay() const
{
    for (const QString &name : overlays)
        if (name.startsWith(QLatin1String("account-")))
            return true;
    return false;
}

} // namespace app
