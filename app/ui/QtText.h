// Texts between the window's logic (std::string in the locale's code page) and Qt's widgets.
#pragma once

#include <QString>

#include <string>

namespace morvik::ui {

inline QString Q(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string S(const QString& text) { return text.toLocal8Bit().toStdString(); }

}  // namespace morvik::ui
