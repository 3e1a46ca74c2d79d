// What Form1 and frmListe share about host files dropped on them: which
// drags they take, the paths a drop carries, and running the recording once
// the drop itself has ended.
#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <vector>

#include "vq2/ui/command_registry.h"

class QDropEvent;
class QMimeData;

namespace vq2::qt {

// Whether the drag carries local host files and comes from another program:
// a drag from a window of this one carries its own rows copied out.
bool AcceptsHostDrop(const QDropEvent& event);

// The local files a drag carries, in its order.
std::vector<std::filesystem::path> HostPathsOf(const QMimeData& mime);

// Records paths (RecordDroppedFiles) through run at the next turn of the
// event loop, while context lives: the program the drag came from waits
// until the drop returns, and the recording may show boxes.
void RecordDropLater(QObject* context, std::vector<std::filesystem::path> paths,
                     std::function<void(const ui::Command&)> run);

}  // namespace vq2::qt
