/*
 * Checks the theme by asking it for colours, sizes, fonts and icons by name, and by looking at
 * what real Qt widgets end up with. The colour lookups take the variant as an argument, while the
 * widget tests depend on the theme installed in the running QApplication. That theme is shared by
 * the tests in the process, so the one that installs the dark variant puts light back before it
 * ends. fillOf() renders a button that was not shown and hands back one pixel to compare.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include "ui/startup/application.h"
#include "ui/widgets/importance.h"
#include "ui/widgets/theme.h"

namespace tandril::ui {
namespace {

TEST(Theme, ColourTableBothVariants) {
  struct {
    const char* name;
    QColor light, dark;
  } cases[] = {
      {"background", QColor(248, 247, 245), QColor(16, 15, 16)},
      {"foreground", QColor(16, 15, 16), QColor(255, 255, 255)},
      {"button", QColor(237, 234, 230), QColor(36, 35, 38)},
      {"inputBorder", QColor(207, 205, 216), QColor(74, 70, 82)},
      {"overlayBackground", QColor(255, 255, 255), QColor(28, 27, 29)},
      {"placeholder", QColor(107, 107, 107), QColor(168, 164, 174)},
      {"hover", QColor(107, 9, 187, 18), QColor(255, 255, 255, 26)},
      {"pressed", QColor(85, 0, 155), QColor(170, 76, 247)},
      {"primary", QColor(107, 9, 187), QColor(107, 9, 187)},
      {"selection", QColor(107, 9, 187, 51), QColor(107, 9, 187, 51)},
      {"warning", QColor(181, 106, 0), QColor(181, 106, 0)},
  };
  // A fourth QColor number is alpha: the light hover at 18 of 255 is about 7 percent opaque, the
  // selection at 51 is 20 percent.
  for (const auto& c : cases) {
    EXPECT_EQ(Theme::Color(c.name, Variant::Light), c.light) << c.name;
    EXPECT_EQ(Theme::Color(c.name, Variant::Dark), c.dark) << c.name;
  }
  EXPECT_EQ(colors::brandPurpleLight, QColor(170, 76, 247));
  EXPECT_EQ(colors::darkBorder, QColor(74, 70, 82));
  // Names outside the table come from the toolkit, or nowhere.
  EXPECT_TRUE(Theme::Color("disabled", Variant::Dark).isValid());
  EXPECT_FALSE(Theme::Color("noSuchColour", Variant::Light).isValid());
}

TEST(Theme, SizesAndFont) {
  EXPECT_EQ(Theme::Size("text"), 15);
  EXPECT_EQ(Theme::Size("padding"), 4);
  EXPECT_EQ(Theme::Size("separator"), 1);
  EXPECT_EQ(Theme::Size("inputRadius"), 3);
  EXPECT_EQ(Theme::Size("innerPadding"), 10);
  EXPECT_EQ(QApplication::font().pixelSize(), 15);
  EXPECT_TRUE(Theme::Font(FontStyle::Bold).bold());
  EXPECT_FALSE(Theme::Icon("arrowBack").isNull());
}

TEST(Theme, VariantFollowsThePalettesLightness) {
  QPalette dark;
  dark.setColor(QPalette::Window, QColor(30, 30, 30));
  dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
  EXPECT_EQ(VariantOfPalette(dark), Variant::Dark);
  QPalette light;
  light.setColor(QPalette::Window, QColor(240, 240, 240));
  light.setColor(QPalette::WindowText, QColor(0, 0, 0));
  EXPECT_EQ(VariantOfPalette(light), Variant::Light);
  // Round trip: the palette built for the dark variant must itself be recognised as dark.
  EXPECT_EQ(VariantOfPalette(ThemePalette(Variant::Dark)), Variant::Dark);
}

// The colour the style sheet gives a label of each importance.
TEST(Theme, LabelImportancesAreColoured) {
  struct {
    Importance i;
    const char* colour;
  } cases[] = {
      {Importance::Medium, "foreground"}, {Importance::High, "primary"},    {Importance::Low, "placeholder"},
      {Importance::Danger, "error"},      {Importance::Warning, "warning"}, {Importance::Success, "success"},
  };
  for (const auto& c : cases) {
    QLabel l(QStringLiteral("status"));
    SetImportance(&l, c.i);
    // Qt applies a style sheet when a widget is polished, normally just before it is first shown.
    // This label is not shown, so without the call its palette would lack the sheet's colour.
    l.ensurePolished();
    EXPECT_EQ(l.palette().color(QPalette::WindowText), Theme::Color(c.colour, Variant::Light)) << ImportanceName(c.i);
  }
}

// Samples at half the width, away from the corners, and in row 5, past a thin top border. At a
// pixel ratio of 1 that is the point (60, 5).
QColor fillOf(QWidget& w) {
  w.resize(120, 40);
  QImage im = w.grab().toImage();
  return im.pixelColor(im.width() / 2, 5);
}

TEST(Theme, HighImportanceButtonIsFilledWithThePrimaryColour) {
  QPushButton plain, high;
  SetImportance(&high, Importance::High);
  EXPECT_EQ(fillOf(high), Theme::Color("primary", Variant::Light));
  EXPECT_EQ(fillOf(plain), Theme::Color("button", Variant::Light));
}

TEST(Theme, DarkVariantReplacesPaletteAndSheet) {
  auto& app = *qobject_cast<QApplication*>(QApplication::instance());
  InstallTheme(app, Variant::Dark);
  EXPECT_EQ(InstalledVariant(), Variant::Dark);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), colors::darkFloor);
  QPushButton plain;
  EXPECT_EQ(fillOf(plain), colors::darkInput);
  // The EXPECT checks above do not end the test when they fail, so this restore is still reached.
  InstallTheme(app, Variant::Light);
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), colors::offWhite);
}

}  // namespace
}  // namespace tandril::ui
