#include <gtest/gtest.h>

#include <filesystem>

#include "output/config_file.h"
#include "support/test_support.h"

namespace velkar {
namespace {

TEST(ReadConfig, ExampleFile)
{
    std::string imageDir = "/opt/velkar/";
    const ButtonSetting button = ReadConfigText(
        "# screenshot settings\r\n"
        "\r\n"
        "image_path = /data/Shots/\r\n"
        "Screenshot=yes\r\n"
        "COLOR=RED\r\n"
        "SCREENSHOT",
        imageDir);
    EXPECT_EQ(imageDir, "/data/Shots/");  // the case stays: names are case-sensitive here
    EXPECT_EQ(button, ButtonSetting::Shown);
}

TEST(ReadConfig, LineRules)
{
    const struct {
        const char* Text;
        const char* ImageDir;
        ButtonSetting Button;
    } cases[] = {
        {"", "/prog/", ButtonSetting::Unchanged},
        {"SCREENSHOT = no", "/prog/", ButtonSetting::Hidden},
        {"SCREENSHOT = Y", "/prog/", ButtonSetting::Hidden},
        {"SCREENSHOT =", "/prog/", ButtonSetting::Hidden},
        {"SCREENSHOT = YES   ", "/prog/", ButtonSetting::Shown},
        {"SCREENSHOT = YES\t", "/prog/", ButtonSetting::Hidden},
        {"#SCREENSHOT=NO", "/prog/", ButtonSetting::Unchanged},
        {" #SCREENSHOT=NO", "/prog/", ButtonSetting::Unchanged},
        {"IMAGE_PATH = /a=b/", "/a=b/", ButtonSetting::Unchanged},
        {"IMAGE_PATH = # not a comment", "# not a comment", ButtonSetting::Unchanged},
        {"IMAGE_PATH =", "", ButtonSetting::Unchanged},
        {"IMAGE_PATH = /one/\nIMAGE_PATH = /two/", "/two/", ButtonSetting::Unchanged},
        {"IMAGE_PATH = /one/\r\nSCREENSHOT=NO\r\nSCREENSHOT=yes\r\n", "/one/", ButtonSetting::Shown},
        {"IMAGE_PATH\t= /tab/", "/prog/", ButtonSetting::Unchanged},
        {"IMAGE PATH = /blank/", "/prog/", ButtonSetting::Unchanged},
        {"  Image_Path  =  /x y/  ", "/x y/", ButtonSetting::Unchanged},
        {"IMAGE_PATH = \t/tab/\t ", "\t/tab/\t", ButtonSetting::Unchanged},
        {"\xEF\xBB\xBFIMAGE_PATH = /bom/", "/bom/", ButtonSetting::Unchanged},
        {"garbage\nIMAGE_PATH=/after/\n", "/after/", ButtonSetting::Unchanged},
        // CR alone ends a line too; it used to end up inside the value.
        {"IMAGE_PATH = /shots/\rSCREENSHOT=NO\r", "/shots/", ButtonSetting::Hidden},
        {"#comment\rSCREENSHOT=yes\r\rIMAGE_PATH=/mac/", "/mac/", ButtonSetting::Shown},
        {"IMAGE_PATH = /a\r/b/\r\n", "/a", ButtonSetting::Unchanged},
    };
    for (const auto& c : cases) {
        std::string imageDir = "/prog/";
        EXPECT_EQ(ReadConfigText(c.Text, imageDir), c.Button) << c.Text;
        EXPECT_EQ(imageDir, c.ImageDir) << c.Text;
    }
}

// A NUL byte voids its own line, never the lines around it.
TEST(ReadConfig, LinesWithNulBytesAreIgnored)
{
    using namespace std::string_literals;
    const struct {
        std::string Text;
        const char* ImageDir;
        ButtonSetting Button;
    } cases[] = {
        {"SCREENSHOT=NO\0\nIMAGE_PATH=/x/\n"s, "/x/", ButtonSetting::Unchanged},
        {"IMAGE_PATH=/a\0b/\nSCREENSHOT=yes"s, "/prog/", ButtonSetting::Shown},
        {"\0IMAGE_PATH=/x/\r\nSCREENSHOT=no\r\n"s, "/prog/", ButtonSetting::Hidden},
        {"IMAGE_PATH=/one/\r\0\rIMAGE_PATH=/two/\0\r"s, "/one/", ButtonSetting::Unchanged},
        {"\xEF\xBB\xBF\0\nIMAGE_PATH=/bom/"s, "/bom/", ButtonSetting::Unchanged},
        {"\0\0\0"s, "/prog/", ButtonSetting::Unchanged},
    };
    for (const auto& c : cases) {
        std::string imageDir = "/prog/";
        EXPECT_EQ(ReadConfigText(c.Text, imageDir), c.Button) << c.Text.size();
        EXPECT_EQ(imageDir, c.ImageDir) << c.Text.size();
    }

    // The same through a file: a binary tail after two good lines.
    test::TempDir dir;
    std::string imageDir = "/prog/";
    dir.Write("conf.ini", "SCREENSHOT=NO\nIMAGE_PATH=/x/\n\x7F" "ELF\0\x01IMAGE_PATH=/elf/\n"s);
    EXPECT_EQ(ReadConfig(ConfigPath(dir.Path().string()), imageDir), ButtonSetting::Hidden);
    EXPECT_EQ(imageDir, "/x/");
}

TEST(ReadConfig, FilesThatLeaveTheDefaults)
{
    test::TempDir dir;
    std::string imageDir = DefaultImageDir(dir.Path().string());
    const std::string expected = dir.Path().string() + "/";
    const std::string path = ConfigPath(dir.Path().string());

    EXPECT_EQ(ReadConfig(path, imageDir), ButtonSetting::Unchanged);  // missing
    dir.Write("conf.ini", std::string());
    EXPECT_EQ(ReadConfig(path, imageDir), ButtonSetting::Unchanged);
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    EXPECT_EQ(ReadConfig(path, imageDir), ButtonSetting::Unchanged);
    EXPECT_EQ(imageDir, expected);

    std::filesystem::remove(path);
    dir.Write("conf.ini", std::string("SCREENSHOT=NO\nIMAGE_PATH=/Shots/\n"));
    EXPECT_EQ(ReadConfig(path, imageDir), ButtonSetting::Hidden);
    EXPECT_EQ(imageDir, "/Shots/");
}

}  // namespace
}  // namespace velkar

