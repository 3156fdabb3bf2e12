// Native text (file names, the locale's code page) on its way to Qt's strings and back, without
// loss: a byte that does not decode travels as a lone surrogate in the QString, as in the
// platform layer, and comes back as the same byte. Qt's own conversions (toLocal8Bit, file
// models, file addresses) turn such a byte into U+FFFD, and the file could not be found again.
#pragma once

#include <QString>

#include <string>
#include <string_view>

class QUrl;

namespace morvik::ui {

QString Q(std::string_view text);
std::string S(const QString& text);

// The native path of a path that Qt read from the file system (the folder tree's model, the
// program's folder): Qt decodes file names as UTF-8 whatever the locale, and lists no name that
// does not decode, so its own encoding gives the bytes back exactly.
std::string NativePathOf(const QString& qtPath);

// The native path of a local file address ("file:///music/caf%E9.wav"): its escaped bytes as
// they are, not decoded and encoded again.
std::string NativePathOf(const QUrl& url);

}  // namespace morvik::ui
