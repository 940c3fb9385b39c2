// The colour and size theme every window installs: light and dark colour
// tables, a few sizes, applied to Qt as a palette plus one style sheet.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QString>
#include <optional>
#include <string_view>

class QApplication;

namespace tandril::ui {

enum class Variant { Light, Dark };

enum class FontStyle { Regular, Bold, Italic, BoldItalic, Monospace };

// The named colours of the theme.
namespace colors {
inline const QColor white{255, 255, 255};
inline const QColor offWhite{248, 247, 245};
inline const QColor buttonFace{237, 234, 230};
inline const QColor lavenderMist{207, 205, 216};
inline const QColor brandPurple{107, 9, 187};
inline const QColor brandPurpleDeep{85, 0, 155};
inline const QColor brandPurpleLight{170, 76, 247};
inline const QColor darkFloor{16, 15, 16};
inline const QColor darkCard{28, 27, 29};
inline const QColor darkInput{36, 35, 38};
inline const QColor darkBorder{74, 70, 82};
}  // namespace colors

class Theme {
 public:
  // The colour of a theme name ("background", "primary", …). Names outside the
  // table come from the toolkit: the palette role of the same meaning in the
  // variant's palette, or an invalid colour for a name nobody knows.
  static QColor Color(std::string_view name, Variant v);
  // "text" 15, "padding" 4, "separator" 1, "inputRadius" 3, "innerPadding" 10;
  // other names get the toolkit's default (0 when it has none).
  static int Size(std::string_view name);
  // The application's font at the theme's text size in the given style.
  static QFont Font(FontStyle style);
  // "arrowBack" and "arrowForward" are chevrons in the text colour; other names
  // come from the system icon theme.
  static QIcon Icon(std::string_view name);
};

// Dark when the palette's window is darker than its text.
Variant VariantOfPalette(const QPalette& p);
// The system's choice: its colour scheme where Qt can tell, else the palette.
Variant SystemVariant();

QPalette ThemePalette(Variant v);
QString ThemeStyleSheet(Variant v);

// Puts the theme in force for the whole application: the Fusion style, the
// palette, the style sheet and the font. Without a forced variant the system's
// choice counts. Call before the first window is created.
void InstallTheme(QApplication& app, std::optional<Variant> forced = std::nullopt);
// The variant the last InstallTheme put in force (light before that).
Variant InstalledVariant();

}  // namespace tandril::ui
