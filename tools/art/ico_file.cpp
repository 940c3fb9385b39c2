/*
 * Builds an icon file in memory: a 6-byte header, a 16-byte directory entry for each image, then
 * the PNG data in the same order. The images are encoded before anything is written, because the
 * directory states the size and position of data that follows it.
 */
#include "ico_file.h"

#include <QBuffer>
#include <QtEndian>

namespace tandril::art {

namespace {

void put16(QByteArray& out, quint16 v) {
  v = qToLittleEndian(v);
  out.append(reinterpret_cast<const char*>(&v), 2);
}

void put32(QByteArray& out, quint32 v) {
  v = qToLittleEndian(v);
  out.append(reinterpret_cast<const char*>(&v), 4);
}

QByteArray png(const QImage& image) {
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  image.convertToFormat(QImage::Format_ARGB32).save(&buf, "PNG");
  return bytes;
}

}  // namespace

QByteArray IcoFile(const QList<QImage>& images) {
  QList<QByteArray> payloads;
  for (const QImage& im : images) payloads.append(png(im));

  QByteArray out;
  put16(out, 0);  // reserved
  put16(out, 1);  // type: icon
  put16(out, static_cast<quint16>(images.size()));
  // The first image starts behind the header and all entries: with two images at 6 + 32 = 38. If
  // it takes 1000 bytes, the second starts at 1038.
  quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
  for (qsizetype i = 0; i < images.size(); ++i) {
    // A side of 256 is written as 0.
    out.append(static_cast<char>(images[i].width() >= 256 ? 0 : images[i].width()));
    out.append(static_cast<char>(images[i].height() >= 256 ? 0 : images[i].height()));
    out.append(char(0));  // no palette
    out.append(char(0));  // reserved
    put16(out, 1);        // colour planes
    put16(out, 32);       // bits per pixel
    put32(out, static_cast<quint32>(payloads[i].size()));
    put32(out, offset);
    offset += static_cast<quint32>(payloads[i].size());
  }
  for (const QByteArray& p : payloads) out.append(p);
  return out;
}

}  // namespace tandril::art
