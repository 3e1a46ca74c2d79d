/*
 * Picks local file paths out of drags from other programs and passes them to a session command
 * after the drop.
 */
#include "host_drop.h"

#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <utility>

#include "vq2/ui/dropped_files.h"

namespace vq2::qt {

bool AcceptsHostDrop(const QDropEvent& event) {
  if (event.source() != nullptr) return false;
  const QMimeData* mime = event.mimeData();
  return mime != nullptr && !HostPathsOf(*mime).empty();
}

std::vector<std::filesystem::path> HostPathsOf(const QMimeData& mime) {
  std::vector<std::filesystem::path> paths;
  for (const QUrl& url : mime.urls()) {
    // Other URLs are skipped, so a web link dragged with one file gives one path.
    if (!url.isLocalFile()) continue;
    paths.emplace_back(QFile::encodeName(url.toLocalFile()).toStdString());
  }
  return paths;
}

void RecordDropLater(QObject* context, std::vector<std::filesystem::path> paths,
                     std::function<void(const ui::Command&)> run) {
  QTimer::singleShot(0, context,
                     [paths = std::move(paths), run = std::move(run)] {
                       // The command refers to the paths this lambda holds, so run must finish it
                       // before returning.
                       run([&paths](ui::Session& session) {
                         ui::RecordDroppedFiles(session, paths);
                       });
                     });
}

}  // namespace vq2::qt
