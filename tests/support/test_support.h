#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "decode/record_store.h"
#include "intake/window_link.h"
#include "kiss_writer.h"
#include "view/locale_format.h"

namespace velkar::test {

using kiss::Bytes;

// Records every call the core makes into the window, in order.
class RecordingLink : public WindowLink {
public:
    std::vector<std::string> Events;
    std::vector<std::string> Statuses;
    std::vector<std::string> Messages;

    void LabelChannels() override { Events.push_back("label"); }
    void ClearValueTexts() override { Events.push_back("clear"); }
    void SetBusyPointer() override { Events.push_back("busy"); }
    void SetNormalPointer() override { Events.push_back("normal"); }
    void ShowAddressLine(const std::string& line) override { Events.push_back("address " + line); }
    void ShowStatus(const StatusLine& status) override
    {
        Statuses.push_back(status.Text());
        Events.push_back("status " + status.Text());
    }
    void ProcessEvents() override { Events.push_back("events"); }
    void ShowMessage(const std::string& text) override
    {
        Messages.push_back(text);
        Events.push_back("message " + text);
    }
    void AfterFile() override { Events.push_back("after"); }
};

// Makes the store hold count records (clamped to 0..MaxRecords): those it
// holds first, then empty ones.
void FillStore(RecordStore& store, std::int64_t count);

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    // Writes the bytes to a file in the folder; returns its full path in
    // UTF-8, the folder and the name joined by "/".
    std::string Write(const std::string& name, const Bytes& bytes) const;
    std::string Write(const std::string& name, const std::string& text) const;

private:
    std::filesystem::path path_;
};

Bytes ReadAll(const std::string& path);
std::string ReadText(const std::string& path);

// Byte strings of the KISS examples: t is a timestamp frame body, b a beacon.
Bytes Concat(std::initializer_list<Bytes> parts);
Bytes Raw(std::initializer_list<int> bytes);

// A logged pass of that many beacons, ten seconds apart from start on.
Bytes Pass(int beacons, std::int64_t start = 1526135977);

// Comma, day.month.year and 24-hour time, as a German desktop has them.
LocaleFormat German();

// Runs body without root's rights and returns what it returns: as the user
// "nobody" in a child process when run as root, else directly. Root reads and
// writes anything, so file rights are only tried this way.
std::string WithoutRootRights(const std::function<std::string()>& body);

}  // namespace velkar::test
