#include "intake/byte_framer.h"

#include "intake/kiss_framer.h"
#include "intake/log_stream.h"

namespace velkar {

namespace {

class KissLog : public ByteFramer {
public:
    KissLog(ReadState& reading, BeaconSink& sink) : framer_(reading, sink, FramingRule::Log) {}
    void Feed(const std::uint8_t* bytes, std::size_t size) override { framer_.Feed(bytes, size); }
    void Finish() override { framer_.Finish(); }

private:
    KissFramer framer_;
};

// A log of any form, told from its first bytes; a partial last line or
// frame is dropped with the framer.
class AnyLog : public ByteFramer {
public:
    AnyLog(ReadState& reading, BeaconSink& sink) : stream_(reading, sink) {}
    void Feed(const std::uint8_t* bytes, std::size_t size) override { stream_.Feed(bytes, size); }
    void Finish() override {}

private:
    LogStream stream_;
};

}  // namespace

FramerFactory AnyLogFramer()
{
    return [](ReadState& reading, BeaconSink& sink) { return std::make_unique<AnyLog>(reading, sink); };
}

FramerFactory KissLogFramer()
{
    return [](ReadState& reading, BeaconSink& sink) { return std::make_unique<KissLog>(reading, sink); };
}

}  // namespace velkar
