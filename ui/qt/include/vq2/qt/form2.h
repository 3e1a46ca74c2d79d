// Form2, disk_kivo's chooser: caption " FS Floppy Drive", the options
// "A: (fd0)", "B: (fd1)" and "Floppy Disk Image File" and the button
// "Open", every widget named after its control. The widget only passes the
// option that is set to the flow (MediumChooser) and closes when the flow
// says the medium is ready.
#pragma once

#include <QWidget>
#include <functional>

#include "vq2/ui/medium_chooser.h"

namespace vq2::qt {

class Form2 final : public QWidget {
  Q_OBJECT

 public:
  // Builds the chooser: fixed size, no maximise or minimise box, no option
  // set, "Open" first in the tab order and holding the focus.
  explicit Form2(QWidget* parent = nullptr);

  // The option that is set now; kNone before any is.
  ui::ChooserOption CheckedOption() const;

  // From now on, "Open" calls open with the option that is set; when it
  // returns true the chooser closes. open must outlive the window's use.
  void Connect(std::function<bool(ui::ChooserOption)> open);

  // Shows the window centred on its screen.
  void ShowCentred();

 private:
  void OpenPressed();

  std::function<bool(ui::ChooserOption)> open_;
};

}  // namespace vq2::qt
