#pragma once

#include <QPixmap>
#include <QString>

// The program's own pictures (the PNG files under ":/resources/"), decoded once
// and shared by every widget that shows them, the rich texts' <img> elements
// included.
//
// A picture is read with the PNG decoder alone: left to itself, Qt first asks
// every image plug-in on the machine whether it knows the file, loading each of
// them. It is premultiplied where it was decoded, so it is never held twice
// while it is made ready to paint.
namespace Pictures {

// The picture at `path`; a null pixmap when it cannot be read. GUI thread only.
QPixmap get(const QString &path);

// From now on, a rich text's <img src=":/resources/…png"> takes its picture
// from here. Once per process, after the application object exists.
void serveRichText();

// Forgets every picture that nothing but this store holds. A rich text holds
// none itself: a picture it shows again is decoded again on its next layout or
// paint. The window calls this when another page comes on screen, so the
// pictures of the pages out of sight do not stay in memory.
void releaseUnused();

// For tests: whether the store holds the picture at `path`, and how many
// pictures it has decoded since the process began.
bool holds(const QString &path);
int decodedCount();

}  // namespace Pictures
