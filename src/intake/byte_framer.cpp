#include "intake/byte_framer.h"

#include "intake/kiss_framer.h"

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

}  // namespace

FramerFactory KissLogFramer()
{
    return [](ReadState& reading, BeaconSink& sink) { return std::make_unique<KissLog>(reading, sink); };
}

}  // namespace velkar
