/*
 * Moves text between the platform layer's code page and QString through UTF-16, so a byte that
 * does not decode survives as a lone surrogate and comes back unchanged. Paths that Qt read itself
 * go back through Qt's file-name encoding, or through a file address's escaped bytes.
 */
#include "app/ui/NativeText.h"

#include <QByteArray>
#include <QFile>
#include <QUrl>

#include "platform/codepage.h"

namespace morvik::ui {

QString Q(std::string_view text) {
  const std::u16string wide = platform::SystemToWide(text);
  return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

std::string S(const QString& text) {
  return platform::WideToSystem(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                    static_cast<std::size_t>(text.size())));
}

std::string NativePathOf(const QString& qtPath) { return QFile::encodeName(qtPath).toStdString(); }

std::string NativePathOf(const QUrl& url) {
  // The fully encoded path keeps an escaped byte such as %E9 as text, and percent-decoding then
  // yields the single raw byte 0xE9 as it was.
  return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString();
}

}  // namespace morvik::ui
