#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "decode/beacon_decoder.h"

namespace velkar {

class RecordStore;

// Takes the beacons a reader meets, each with its reception.
class BeaconSink {
public:
    virtual ~BeaconSink() = default;
    // frame: the beacon's 141 bytes, command byte first.
    virtual void Take(const std::uint8_t* frame, const Reception& reception) = 0;
    // True while beacons would not be kept: the reader then only counts them
    // and tells Refused how many, without handing them over.
    virtual bool Refuses() const { return false; }
    virtual void Refused(std::uint64_t /*beacons*/) {}
};

// Decodes beacons into a store.
class StoreSink : public BeaconSink {
public:
    explicit StoreSink(RecordStore& store) : store_(store) {}
    void Take(const std::uint8_t* frame, const Reception& reception) override;
    bool Refuses() const override;
    void Refused(std::uint64_t beacons) override;

    // Beacons stored through this sink.
    std::uint64_t Stored() const { return stored_; }
    // The address line of the beacon stored last; empty when none was.
    std::string AddressLine() const;

private:
    RecordStore& store_;
    std::uint64_t stored_ = 0;
    std::array<std::uint8_t, 16> last_{};  // the address fields of the beacon stored last
};

}  // namespace velkar
