// The simulated display's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavelin-display/DisplayOptions.h"

using kvdisplay::parseDisplayOptions;

// With no arguments, the display's own UDP and TCP ports are 10000 above the app's defaults (7990
// gives 17990, 7991 gives 17991), so both can run on one host without clashing.
TEST(DisplayOptions, DefaultsListenBesideTheAppsPortsWithoutAPassword) {
    const auto parsed = parseDisplayOptions({});
    ASSERT_EQ(parsed.error, "");
    const auto& o = parsed.options;
    EXPECT_EQ(o.bindAddress, "127.0.0.1");
    EXPECT_EQ(o.udpPort, 17990);
    EXPECT_EQ(o.tcpPort, 17991);
    EXPECT_EQ(o.appUdpPort, 7990);
    EXPECT_EQ(o.appTcpPort, 7991);
    EXPECT_EQ(o.appStreamPort, 7993);
    // No password is the default: the optional is empty, not holding an empty string.
    EXPECT_FALSE(o.password);
    EXPECT_EQ(o.width, 1920);
    EXPECT_EQ(o.height, 1080);
    EXPECT_EQ(o.fps, 30);
    EXPECT_EQ(o.wps, kvdisplay::StartAnswer::ok);
    EXPECT_EQ(o.wpsFile, "Lesson.docx");
    EXPECT_EQ(o.whiteboard, kvdisplay::StartAnswer::ok);
    EXPECT_EQ(o.uploadFolder, "");
    EXPECT_EQ(o.spotlight, kvdisplay::SpotlightAnswer::Confirm);
}

// Each option is given either as a separate argument or after "=", and a name with spaces or
// non-ASCII UTF-8 is kept byte for byte.
TEST(DisplayOptions, GoodArgumentsInBothForms) {
    const auto parsed = parseDisplayOptions(
        {"--name", "Salle 3 · 教室", "--uid=ABC", "--password", "1234", "--size=1280x720", "--fps", "60",
         "--bind", "0.0.0.0", "--udp-port", "27990", "--tcp-port=27991", "--stream-port", "8993", "--spotlight", "silent",
         "--wps", "fail", "--wps-file=Cours 2.docx", "--whiteboard", "silent", "--upload-folder=/tmp/up"});
    ASSERT_EQ(parsed.error, "");
    const auto& o = parsed.options;
    EXPECT_EQ(o.name, "Salle 3 · 教室");
    EXPECT_EQ(o.uid, "ABC");
    EXPECT_EQ(o.password, "1234");
    EXPECT_EQ(o.width, 1280);
    EXPECT_EQ(o.height, 720);
    EXPECT_EQ(o.fps, 60);
    EXPECT_EQ(o.bindAddress, "0.0.0.0");
    EXPECT_EQ(o.udpPort, 27990);
    EXPECT_EQ(o.tcpPort, 27991);
    // --stream-port sets the app's stream port, not a port of the display's own.
    EXPECT_EQ(o.appStreamPort, 8993);
    EXPECT_EQ(o.wps, kvdisplay::StartAnswer::fail);
    EXPECT_EQ(o.wpsFile, "Cours 2.docx");
    EXPECT_EQ(o.whiteboard, kvdisplay::StartAnswer::silent);
    EXPECT_EQ(o.uploadFolder, "/tmp/up");
    EXPECT_EQ(o.spotlight, kvdisplay::SpotlightAnswer::Silent);
    // --help is parsed on its own and sets a flag instead of filling the options.
    EXPECT_TRUE(parseDisplayOptions({"--help"}).help);
}

TEST(DisplayOptions, BadArgumentsAreRefusedWithAnErrorThatNamesThem) {
    // Each case holds one faulty option, while every other value stays at its default.
    const struct {
        std::vector<std::string> arguments;
        // Only a part of the message is given, so each case checks that the option is named
        // without depending on the full wording.
        std::string error;  // a part of it
    } cases[] = {
        {{"--colour", "red"}, "unknown option \"--colour\""},
        {{"--name"}, "--name needs a value"},
        {{"--name", ""}, "--name must not be empty"},
        {{"--password="}, "--password must not be empty"},
        {{"--name", "bad \xff utf-8"}, "--name is not UTF-8 text"},
        {{"--name", std::string(5000, 'n')}, "--name is longer than 4096 bytes"},
        {{"--size", "1281x720"}, "--size needs WIDTHxHEIGHT, even numbers"},
        {{"--size", "1920"}, "not \"1920\""},
        {{"--size", "0x0"}, "--size needs"},
        {{"--size", "9000x720"}, "--size needs"},
        {{"--size", "1920x1080x3"}, "--size needs"},
        {{"--fps", "0"}, "--fps needs a whole number from 1 to 120"},
        {{"--fps", "30.5"}, "--fps needs"},
        {{"--udp-port", "70000"}, "--udp-port needs a port from 1 to 65535"},
        {{"--tcp-port", "-1"}, "--tcp-port needs a port"},
        {{"--bind", "localhost"}, "--bind needs an IPv4 address"},
        {{"--udp-port", "7990"}, "the display's ports must differ from the app's"},
        {{"--tcp-port", "7993"}, "the display's ports must differ from the app's"},
        {{"--wps", "yes"}, "--wps needs ok, fail or silent, not \"yes\""},
        {{"--whiteboard", "OK"}, "--whiteboard needs ok, fail or silent"},
        {{"--wps-file", ""}, "--wps-file must not be empty"},
        {{"--spotlight", "on"}, "--spotlight needs confirm, refuse or silent, not \"on\""},
    };
    // The error is checked by substring, so "--size needs" covers zero, too-large and three-part
    // sizes alike. Port 7990 is refused as the display's UDP port and 7993 as its TCP port because
    // they clash with the app's default UDP and stream ports.
    for (const auto& c : cases) {
        const auto parsed = parseDisplayOptions(c.arguments);
        EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.error << " | got: " << parsed.error;
    }
}
