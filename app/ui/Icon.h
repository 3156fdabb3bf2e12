// Morvik's icon, drawn rather than shipped as a picture: a disc with the glow of a kiln.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace morvik::ui {

QPixmap MorvikPixmap(int size);
// The icon in the sizes a desktop asks for.
QIcon MorvikIcon();

}  // namespace morvik::ui
