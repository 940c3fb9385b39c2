// A multi-size Windows icon (.ico) with PNG images. Qt's own ico writer puts
// one image in each file; the tray and the application need several sizes in one.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

namespace tandril::art {

// The images in the given order, each stored as a 32-bit PNG.
QByteArray IcoFile(const QList<QImage>& images);

}  // namespace tandril::art
