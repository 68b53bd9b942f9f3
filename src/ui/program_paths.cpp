/*
 * Finds the converter program, the conf.ini files and a first screenshot folder from the program's
 * folder, and reads and writes settings across those files. FindConverter tries candidate folders
 * in order through Executable and falls back to a PATH search. SettingValue reads every file that
 * ConfigFiles lists, so the last file that sets a key wins. SaveSettings writes only to the last
 * listed file, which is the user's own whenever a user config location exists.
 */
#include "ui/program_paths.h"

#include <filesystem>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "output/config_file.h"
#include "output/screenshot_names.h"

#ifndef VELKAR_HELPER_DIR
// With no helper folder defined at build time, the empty string makes Executable skip this
// candidate.
#define VELKAR_HELPER_DIR ""
#endif
#ifndef VELKAR_HELPER_DIR_FROM_BIN
#define VELKAR_HELPER_DIR_FROM_BIN ""
#endif

namespace velkar::ui {

namespace {

QString Executable(const QString& dir)
{
    if (dir.isEmpty()) {
        return {};
    }
    // A candidate counts only if it is a regular file that may be executed; it is returned as an
    // absolute path.
    const QFileInfo info(QDir(dir).filePath(ConverterProgram));
    return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
}

QString WithSlash(QString dir)
{
    // A slash is added only when missing, so "/home/a" and "/home/a/" both become "/home/a/".
    return dir.endsWith('/') ? dir : dir + '/';
}

}  // namespace

QString FindConverter(const QString& programDir)
{
    const QString relative = QString(VELKAR_HELPER_DIR_FROM_BIN);
    // Candidates are tried in order: the program's folder, the relative helper path joined to it,
    // then the fixed helper folder; an empty candidate yields nothing.
    for (const QString& dir : {programDir, relative.isEmpty() ? QString() : QDir(programDir).filePath(relative),
                               QString(VELKAR_HELPER_DIR)}) {
        const QString found = Executable(dir);
        if (!found.isEmpty()) {
            return found;
        }
    }
    // This is empty when the converter is not on PATH either.
    return QStandardPaths::findExecutable(ConverterProgram);
}

QStringList ConfigFiles(const QString& programDir)
{
    QStringList files{QString::fromStdString(ConfigPath(programDir.toStdString()))};
    const QString userConfig = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (!userConfig.isEmpty()) {
        files.append(QDir(userConfig).filePath("velkar-decoder/conf.ini"));
    }
    return files;
}

QString DefaultScreenshotDir(const QString& programDir)
{
    if (QFileInfo(programDir).isWritable()) {
        return QString::fromStdString(DefaultImageDir(programDir.toStdString()));
    }
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty()) {
        pictures = QDir::homePath();
    }
    return WithSlash(pictures);
}

std::optional<std::string> SettingValue(const QString& programDir, const std::string& key)
{
    std::optional<std::string> value;
    // A missing or unreadable file is skipped; when both files set the key, the later file's value
    // overwrites the earlier one.
    for (const QString& config : ConfigFiles(programDir)) {
        if (const std::optional<std::string> text = ReadConfigFile(config.toStdString())) {
            if (std::optional<std::string> set = ConfigValue(*text, key)) {
                value = std::move(set);
            }
        }
    }
    return value;
}

ExportResult SaveSettings(const QString& programDir, const std::vector<std::pair<std::string, std::string>>& entries)
{
    const std::string path = ConfigFiles(programDir).last().toStdString();
    std::error_code ec;
    // Folder creation reports failure through ec rather than throwing; the write below then
    // reports it.
    std::filesystem::create_directories(std::filesystem::u8path(path).parent_path(), ec);
    // A missing file starts from empty text; for a key given twice, the later entry wins.
    std::string text = ReadConfigFile(path).value_or(std::string());
    for (const auto& [key, value] : entries) {
        text = WithConfigValue(text, key, value);
    }
    return WriteTextFile(path, text, {});
}

}  // namespace velkar::ui
