#pragma once

class QWidget;

namespace velkar::ui {

// Opens window beside anchor (a window of the program): on its right where
// the screen has room, else on its left, else at the screen's edge on the
// wider side; shrunk to the screen it belongs to where larger. Wholly on
// that screen in every case.
void PlaceBeside(QWidget& window, const QWidget& anchor);

// A dialog at least as wide as its title needs, with room for the title
// bar's buttons, where the screen has that room.
void KeepTitleInView(QWidget& dialog);

}  // namespace velkar::ui
