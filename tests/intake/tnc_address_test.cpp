#include <gtest/gtest.h>

#include "intake/tnc_address.h"

namespace velkar {
namespace {

TEST(TncAddress, HostAndPort)
{
    const struct {
        const char* Text;
        const char* Host;
        std::uint16_t Port;
    } cases[] = {
        {"127.0.0.1:8001", "127.0.0.1", 8001},
        {"tnc.local:1", "tnc.local", 1},
        {"tnc:65535", "tnc", 65535},
        {"tnc:08001", "tnc", 8001},
        {"tnc:00000000000000000000008001", "tnc", 8001},
        {"[::1]:8001", "::1", 8001},
        {"[fe80::1%eth0]:8001", "fe80::1%eth0", 8001},
    };
    for (const auto& c : cases) {
        const auto address = ParseTncAddress(c.Text);
        ASSERT_TRUE(address) << c.Text;
        EXPECT_EQ(address->Host, c.Host) << c.Text;
        EXPECT_EQ(address->Port, c.Port) << c.Text;
    }
}

TEST(TncAddress, Refused)
{
    for (const char* text : {
             "",              // nothing
             "tnc",           // no port
             "tnc:",          // empty port
             ":8001",         // empty host
             "[]:8001",       // empty host in brackets
             "tnc:0",         // port 0
             "tnc:65536",     // beyond 65535
             "tnc:4294967297",
             "tnc:99999999999999999999999",
             "tnc:-1",        // digits only
             "tnc:+8001",
             "tnc: 8001",
             "tnc:8001 ",
             "tnc:80a",
             "tnc:0x1F",
             "[::1]",         // a bracketed address without a port
             "::1",           // IPv6 without brackets: not host ":" and port 1
             "::1:8001",
             "[::1:8001",     // a bracket left open
             "tnc]:8001",
         }) {
        EXPECT_FALSE(ParseTncAddress(text)) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace velkar
