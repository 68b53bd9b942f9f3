#pragma once

#include <QString>
#include <QStringList>

namespace velkar::ui {

// Where the program finds its parts, from the folder that holds it.

// The converter: beside the program, then in the helper folder (found from
// the program's folder as installed, then at its fixed place), then on PATH.
// Empty when there is none.
QString FindConverter(const QString& programDir);

// conf.ini beside the program, then the user's own; later entries count last.
QStringList ConfigFiles(const QString& programDir);

// The screenshot folder before conf.ini is read, ending in "/": the
// program's folder where the user may write there, else the user's pictures.
QString DefaultScreenshotDir(const QString& programDir);

}  // namespace velkar::ui
