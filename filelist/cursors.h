// The program's own pointers: the hand from HAND-M.CUR and the list's drag pointer from
// drag.ico, both beside the executable. Each falls back to one of Qt's own shapes when its file
// is missing or cannot be read, so the windows never depend on the files.
#pragma once

#include <QCursor>
#include <QString>

namespace filelist {

inline const QString kHandCursorFile = QStringLiteral("HAND-M.CUR");
inline const QString kDragCursorFile = QStringLiteral("drag.ico");

// A cursor from a Windows .cur or .ico file. A .cur file's hotspot is taken from the file; an
// .ico file's hotspot is its top-left corner. fallback when the file is missing or unreadable.
QCursor LoadCursorFile(const QString& path, Qt::CursorShape fallback);

// True when the file gives a cursor of its own (not the fallback).
bool CursorFileReadable(const QString& path);

// HAND-M.CUR in programFolder, or Qt::PointingHandCursor.
QCursor LoadHandCursor(const QString& programFolder);

// drag.ico in programFolder, or Qt::DragMoveCursor.
QCursor LoadDragCursor(const QString& programFolder);

}  // namespace filelist
