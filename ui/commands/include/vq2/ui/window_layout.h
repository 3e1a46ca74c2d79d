// The main window Form1 as data: its caption, size, controls and menu bar,
// one table per program. The widgets are built from these tables; nothing
// else spells a caption, a control's place or a menu entry.
#pragma once

#include <span>
#include <string_view>

namespace vq2::ui {

// A menu entry; the text "-" is a separator.
struct MenuEntry {
  std::string_view object_name;
  std::string_view text;
  bool separator() const { return text == "-"; }
};

struct Menu {
  std::string_view object_name;
  std::string_view text;
  std::span<const MenuEntry> entries;
};

// A control's place and size in pixels at 96 dots per inch, measured in the
// window's client area below the menu bar.
struct ControlLayout {
  std::string_view object_name;
  std::string_view text;
  int left;
  int top;
  int width;
  int height;
};

struct WindowLayout {
  std::string_view object_name;  // "Form1"
  std::string_view caption;
  // The size of the area under the menu bar, which holds the controls.
  int width;
  int height;
  std::span<const Menu> menus;
};

// The status label, then the four buttons in their tab order; the same in
// both programs.
inline constexpr std::string_view kStatusLabel = "Label1";
extern const std::span<const ControlLayout> kControls;

// The controls' font: "MS Sans Serif" 8.25 point, bold in the status label.
// Where the family is missing the host substitutes its own sans serif.
inline constexpr std::string_view kControlFontFamily = "MS Sans Serif";
inline constexpr double kControlFontPoints = 8.25;

extern const WindowLayout kKivoWindow;
extern const WindowLayout kDiskKivoWindow;

}  // namespace vq2::ui
