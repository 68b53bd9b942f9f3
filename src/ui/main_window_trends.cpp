// The Trends window's place in the main window.
#include "ui/main_window.h"

namespace velkar::ui {

void MainWindow::BuildTrends() {}

}  // namespace velkar::ui
