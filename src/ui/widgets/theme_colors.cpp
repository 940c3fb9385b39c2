/*
 * Answers lookups by name for the theme's colours, sizes, fonts and icons. A colour is sought
 * first in a fixed table of light and dark pairs, then among palette roles, which are read from a
 * palette that ThemePalette builds out of the same table. Sizes come from a table of their own,
 * and the font takes its pixel size from there. The two drawn arrows depend on the installed
 * variant, so ask for them after InstallTheme.
 */
#include <QApplication>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <string>
#include <unordered_map>

#include "ui/widgets/theme.h"

namespace tandril::ui {

namespace {

// Inside this namespace a plain "pair" means this struct; the standard one has to be written
// std::pair.
struct pair {
  QColor light, dark;
};

const std::unordered_map<std::string_view, pair>& table() {
  using namespace colors;
  static const QColor purple = brandPurple;
  // A fourth number is the alpha out of 255: the light "hover" has 18, about 7 %. Such an entry
  // must be laid over its background before it can serve as a solid fill.
  static const std::unordered_map<std::string_view, pair> t = {
      {"background", {offWhite, darkFloor}},
      {"foreground", {darkFloor, white}},
      {"button", {buttonFace, darkInput}},
      {"inputBackground", {white, darkInput}},
      {"inputBorder", {lavenderMist, darkBorder}},
      {"overlayBackground", {white, darkCard}},
      {"placeholder", {QColor(107, 107, 107), QColor(168, 164, 174)}},
      {"hover", {QColor(107, 9, 187, 18), QColor(255, 255, 255, 26)}},
      {"pressed", {brandPurpleDeep, brandPurpleLight}},
      {"primary", {purple, purple}},
      {"hyperlink", {purple, purple}},
      {"focus", {QColor(107, 9, 187, 42), QColor(107, 9, 187, 42)}},
      {"selection", {QColor(107, 9, 187, 51), QColor(107, 9, 187, 51)}},
      {"error", {QColor(192, 40, 40), QColor(192, 40, 40)}},
      {"success", {QColor(30, 125, 79), QColor(30, 125, 79)}},
      {"warning", {QColor(181, 106, 0), QColor(181, 106, 0)}},
  };
  return t;
}

// Qt has no named colours of its own; the names of the toolkit's other colours
// map onto palette roles of the variant's palette.
std::optional<std::pair<QPalette::ColorGroup, QPalette::ColorRole>> toolkitRole(std::string_view name) {
  using P = QPalette;
  // ThemePalette must set each role named here, or the colour would be Qt's own default. A name
  // that is also in table() never gets this far.
  static const std::unordered_map<std::string_view, std::pair<P::ColorGroup, P::ColorRole>> roles = {
      {"disabled", {P::Disabled, P::WindowText}},   {"disabledButton", {P::Disabled, P::Button}},
      {"separator", {P::Active, P::Mid}},           {"shadow", {P::Active, P::Shadow}},
      {"scrollBar", {P::Active, P::Mid}},           {"menuBackground", {P::Active, P::Base}},
      {"headerBackground", {P::Active, P::Button}}, {"onPrimary", {P::Active, P::HighlightedText}},
  };
  auto it = roles.find(name);
  if (it == roles.end()) return std::nullopt;
  return it->second;
}

}  // namespace

QColor Theme::Color(std::string_view name, Variant v) {
  // The table has to be asked first: ThemePalette calls back into this method, and only names
  // found here end that recursion.
  if (auto it = table().find(name); it != table().end()) return v == Variant::Dark ? it->second.dark : it->second.light;
  // Builds a whole palette for one colour, so keep the result when it is needed often. "separator"
  // in the dark variant gives the Mid role, which is the input border (74, 70, 82).
  if (auto role = toolkitRole(name)) return ThemePalette(v).color(role->first, role->second);
  return QColor();
}

int Theme::Size(std::string_view name) {
  static const std::unordered_map<std::string_view, int> sizes = {
      {"text", 15},
      {"padding", 4},
      {"separator", 1},
      {"inputRadius", 3},
      {"innerPadding", 10},
      // The rest are the toolkit's own.
      {"captionText", 11},
      {"headingText", 24},
      {"subHeadingText", 18},
      {"iconInline", 20},
      {"scrollBar", 12},
      {"scrollBarSmall", 3},
      {"inputBorder", 1},
  };
  auto it = sizes.find(name);
  return it == sizes.end() ? 0 : it->second;
}

QFont Theme::Font(FontStyle style) {
  QFont f = style == FontStyle::Monospace ? QFont(QStringLiteral("monospace")) : QApplication::font();
  // The hint lets Qt choose another fixed-width font where no family has the name "monospace".
  if (style == FontStyle::Monospace) f.setStyleHint(QFont::Monospace);
  f.setPixelSize(Size("text"));
  f.setBold(style == FontStyle::Bold || style == FontStyle::BoldItalic);
  f.setItalic(style == FontStyle::Italic || style == FontStyle::BoldItalic);
  return f;
}

namespace {

// A chevron in the text colour of the installed variant: the style's own arrows
// are coloured pictures that do not fit either variant.
QIcon chevron(bool back) {
  QIcon icon;
  for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
    QPixmap pm(40, 40);
    // 40 pixels at a ratio of 2 make a 20 by 20 drawing area, the units of the points and the pen
    // width below.
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The colour is fixed when the icon is made; an icon made earlier keeps the old variant's
    // colour.
    QColor c = ThemePalette(InstalledVariant())
                   .color(mode == QIcon::Normal ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Upper end, tip, lower end: the back arrow has its tip at x 6.5 and its ends at 12.5, the
    // forward arrow its tip at 13.5 and its ends at 7.5.
    const QPointF pts[] = {{back ? 12.5 : 7.5, 4}, {back ? 6.5 : 13.5, 10}, {back ? 12.5 : 7.5, 16}};
    p.drawPolyline(pts, 3);
    // The painter must let go of the pixmap before the icon takes it.
    p.end();
    icon.addPixmap(pm, mode);
  }
  return icon;
}

}  // namespace

QIcon Theme::Icon(std::string_view name) {
  if (name == "arrowBack") return chevron(true);
  if (name == "arrowForward") return chevron(false);
  // A string_view need not end in a zero byte, so the length is passed along.
  return QIcon::fromTheme(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

}  // namespace tandril::ui
