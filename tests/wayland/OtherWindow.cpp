// Another program's window for the Wayland tests: it takes the keyboard from Tastrel when it opens.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle("Other window");
  window.resize(200, 100);
  window.show();
  return QApplication::exec();
}
