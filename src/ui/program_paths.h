#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "output/export_file.h"

namespace velkar::ui {

// Where the program finds its parts, from the folder that holds it.

// The converter: beside the program, then in the helper folder (found from
// the program's folder as installed, then at its fixed place), then on PATH.
// Empty when there is none.
QString FindConverter(const QString& programDir);

// conf.ini beside the program, then the user's own; later entries count last.
QStringList ConfigFiles(const QString& programDir);

// A key's value in the conf.ini files: the last file that sets it counts.
std::optional<std::string> SettingValue(const QString& programDir, const std::string& key);

// Sets the keys in the user's own conf.ini (made, with its folder, where
// missing), keeping its other lines; the write's outcome.
ExportResult SaveSettings(const QString& programDir, const std::vector<std::pair<std::string, std::string>>& entries);

// The screenshot folder before conf.ini is read, ending in "/": the
// program's folder where the user may write there, else the user's pictures.
QString DefaultScreenshotDir(const QString& programDir);

}  // namespace velkar::ui