namespace velkar {
namespace {

TEST(ConfigValues, SetAndRead)
{
    const struct {
        std::string Before, After;
    } cases[] = {
        {"", "MERGE = YES\n"},
        {"SCREENSHOT = yes\r\n", "SCREENSHOT = yes\r\nMERGE = YES\r\n"},
        {"# merge = no\nmerge = no\nIMAGE_PATH = /a/", "# merge = no\nMERGE = YES\nIMAGE_PATH = /a/"},
        {"MERGE=NO\r\nX=1\r\nMerge = no\r\n", "MERGE = YES\r\nX=1\r\n"},
        {"IMAGE_PATH = /a/", "IMAGE_PATH = /a/\nMERGE = YES\n"},
        {std::string("MERGE = no\0x\nY=2\n", 17), std::string("MERGE = no\0x\nY=2\nMERGE = YES\n", 29)},  // NUL: no entry
    };
    for (const auto& c : cases) {
        const std::string after = WithConfigValue(c.Before, MergeKey, "YES");
        EXPECT_EQ(after, c.After) << c.Before;
        EXPECT_EQ(ConfigValue(after, "merge"), std::optional<std::string>("YES")) << c.Before;
    }
    EXPECT_EQ(ConfigValue("MERGE = yes\nmerge = NO\n", MergeKey), std::optional<std::string>("NO"));
    EXPECT_EQ(ConfigValue("SCREENSHOT = yes\n", MergeKey), std::nullopt);
}

}  // namespace
}  // namespace velkar
