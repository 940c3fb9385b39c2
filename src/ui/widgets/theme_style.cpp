/*
 * Turns the named colours and sizes into the two things Qt applies, a palette and a style sheet,
 * each built for one variant. InstallTheme settles the variant, remembers it, and sets style,
 * palette, font and sheet on the application in that order. Both builders draw on Theme::Color,
 * and they mix translucent colours with the surface below where a solid fill is needed. The
 * remembered variant is a plain variable without a lock, so it belongs to the GUI thread like the
 * rest of the widget code.
 */
#include <QApplication>
#include <QStyleFactory>
#include <QStyleHints>
#include <QtGlobal>

#include "ui/widgets/theme.h"

namespace tandril::ui {

namespace {

// Written only by InstallTheme. The drawn arrow icons read it through InstalledVariant to pick
// their colour.
Variant installed = Variant::Light;

QColor c(std::string_view name, Variant v) { return Theme::Color(name, v); }

// A translucent colour laid over an opaque one: style sheets fill a background,
// they do not compose it with what lies below.
QColor over(const QColor& top, const QColor& bottom) {
  // Each channel is top * a + bottom * (1 - a), and the result is opaque. White at alpha 97 over
  // the dark background (16, 15, 16) has a = 0.38, which gives about (107, 106, 107). The alpha of
  // the bottom colour is ignored, so it has to be opaque.
  double a = top.alphaF();
  return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                          static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                          static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
}

// Takes the colour by value, so the caller's copy keeps its own alpha.
QColor withAlpha(QColor col, int alpha) {
  col.setAlpha(alpha);
  return col;
}

// Opaque colours become "#rrggbb". Others keep their alpha as a whole number from 0 to 255, the
// scale Qt style sheets accept.
QString css(const QColor& col) {
  if (col.alpha() == 255) return col.name(QColor::HexRgb);
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(col.red()).arg(col.green()).arg(col.blue()).arg(col.alpha());
}

}  // namespace

// Equal lightness counts as light. The theme's own dark palette has a window near 15 and text at
// 255, so it is recognised as dark.
Variant VariantOfPalette(const QPalette& p) {
  return p.color(QPalette::Window).lightness() < p.color(QPalette::WindowText).lightness() ? Variant::Dark
                                                                                           : Variant::Light;
}

Variant SystemVariant() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
  switch (QGuiApplication::styleHints()->colorScheme()) {
    case Qt::ColorScheme::Dark:
      return Variant::Dark;
    case Qt::ColorScheme::Light:
      return Variant::Light;
    // Reached when the desktop states no scheme; the palette decides then.
    default:
      break;
  }
#endif
  // Once InstallTheme has run, this is the theme's own palette, so the fallback then repeats the
  // installed variant instead of telling the system's.
  return VariantOfPalette(QGuiApplication::palette());
}

