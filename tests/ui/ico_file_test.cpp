#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include "ico_file.h"

namespace tandril::ui {
namespace {

// Sizes of every image in an .ico, in file order, as Qt reads them back.
std::vector<int> sizesOf(QByteArray bytes) {
  QBuffer buf(&bytes);
  buf.open(QIODevice::ReadOnly);
  QImageReader r(&buf, "ico");
  std::vector<int> out;
  for (int i = 0; i < r.imageCount(); ++i) {
    r.jumpToImage(i);
    QImage im = r.read();
    EXPECT_EQ(im.width(), im.height());
    out.push_back(im.width());
  }
  return out;
}

QByteArray resource(const QString& name) {
  QFile f(QStringLiteral(":/tandril/") + name);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
  return f.readAll();
}

TEST(IcoFile, SeveralSizesInOneFile) {
  QList<QImage> images;
  for (int s : {256, 48, 16}) {
    QImage im(s, s, QImage::Format_ARGB32);
    im.fill(QColor(60, 50, 127));
    images.append(im);
  }
  QByteArray ico = art::IcoFile(images);
  EXPECT_EQ(ico.left(6), QByteArray("\0\0\1\0\3\0", 6));
  EXPECT_EQ(ico[6], 0);  // 256 is written as 0
  EXPECT_EQ(ico[6 + 16], 48);
  EXPECT_EQ(sizesOf(ico), (std::vector<int>{256, 48, 16}));
}

TEST(EmbeddedImages, RenderedFromTheirSources) {
  EXPECT_EQ(sizesOf(resource(QStringLiteral("icon.ico"))), (std::vector<int>{256, 64, 48, 32, 16}));
  EXPECT_EQ(sizesOf(resource(QStringLiteral("icon_update.ico"))), (std::vector<int>{16, 32, 48, 64, 256}));
  for (const char* tray : {"idle", "busy-1", "busy-2", "busy-3", "busy-4"})
    EXPECT_EQ(sizesOf(resource(QStringLiteral("tray-icon/%1.ico").arg(QLatin1String(tray)))),
              (std::vector<int>{32, 16}))
        << tray;
  // The animation swells and shrinks: the fourth frame is the second again.
  EXPECT_EQ(resource(QStringLiteral("tray-icon/busy-4.ico")), resource(QStringLiteral("tray-icon/busy-2.ico")));
  EXPECT_NE(resource(QStringLiteral("tray-icon/busy-1.ico")), resource(QStringLiteral("tray-icon/busy-3.ico")));

  QImage logo = QImage::fromData(resource(QStringLiteral("Veltra_logo_big.png")), "PNG");
  EXPECT_EQ(logo.size(), QSize(300, 133));
  // The window icon: the 54 by 67 mark kept in proportion, centred in a square.
  QImage mark = QImage::fromData(resource(QStringLiteral("icon_logo.png")), "PNG");
  ASSERT_EQ(mark.size(), QSize(256, 256));
  EXPECT_EQ(mark.pixelColor(20, 128).alpha(), 0) << "left of the mark";
  EXPECT_EQ(mark.pixelColor(40, 128), QColor(60, 50, 127)) << "the pennant";
  EXPECT_EQ(mark.pixelColor(235, 128).alpha(), 0) << "right of the mark";
  // The style sheet's marks, at their size and twice it for scaled screens.
  for (const auto& [name, side] : {std::pair{"check", 16}, {"select-arrow-light", 12}, {"select-arrow-dark", 12}}) {
    EXPECT_EQ(QImage::fromData(resource(QStringLiteral("%1.png").arg(QLatin1String(name))), "PNG").size(),
              QSize(side, side))
        << name;
    EXPECT_EQ(QImage::fromData(resource(QStringLiteral("%1@2x.png").arg(QLatin1String(name))), "PNG").size(),
              QSize(2 * side, 2 * side))
        << name;
  }
  // The badge's indigo at the mark's centre column, near its top.
  QImage busy = QImage::fromData(resource(QStringLiteral("tray-icon/busy-3.ico")), "ico");
  EXPECT_EQ(busy.size(), QSize(32, 32));
  EXPECT_EQ(busy.pixelColor(26, 26), QColor(170, 76, 247));  // the dot at (52, 52) of 64
}

}  // namespace
}  // namespace tandril::ui
