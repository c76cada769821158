/*
 * Reads Windows cursor and icon files into QCursors. readCursorFile checks the file's size and
 * directory header, lets Qt decode the image and takes the hotspot from a cursor file's first
 * entry. The public loaders either fall back to a Qt shape or throw when that reading gives
 * nothing.
 */
#include "desktop/pointers.h"

#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QtEndian>
#include <optional>
#include <stdexcept>

namespace desktop {
namespace {

struct CursorImage {
    QImage image;
    QPoint hotspot;
};

// Pointer files are a few kilobytes; anything far larger is not one of ours.
constexpr qint64 kLargestFile = 1 << 20;

std::optional<CursorImage> readCursorFile(const QString& path) {
    QFile file(path);
    // kLargestFile is 1 << 20, that is 1,048,576 bytes; a file that cannot be opened also gives
    // nothing.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestFile) return std::nullopt;
    const QByteArray bytes = file.readAll();
    // Directory: reserved 0, type (1 icon, 2 cursor), count; then 16-byte entries.
    if (bytes.size() < 6 + 16) return std::nullopt;
    const auto* d = reinterpret_cast<const uchar*>(bytes.constData());
    const quint16 reserved = qFromLittleEndian<quint16>(d);
    const quint16 type = qFromLittleEndian<quint16>(d + 2);
    const quint16 count = qFromLittleEndian<quint16>(d + 4);
    // The six-byte header is little-endian; a nonzero reserved field, another type or an empty
    // directory means the file is not one.
    if (reserved != 0 || (type != 1 && type != 2) || count == 0) return std::nullopt;
    // The type picks Qt's decoder, so a cursor file is read as CUR.
    QImage image = QImage::fromData(bytes, type == 2 ? "CUR" : "ICO");
    if (image.isNull()) return std::nullopt;
    QPoint hotspot(0, 0);
    if (type == 2) {
        // In a cursor directory entry, bytes 4 and 6 hold the hotspot's x and y. Only the first
        // entry's values are used, and a hotspot outside the decoded image becomes the top-left
        // corner.
        hotspot = QPoint(qFromLittleEndian<quint16>(d + 6 + 4), qFromLittleEndian<quint16>(d + 6 + 6));
        if (!image.rect().contains(hotspot)) hotspot = QPoint(0, 0);
    }
    return CursorImage{image, hotspot};
}

}  // namespace

QCursor LoadCursorFile(const QString& path, Qt::CursorShape fallback) {
    auto c = readCursorFile(path);
    if (!c) return QCursor(fallback);
    return QCursor(QPixmap::fromImage(c->image), c->hotspot.x(), c->hotspot.y());
}

bool CursorFileReadable(const QString& path) {
    return readCursorFile(path).has_value();
}

QCursor ReadPointerFile(const QString& path) {
    auto c = readCursorFile(path);
    if (!c) {
        // QFile::encodeName gives the path in the local 8-bit encoding for the message.
        throw std::runtime_error(QFile::encodeName(path).toStdString() +
                                 ": not a cursor or picture that can be loaded");
    }
    return QCursor(QPixmap::fromImage(c->image), c->hotspot.x(), c->hotspot.y());
}

QCursor LoadHandCursor(const QString& programFolder) {
    return LoadCursorFile(programFolder + QStringLiteral("/") + kHandCursorFile, Qt::PointingHandCursor);
}

QCursor LoadDragCursor(const QString& programFolder) {
    return LoadCursorFile(programFolder + QStringLiteral("/") + kDragCursorFile, Qt::DragMoveCursor);
}

}  // namespace desktop