// Each name asked for here must stand in the table of theme_colors.cpp. Theme::Color answers other
// known names, such as "separator", by calling this function, so using one of them here would
// recurse without end.
QPalette ThemePalette(Variant v) {
  QColor bg = c("background", v), fg = c("foreground", v), button = c("button", v), input = c("inputBackground", v);
  QColor border = c("inputBorder", v), primary = c("primary", v);
  QColor disabled = over(withAlpha(fg, 97), bg);  // about 38 % of the text colour

  QPalette p;
  p.setColor(QPalette::Window, bg);
  p.setColor(QPalette::WindowText, fg);
  p.setColor(QPalette::Base, input);
  // The hover colour is translucent, so it is mixed with the input background to give alternate
  // rows a solid colour.
  p.setColor(QPalette::AlternateBase, over(c("hover", v), input));
  p.setColor(QPalette::Text, fg);
  p.setColor(QPalette::Button, button);
  p.setColor(QPalette::ButtonText, fg);
  p.setColor(QPalette::BrightText, colors::white);
  p.setColor(QPalette::Highlight, primary);
  p.setColor(QPalette::HighlightedText, colors::white);
  p.setColor(QPalette::PlaceholderText, c("placeholder", v));
  p.setColor(QPalette::Link, c("hyperlink", v));
  p.setColor(QPalette::LinkVisited, c("hyperlink", v));
  p.setColor(QPalette::ToolTipBase, c("overlayBackground", v));
  p.setColor(QPalette::ToolTipText, fg);
  // The bevel roles are derived from the button and border colours. lighter(130) raises the
  // brightness by 30 %, so the dark button's 38 becomes about 49; on light, plain white serves.
  p.setColor(QPalette::Light, v == Variant::Dark ? button.lighter(130) : colors::white);
  // Alpha 128 is about half, which puts this shade midway between border and button.
  p.setColor(QPalette::Midlight, over(withAlpha(border, 128), button));
  p.setColor(QPalette::Mid, border);
  // darker(130) divides the brightness by 1.3: the light border's 216 becomes about 166.
  p.setColor(QPalette::Dark, v == Variant::Dark ? colors::darkFloor : border.darker(130));
  p.setColor(QPalette::Shadow, QColor(0, 0, 0, v == Variant::Dark ? 160 : 60));
  // setColor without a group writes the active, inactive and disabled groups alike. The disabled
  // colours must therefore come after the general ones, or they would be overwritten.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  // Alpha 13 is about 5 % of the text colour, just enough to set a disabled button off from the
  // window.
  p.setColor(QPalette::Disabled, QPalette::Button, over(withAlpha(fg, 13), bg));
  p.setColor(QPalette::Disabled, QPalette::Highlight, disabled);
  return p;
}

