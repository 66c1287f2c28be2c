// The floor of a Qt program's start-up and exit: one empty window of the main window's size, nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("bare Qt window"));
  window.resize(517, 354);
  window.show();
  return QApplication::exec();
}
