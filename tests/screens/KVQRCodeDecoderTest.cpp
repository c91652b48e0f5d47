/*
 * Tests the QR payload decoder. decodeString turns newline-separated lines, each tagged by its
 * first character, into a JSON object. The cases pin down which lines count, that a repeated tag
 * keeps its last value, and that a malformed address line still gives an empty iparray. Further
 * tests check which decoded addresses are dropped and the kMaxAddresses cap. addressLine builds
 * its input with the same helper that makes whole display codes.
 */
#include <gtest/gtest.h>

#include "screens/connect/KVQRCodeDecoder.h"
#include "support/FakeDisplayQRCode.h"

using nlohmann::json;

namespace {

// The "i" line of a code naming these addresses.
std::string addressLine(const std::vector<std::string>& addresses) {
    // The helper is given the addresses and an empty second field, and its first line is the
    // address line. If there is no newline, find returns npos and substr keeps the whole text.
    const std::string text = kvtest::qrCodeText({addresses, ""});
    return text.substr(0, text.find('\n'));
}

// Passed explicitly so results do not depend on the test machine's interfaces. Its one address is
// among those the refusal test expects to be dropped.
const std::vector<std::string> kLocalBroadcasts = {"192.168.1.255"};

}  // namespace

TEST(KVQRCodeDecoder, DecodesTheTaggedLines) {
    struct Case {
        const char* name;
        std::string text;
        json expected;
    };
    // Each case is compared with the whole expected object, so an extra or missing key also fails.
    // The carriage-return case shows lines are split on '\n' alone: "\r" stays in the uid and
    // spoils the address line.
    const Case cases[] = {
        {"uid and one address", "uABC123\niwKgBCg==", {{"uidsuffix", "ABC123"}, {"iparray", {"192.168.1.10"}}}},
        {"two addresses", "iwKgBCsCoAQs=", {{"iparray", {"192.168.1.10", "192.168.1.11"}}}},
        {"empty ssid and password", "s\np", {{"ssid", ""}, {"password", ""}}},
        {"every tag", "iwKgBCg==\nuf00dab12\nsClassroom 4\npse cret",
         {{"iparray", {"192.168.1.10"}}, {"uidsuffix", "f00dab12"}, {"ssid", "Classroom 4"}, {"password", "se cret"}}},
        {"no known line", "x123", json::object()},
        {"empty text", "", json::object()},
        {"an i alone", "i", {{"iparray", json::array()}}},
        {"the last i wins", "iwKgBCg==\niCgAAAQ==", {{"iparray", {"10.0.0.1"}}}},
        {"the last u wins", "uFIRST\nuSECOND", {{"uidsuffix", "SECOND"}}},
        {"junk lines around", "#junk\n\n \nzzz\nuA\n\x01\xff\niwKgBCg==\n\n",
         {{"uidsuffix", "A"}, {"iparray", {"192.168.1.10"}}}},
        {"a carriage return stays in its line", "uABC\r\niwKgBCg==\r\n",
         {{"uidsuffix", "ABC\r"}, {"iparray", json::array()}}},
        {"Base64 without padding", "iwKgBCg", {{"iparray", json::array()}}},
        {"not Base64", "i!!!!", {{"iparray", json::array()}}},
        {"a blank inside", "iwKg BCg==", {{"iparray", json::array()}}},
        {"padding inside", "iwK=BCg==", {{"iparray", json::array()}}},
        {"too much padding", "iwKgB===", {{"iparray", json::array()}}},
    };
    for (const auto& c : cases) {
        // All cases share one EXPECT, so the trace names the case that failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KVQRCodeDecoder::decodeString(c.text, kLocalBroadcasts), c.expected);
    }
}

TEST(KVQRCodeDecoder, DropsTrailingBytesThatMakeNoAddress) {
    // wKgBCgQ= is the five bytes C0 A8 01 0A 04.
    EXPECT_EQ(KVQRCodeDecoder::decodeString("iwKgBCgQ=", kLocalBroadcasts)["iparray"], json({"192.168.1.10"}));
    // Seven bytes: one address and three left over.
    EXPECT_EQ(KVQRCodeDecoder::decodeString("iwKgBCggICA==", kLocalBroadcasts)["iparray"], json({"192.168.1.10"}));
    // Three bytes: nothing.
    EXPECT_EQ(KVQRCodeDecoder::decodeString("iwKgB", kLocalBroadcasts)["iparray"], json::array());
}

TEST(KVQRCodeDecoder, RefusesAddressesNoDisplayCanHave) {
    const std::vector<std::string> refused = {"0.0.0.0",   "0.1.2.3",   "255.255.255.255", "224.0.0.1",
                                              "239.255.255.250", "240.0.0.1", "192.168.1.255"};
    for (const auto& address : refused) {
        SCOPED_TRACE(address);
        const json payload = KVQRCodeDecoder::decodeString(addressLine({address}), kLocalBroadcasts);
        // A refused address leaves iparray present but empty, not missing.
        EXPECT_EQ(payload["iparray"], json::array());
    }
    // Between refused ones the others are kept, in order; an address ending in 255 is a host elsewhere.
    const json payload = KVQRCodeDecoder::decodeString(
        addressLine({"255.255.255.255", "10.0.0.1", "224.0.0.251", "10.1.2.255", "1.2.3.4"}), kLocalBroadcasts);
    EXPECT_EQ(payload["iparray"], json({"10.0.0.1", "10.1.2.255", "1.2.3.4"}));
}

TEST(KVQRCodeDecoder, NamesAtMostSixteenAddresses) {
    std::vector<std::string> addresses;
    for (int i = 1; i <= 40; ++i) addresses.push_back("10.0.0." + std::to_string(i));
    // 40 addresses go in; only the first kMaxAddresses come out, in order, and the front and back
    // checks expect that cap to be 16.
    const json list = KVQRCodeDecoder::decodeString(addressLine(addresses), kLocalBroadcasts)["iparray"];
    ASSERT_EQ(list.size(), KVQRCodeDecoder::kMaxAddresses);
    EXPECT_EQ(list.front(), "10.0.0.1");
    EXPECT_EQ(list.back(), "10.0.0.16");
}

TEST(KVQRCodeDecoder, RefusesTheLocalNetworksBroadcastAddresses) {
    const auto broadcasts = KVQRCodeDecoder::localBroadcastAddresses();
    for (const auto& address : broadcasts) {
        SCOPED_TRACE(address);
        // Without the second argument the decoder uses the machine's own broadcast addresses. If
        // the machine has none, this loop checks nothing.
        EXPECT_EQ(KVQRCodeDecoder::decodeString(addressLine({address}))["iparray"], json::array());
    }
    // Loopback is kept, so the default list does not refuse everything.
    EXPECT_EQ(KVQRCodeDecoder::decodeString(addressLine({"127.0.0.1"}))["iparray"], json({"127.0.0.1"}));
}
