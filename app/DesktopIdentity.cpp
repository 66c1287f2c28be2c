#include "app/DesktopIdentity.h"

#include <QApplication>
#include <QIcon>

namespace tastrel {

void applyDesktopIdentity() {
  QApplication::setApplicationVersion(QStringLiteral(TASTREL_VERSION));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
  // The icon's drawings at the hicolor sizes, built into the program (app/CMakeLists.txt).
  QIcon icon;
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/%1x%1/%2.png").arg(size).arg(QLatin1String(kApplicationId)),
                 QSize(size, size));
  QApplication::setWindowIcon(icon);
}

}  // namespace tastrel
