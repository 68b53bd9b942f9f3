#pragma once

#include <string>

#include "decode/read_state.h"

namespace velkar {

// A status line: the file it is about (empty for none) and what became of
// it, which the window shows after the path.
struct StatusLine {
    std::string Path;
    std::string Outcome;
    std::string Text() const { return Path + Outcome; }
    bool operator==(const StatusLine&) const = default;
};

// What the core asks of the window. Every call does nothing by default, so
// the exporter and the tests override only what they watch.
class WindowLink {
public:
    virtual ~WindowLink() = default;

    // InitChannels: captions onto the option buttons, units onto the labels.
    virtual void LabelChannels() {}
    // Open command: empty the 60 value boxes.
    virtual void ClearValueTexts() {}
    virtual void SetBusyPointer() {}
    virtual void SetNormalPointer() {}
    // Label6: address line of the beacon decoded last.
    virtual void ShowAddressLine(const std::string& /*line*/) {}
    // Text4.
    virtual void ShowStatus(const StatusLine& /*status*/) {}
    // Handle pending window events once.
    virtual void ProcessEvents() {}
    // Plain message box with the program's title and an OK button.
    virtual void ShowMessage(const std::string& /*text*/) {}
    // After each file: SelectChannel(44), Option1(44) set, HScroll1 change.
    virtual void AfterFile() {}
};

// Empties the store and has the window label its grid from ChannelTable.
void InitChannels(RecordStore& store, WindowLink& link);

// The beacon in the reader's FrameBuffer, heard at its current time by its
// current source, into the next record of the store; the address line is
// shown. False when the store is full and keeps its first records.
bool DecodeBeacon(RecordStore& store, ReadState& reading, WindowLink& link);

}  // namespace velkar
