// Writes the program's icon as PNG files for desktop menus: the 32-pixel
// original as wavwiden.png, and enlargements by whole factors, pixel for
// pixel, under icons/hicolor/<size>x<size>/apps/.
#include <QDir>
#include <QImage>
#include <QString>
#include <cstdio>

#include "app/icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  const QImage icon = DrawProgramIcon();
  if (!QDir().mkpath(out) || !icon.save(out + QStringLiteral("/wavwiden.png"), "PNG")) {
    std::fprintf(stderr, "cannot write the icon into %s\n", argv[1]);
    return 1;
  }
  for (int factor : {1, 2, 4, 8}) {
    const int size = icon.width() * factor;
    const QString folder = out + QStringLiteral("/icons/hicolor/%1x%1/apps").arg(size);
    const QImage scaled = icon.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (!QDir().mkpath(folder) || !scaled.save(folder + QStringLiteral("/wavwiden.png"), "PNG")) {
      std::fprintf(stderr, "cannot write the icon into %s\n", qPrintable(folder));
      return 1;
    }
  }
  return 0;
}
