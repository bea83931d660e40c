#include "multi/mainwindow.h"

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent) {}
