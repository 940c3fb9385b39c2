// Renders the embedded images from their SVG sources at build time:
//   tandril_render_art SVG_DIR OUT_DIR
// writes Veltra_logo_big.png, icon.ico, icon_update.ico, tray-icon/*.ico, and the
// window icon and the theme's marks as PNGs (each also at twice the size, @2x),
// so that no program of the desktop side needs an SVG reader at run time.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>

#include "ico_file.h"

namespace {

QImage render(const QString& svg, QSize size) {
  QSvgRenderer r(svg);
  if (!r.isValid()) {
    std::fprintf(stderr, "render_art: cannot read %s\n", qPrintable(svg));
    std::exit(1);
  }
  QImage im(size, QImage::Format_ARGB32_Premultiplied);
  im.fill(Qt::transparent);
  QPainter p(&im);
  p.setRenderHint(QPainter::Antialiasing);
  r.render(&p);
  p.end();
  return im;
}

// The whole picture centred in a square, its proportions kept.
QImage renderSquare(const QString& svg, int side) {
  QSvgRenderer r(svg);
  if (!r.isValid()) {
    std::fprintf(stderr, "render_art: cannot read %s\n", qPrintable(svg));
    std::exit(1);
  }
  QSizeF fit = r.defaultSize().toSizeF().scaled(side, side, Qt::KeepAspectRatio);
  QImage im(side, side, QImage::Format_ARGB32_Premultiplied);
  im.fill(Qt::transparent);
  QPainter p(&im);
  p.setRenderHint(QPainter::Antialiasing);
  r.render(&p, QRectF(QPointF((side - fit.width()) / 2, (side - fit.height()) / 2), fit));
  p.end();
  return im;
}

void savePng(const QImage& im, const QString& path) {
  if (!im.convertToFormat(QImage::Format_ARGB32).save(path, "PNG")) {
    std::fprintf(stderr, "render_art: cannot write %s\n", qPrintable(path));
    std::exit(1);
  }
}

void write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "render_art: cannot write %s\n", qPrintable(path));
    std::exit(1);
  }
}

QByteArray ico(const QString& svg, std::initializer_list<int> sizes) {
  QList<QImage> images;
  for (int s : sizes) images.append(render(svg, QSize(s, s)));
  return tandril::art::IcoFile(images);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tandril_render_art SVG_DIR OUT_DIR\n");
    return 2;
  }
  // No display is needed to draw into images.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QDir src(QString::fromLocal8Bit(argv[1])), out(QString::fromLocal8Bit(argv[2]));
  out.mkpath(QStringLiteral("tray-icon"));

  savePng(render(src.filePath(QStringLiteral("veltra_logo.svg")), QSize(300, 133)),
          out.filePath(QStringLiteral("Veltra_logo_big.png")));
  savePng(renderSquare(src.filePath(QStringLiteral("icon_logo.svg")), 256),
          out.filePath(QStringLiteral("icon_logo.png")));
  // The style sheet's marks at their own size and at twice it, which Qt takes
  // on screens scaled to 200 % (the "@2x" name).
  for (const char* name : {"check", "select-arrow-light", "select-arrow-dark"}) {
    QString svg = src.filePath(QStringLiteral("%1.svg").arg(QLatin1String(name)));
    QSize size = QSvgRenderer(svg).defaultSize();
    savePng(render(svg, size), out.filePath(QStringLiteral("%1.png").arg(QLatin1String(name))));
    savePng(render(svg, size * 2), out.filePath(QStringLiteral("%1@2x.png").arg(QLatin1String(name))));
  }
  write(out.filePath(QStringLiteral("icon.ico")), ico(src.filePath(QStringLiteral("icon.svg")), {256, 64, 48, 32, 16}));
  write(out.filePath(QStringLiteral("icon_update.ico")),
        ico(src.filePath(QStringLiteral("icon_update.svg")), {16, 32, 48, 64, 256}));
  for (const char* name : {"idle", "busy-1", "busy-2", "busy-3", "busy-4"}) {
    QString base = QStringLiteral("tray-icon/%1").arg(QLatin1String(name));
    write(out.filePath(base + QStringLiteral(".ico")), ico(src.filePath(base + QStringLiteral(".svg")), {32, 16}));
  }
  return 0;
}