// The sheet is a template in which "@name" stands for a colour or size. A unit follows the name
// directly, so "@linepx" turns into "1px". A new name needs a put() below, ahead of any shorter
// name it begins with. The selectors in square brackets match dynamic properties that widget code
// sets, such as "importance", "invalid" or "hint"; renaming one means changing both sides.
QString ThemeStyleSheet(Variant v) {
  QColor bg = c("background", v), fg = c("foreground", v), button = c("button", v), input = c("inputBackground", v);
  QColor border = c("inputBorder", v), primary = c("primary", v), pressed = c("pressed", v);
  QColor overlay = c("overlayBackground", v), placeholder = c("placeholder", v);
  QColor hoverButton = over(c("hover", v), button), hoverInput = over(c("hover", v), input);
  // White at alpha 31, about 12 %, lifts the purple (107, 9, 187) to about (125, 39, 195).
  QColor primaryHover = over(QColor(255, 255, 255, 31), primary);
  QColor disabledText = over(withAlpha(fg, 97), bg);
  // Mixed with the input background, since most uses are selected text in entries. On dark, alpha
  // 51 is one fifth and gives about (50, 30, 68).
  QColor selection = over(c("selection", v), input);
  int radius = Theme::Size("inputRadius"), pad = Theme::Size("padding"), inner = Theme::Size("innerPadding");
  int line = Theme::Size("separator");

  // Placeholders: %1.. colours and sizes by name, filled below.
  QString s = QStringLiteral(R"(
QToolTip { background: @overlay; color: @fg; border: @linepx solid @border; padding: @padpx; }
/* Without a notification service the toolkit draws its own balloon, always pale yellow. */
QBalloonTip QLabel { color: #000000; }

QPushButton, QToolButton {
  background: @button; color: @fg; border: @linepx solid @border; border-radius: @radiuspx;
  padding: 6px 14px; min-height: 22px;
}
QToolButton { padding: 4px 6px; }
QPushButton:hover, QToolButton:hover { background: @hoverButton; }
QPushButton:pressed, QToolButton:pressed { background: @pressed; color: #ffffff; border-color: @pressed; }
QPushButton:focus, QToolButton:focus { border-color: @primary; }
QPushButton:disabled, QToolButton:disabled { color: @disabledText; border-color: @border; background: @button; }
QPushButton:default { border-color: @primary; }

QPushButton[importance="high"] { background: @primary; color: #ffffff; border-color: @primary; }
QPushButton[importance="high"]:hover { background: @primaryHover; }
QPushButton[importance="danger"] { background: @error; color: #ffffff; border-color: @error; }
QPushButton[importance="warning"] { background: @warning; color: #ffffff; border-color: @warning; }
QPushButton[importance="success"] { background: @success; color: #ffffff; border-color: @success; }
QPushButton[importance="low"] { background: transparent; border-color: transparent; color: @primary; }
QPushButton[importance="low"]:hover { background: @hoverButton; }
QPushButton[importance="high"]:pressed, QPushButton[importance="danger"]:pressed,
QPushButton[importance="warning"]:pressed, QPushButton[importance="success"]:pressed {
  background: @pressed; border-color: @pressed;
}
QPushButton[importance]:disabled { background: @button; color: @disabledText; border-color: @border; }

QLineEdit, QComboBox, QSpinBox, QDoubleSpinBox, QPlainTextEdit, QTextEdit {
  background: @input; color: @fg; border: @linepx solid @border; border-radius: @radiuspx;
  padding: 5px @innerpx; selection-background-color: @selection; selection-color: @fg;
}
QLineEdit:hover, QComboBox:hover, QSpinBox:hover { background: @hoverInput; }
QLineEdit:focus, QComboBox:focus, QSpinBox:focus, QPlainTextEdit:focus, QTextEdit:focus { border: 2px solid @primary; padding: 4px @innerLesspx; }
QLineEdit[invalid="true"] { border-color: @error; }
QLineEdit:disabled, QComboBox:disabled { color: @disabledText; background: @button; }
/* The arrow's box ends at the border: the text gets the room the right padding would take. */
QComboBox, QComboBox:focus { padding-right: 0px; }
QComboBox::drop-down { border: none; width: 24px; }
QComboBox::down-arrow { image: url(:/tandril/select-arrow-@variant.png); width: 12px; height: 12px; }
QComboBox QAbstractItemView {
  background: @overlay; color: @fg; border: @linepx solid @border; selection-background-color: @selection;
  selection-color: @fg; outline: 0;
}

QGroupBox {
  background: @overlay; border: @linepx solid @border; border-radius: 6px;
  margin-top: 28px; padding: @innerpx;
}
/* A card without a title (a QFrame): a QGroupBox keeps room for its title even when it has none. */
QFrame[card="true"] { background: @overlay; border: @linepx solid @border; border-radius: 6px; padding: @innerpx; }
QGroupBox::title {
  subcontrol-origin: margin; subcontrol-position: top left; left: 2px; padding: 0 0 6px 0;
  color: @fg; font-weight: bold;
}

QToolBox::tab {
  background: @button; color: @fg; border: @linepx solid @border; border-radius: @radiuspx; padding: 6px @innerpx;
}
QToolBox::tab:hover { background: @hoverButton; }
QToolBox::tab:selected { color: @primary; font-weight: bold; }

QCheckBox { spacing: 8px; }
QCheckBox::indicator {
  width: 16px; height: 16px; border: @linepx solid @border; border-radius: @radiuspx; background: @input;
}
QCheckBox::indicator:hover { border-color: @primary; }
QCheckBox::indicator:checked { background: @primary; border-color: @primary; image: url(:/tandril/check.png); }

QProgressBar {
  background: @input; border: @linepx solid @border; border-radius: @radiuspx; min-height: 8px; max-height: 8px;
  text-align: center; color: transparent;
}
QProgressBar::chunk { background: @primary; border-radius: 2px; }

QMenu { background: @overlay; color: @fg; border: @linepx solid @border; padding: @padpx; }
QMenu::item { padding: 6px 24px 6px 12px; border-radius: @radiuspx; }
QMenu::item:selected { background: @selection; }
QMenu::item:disabled { color: @disabledText; }
QMenu::separator { height: @linepx; background: @border; margin: @padpx 6px; }

QScrollArea { border: none; background: transparent; }
QScrollBar:vertical { background: transparent; width: 12px; margin: 0; }
QScrollBar::handle:vertical { background: @border; border-radius: 4px; min-height: 24px; margin: 2px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }
QScrollBar:horizontal { background: transparent; height: 12px; margin: 0; }
QScrollBar::handle:horizontal { background: @border; border-radius: 4px; min-width: 24px; margin: 2px; }

QLabel[importance="high"] { color: @primary; font-weight: bold; }
QLabel[importance="low"] { color: @placeholder; }
QLabel[importance="danger"] { color: @error; }
QLabel[importance="warning"] { color: @warning; }
QLabel[importance="success"] { color: @success; }
QLabel[hint="true"] { color: @placeholder; font-size: 13px; }
QLabel[hint="true"][importance="danger"] { color: @error; }
QLabel[hint="true"][importance="warning"] { color: @warning; }
QLabel[formLabel="true"] { padding-top: 6px; }
QLabel[heading="true"] { font-size: 18px; font-weight: bold; }

QPushButton[day="true"] { min-width: 34px; min-height: 30px; padding: 0; }
QPushButton[day="true"][today="true"] { border: 2px solid @primary; }
QLabel[weekday="true"] { color: @placeholder; font-weight: bold; qproperty-alignment: AlignCenter; }
QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 0; }
)");
  // Replaces every occurrence in s at once. The values hold no "@", so a later call cannot touch
  // what an earlier one put in.
  auto put = [&s](const char* key, const QString& value) { s.replace(QLatin1Char('@') + QLatin1String(key), value); };
  // Longer names first, so that "@hoverButton" is not read as "@hover" + "Button".
  put("hoverButton", css(hoverButton));
  put("hoverInput", css(hoverInput));
  // Must run before "primary", or "@primaryHover" would end up as "#6b09bbHover", which is no
  // colour.
  put("primaryHover", css(primaryHover));
  put("disabledText", css(disabledText));
  // The focus border is 2px instead of 1px, so the padding gives up the difference: 10 - 1 = 9 at
  // the sides, as 5px becomes 4px above and below. The text thus stays in place when an entry gets
  // the focus. Must run before "inner".
  put("innerLess", QString::number(inner - line));
  put("inner", QString::number(inner));
  put("overlay", css(overlay));
  put("placeholder", css(placeholder));
  put("selection", css(selection));
  put("pressed", css(pressed));
  put("primary", css(primary));
  put("button", css(button));
  put("border", css(border));
  put("input", css(input));
  put("error", css(c("error", v)));
  put("warning", css(c("warning", v)));
  put("success", css(c("success", v)));
  put("radius", QString::number(radius));
  put("line", QString::number(line));
  put("pad", QString::number(pad));
  put("fg", css(fg));
  // Completes a file name: the select's arrow is read from select-arrow-dark.png or
  // select-arrow-light.png in the resources, so both have to exist there.
  put("variant", v == Variant::Dark ? QStringLiteral("dark") : QStringLiteral("light"));
  return s;
}

void InstallTheme(QApplication& app, std::optional<Variant> forced) {
  // The system's choice is read before our palette replaces the system's.
  Variant v = forced ? *forced : SystemVariant();
  // Set before anything is applied, so that code which runs because of the changes below already
  // sees the new variant.
  installed = v;
  // The application takes ownership of the style. Fusion paints from the palette, so the theme
  // also reaches parts that no rule of the sheet covers.
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  app.setPalette(ThemePalette(v));
  QFont f = QApplication::font();
  // Only the size changes; the family stays the application's. The size is in pixels, like the
  // sizes in the sheet.
  f.setPixelSize(Theme::Size("text"));
  app.setFont(f);
  // The sheet holds finished colour values, so another variant needs a new sheet as well as a new
  // palette.
  app.setStyleSheet(ThemeStyleSheet(v));
}

Variant InstalledVariant() { return installed; }

}  // namespace tandril::ui
