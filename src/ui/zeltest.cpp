// ZELTEST: the program start. One window; the program ends when it closes.
#include <QApplication>

#include "ui/main.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  TForm1 Form1;
  Form1.show();
  return QApplication::exec();
}
