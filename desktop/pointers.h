// The program's own pointers: the hand from HAND-M.CUR (main window and Load Sets dialog) and the
// list's drag pointer from drag.ico, both beside the executable. The loaders fall back to one of
// Qt's own shapes when the file is missing or cannot be read, so the windows never depend on the
// files; ReadPointerFile says what is wrong instead, for the start-up steps that report it.
#pragma once

#include <QCursor>
#include <QString>

namespace desktop {

inline const QString kHandCursorFile = QStringLiteral("HAND-M.CUR");
inline const QString kDragCursorFile = QStringLiteral("drag.ico");

// A cursor from a Windows .cur or .ico file. A .cur file's hotspot is taken from the file; an
// .ico file's hotspot is its top-left corner. fallback when the file is missing or unreadable.
QCursor LoadCursorFile(const QString& path, Qt::CursorShape fallback);

// True when the file gives a cursor of its own (not the fallback).
bool CursorFileReadable(const QString& path);

// The cursor of the file; throws std::runtime_error naming the file when it cannot be read or is
// not a cursor or icon.
QCursor ReadPointerFile(const QString& path);

// HAND-M.CUR in programFolder, or Qt::PointingHandCursor.
QCursor LoadHandCursor(const QString& programFolder);

// drag.ico in programFolder, or Qt::DragMoveCursor.
QCursor LoadDragCursor(const QString& programFolder);

}  // namespace desktop
