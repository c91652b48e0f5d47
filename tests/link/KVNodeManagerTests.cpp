#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "link/KVNodeManager.h"
#include "link/LinkTestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "support/PlistFixtures.h"
#include "support/TempHome.h"

using namespace linktest;
using platform::foundation::Notification;
using platform::foundation::NotificationCenter;

namespace {

class ListDelegate : public KVNodeManagerDelegate {
public:
    void nodeListDidUpdate(KVNodeManager&) override { ++updates; }
    int updates = 0;
};

class HeartbeatDelegate : public KVHeartbeatDelegate {
public:
    void didGetCurrentHeartbeatTimeInterval(double seconds) override { intervals.push_back(seconds); }
    std::vector<double> intervals;
};

// A node manager on a transport that does not listen, a notification center and a clock of its own.
// The display's ports are a closed TCP port and a UDP port nobody reads, so sends go nowhere.
class NodeManagerTest : public kvtest::TempHomeTest {
protected:
    void SetUp() override {
        config = loopbackConfig();
        config.displayTcpPort = closedTcpPort();
        config.displayUdpPort = closedTcpPort();
        config.connectTimeout = std::chrono::milliseconds(200);
        transport = KVTransportService::create(config);
        handler = std::make_shared<KVProtocolHandler>(transport, center);
        manager = makeManager();
        for (const char* name : {KVNodeManagerConnectionDidEstablishNotification, KVNodeManagerConnectionDidCloseNotification,
                                 KVNodeManagerRemoteNodeStateDidChangeNotification}) {
            observers.push_back(center.addObserver(name, [this](const Notification& n) {
                auto connected = manager->connectedNode();
                posts.push_back(n.name + " " + n.userInfo.dump() + (connected ? " while " + connected->uid() : ""));
            }));
        }
    }

    std::shared_ptr<KVNodeManager> makeManager() {
        KVNodeManager::Environment env;
        env.deviceName = [this] { return deviceName; };
        env.uid = "PHONE-UID";
        env.version = "3.1";
        env.setIdleTimerDisabled = [this](bool disabled) { idleTimerDisabled = disabled; };
        env.now = [this] { return clock; };
        env.recordEvent = [this](const std::string& event) { events.push_back(event); };
        return KVNodeManager::create(handler, config, env);
    }

    // A message from a display, as the transport would deliver it.
    void receive(const nlohmann::json& message, const std::string& host) {
        const std::string text = message.dump();
        Bytes payload{0x01};
        payload.insert(payload.end(), text.begin(), text.end());
        handler->service(*transport, payload, host);
    }

    std::shared_ptr<KVNode> connectDisplay(const std::string& uid, const std::string& address) {
        auto node = std::make_shared<KVNode>("Display " + uid, uid, address);
        manager->setConnectedNode(node);
        return node;
    }

    KVLinkConfig config;
    NotificationCenter center;
    std::shared_ptr<KVTransportService> transport;
    std::shared_ptr<KVProtocolHandler> handler;
    std::shared_ptr<KVNodeManager> manager;
    std::vector<platform::foundation::ObserverToken> observers;
    std::vector<std::string> posts;
    std::vector<std::string> events;
    std::string deviceName = "Test Phone";
    bool idleTimerDisabled = false;
    double clock = 1000.0;
};

TEST_F(NodeManagerTest, OnlineMessagesMergeByUidAndSortByName) {
    auto delegate = std::make_shared<ListDelegate>();
    manager->setDelegate(delegate);
    receive({{"act", 0}, {"cmd", 20}, {"name", "beta"}, {"uid", "B"}, {"ver", "1"}, {"need_password", 1}}, "127.0.0.2");
    receive({{"act", 0}, {"cmd", 20}, {"name", "gamma"}, {"uid", "C"}, {"ver", "1"}}, "127.0.0.3");
    receive({{"act", 0}, {"cmd", 20}, {"name", "Alpha"}, {"uid", "A"}, {"ver", "1"}, {"need_password", 0}}, "127.0.0.1");
    // The same display from another address, without need_password: one record, the later address,
    // the first need_password.
    receive({{"act", 0}, {"cmd", 20}, {"name", "beta"}, {"uid", "B"}, {"ver", "2"}}, "127.0.0.9");

    auto list = manager->nodeList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->name(), "Alpha");
    EXPECT_EQ(list[1]->name(), "beta");
    EXPECT_EQ(list[2]->name(), "gamma");
    EXPECT_EQ(list[1]->address(), "127.0.0.9");
    EXPECT_EQ(list[1]->ver(), "2");
    EXPECT_EQ(list[1]->needPassword(), 1);
    EXPECT_EQ(list[2]->needPassword(), -1);
    EXPECT_EQ(list[0]->verifyResult(), KVVerifyResultWaiting);
    EXPECT_EQ(manager->nodeWithUID("C"), list[2]);
    EXPECT_EQ(delegate->updates, 4);

    manager->cleanServerList();
    EXPECT_TRUE(manager->nodeList().empty());
    EXPECT_EQ(delegate->updates, 5);
}

// The list orders names by their case-folded Unicode characters, not by their bytes, and keeps that
// order when a display's name changes.
TEST_F(NodeManagerTest, ListSortsByCaseFoldedUnicodeNames) {
    int uid = 0;
    for (const char* name : {"\u00C4rzte", "Zebra", "\u00E4pfel", "beta", "apfel", "Alpha"}) {
        const std::string address = "127.0.0." + std::to_string(2 + uid);
        receive({{"act", 0}, {"cmd", 20}, {"name", name}, {"uid", "U" + std::to_string(uid++)}}, address);
    }
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& node : manager->nodeList()) out.push_back(node->name());
        return out;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "apfel", "\u00E4pfel", "\u00C4rzte", "beta", "Zebra"}));
    receive({{"act", 0}, {"cmd", 20}, {"name", "aardvark"}, {"uid", "U1"}}, "127.0.0.3");  // Zebra renamed
    EXPECT_EQ(names(), (std::vector<std::string>{"aardvark", "Alpha", "apfel", "\u00E4pfel", "\u00C4rzte", "beta"}));
}

// What other hosts can make the list hold is bounded: a name is cut to 1 KiB at a character boundary,
// and past the configured number of displays a new one takes the place of the display heard from least
// recently, never the connected one's (known ones are still updated in place).
TEST_F(NodeManagerTest, DisplayListAndNamesAreBounded) {
    config.maxDisplays = 3;
    manager = makeManager();
    auto delegate = std::make_shared<ListDelegate>();
    manager->setDelegate(delegate);
    std::string longName = "a";
    for (int i = 0; i < 3000; ++i) longName += "\u00E9";  // two bytes each
    receive({{"act", 0}, {"cmd", 20}, {"name", longName}, {"uid", "U0"}}, "127.0.0.2");
    receive({{"act", 0}, {"cmd", 24}, {"name", longName}, {"uid", "U1"}}, "127.0.0.3");
    for (const auto& node : manager->nodeList()) {
        EXPECT_EQ(node->name(), longName.substr(0, 1023));
    }
    const auto uids = [&] {
        std::vector<std::string> out;
        for (const auto& node : manager->nodeList()) out.push_back(node->uid());
        std::sort(out.begin(), out.end());
        return out;
    };
    receive({{"act", 0}, {"cmd", 20}, {"name", "d2"}, {"uid", "U2"}}, "127.0.0.4");
    receive({{"act", 0}, {"cmd", 20}, {"name", "renamed"}, {"uid", "U0"}}, "127.0.0.5");  // U1 is now the oldest
    receive({{"act", 0}, {"cmd", 20}, {"name", "d3"}, {"uid", "U3"}}, "127.0.0.6");
    EXPECT_EQ(uids(), (std::vector<std::string>{"U0", "U2", "U3"}));
    EXPECT_EQ(manager->nodeWithUID("U0")->name(), "renamed");
    EXPECT_EQ(manager->nodeWithUID("U0")->address(), "127.0.0.5");
    EXPECT_EQ(delegate->updates, 5);

    // The connected display is never the one that makes room.
    connectDisplay("U2", "127.0.0.4");
    receive({{"act", 0}, {"cmd", 20}, {"name", "d4"}, {"uid", "U4"}}, "127.0.0.7");
    EXPECT_EQ(uids(), (std::vector<std::string>{"U2", "U3", "U4"}));
}

TEST_F(NodeManagerTest, CloseByDisplayTable) {
    struct Case {
        const char* name;
        nlohmann::json message;
        std::string host;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"code 1", {{"act", 1}, {"cmd", 23}, {"uid", "D1"}, {"code", 1}}, "127.0.0.7",
         {R"(KVNodeManagerConnectionDidClose {"reason":2} while D1)"}},
        {"code 0", {{"act", 1}, {"cmd", 23}, {"uid", "D1"}, {"code", 0}}, "127.0.0.7",
         {R"(KVNodeManagerConnectionDidClose {"reason":1} while D1)"}},
        {"no code", {{"act", 1}, {"cmd", 23}, {"uid", "D1"}}, "127.0.0.7",
         {R"(KVNodeManagerConnectionDidClose {"reason":1} while D1)"}},
        {"another display's uid", {{"act", 1}, {"cmd", 23}, {"uid", "D2"}, {"code", 1}}, "127.0.0.7", {}},
        {"from another address", {{"act", 1}, {"cmd", 23}, {"uid", "D1"}, {"code", 1}}, "127.0.0.8", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        connectDisplay("D1", "127.0.0.7");
        posts.clear();
        receive(c.message, c.host);
        EXPECT_EQ(posts, c.expected);
        EXPECT_EQ(manager->connectedNode() == nullptr, !c.expected.empty());
        EXPECT_EQ(idleTimerDisabled, c.expected.empty());
        manager->postConnectionCloseMessage(0);
    }
    // Nothing connected: ignored.
    posts.clear();
    receive({{"act", 1}, {"cmd", 23}, {"uid", "D1"}, {"code", 1}}, "127.0.0.7");
    EXPECT_TRUE(posts.empty());
}

TEST_F(NodeManagerTest, LockStateTable) {
    connectDisplay("D1", "127.0.0.7");
    struct Case {
        nlohmann::json message;
        std::string host;
        std::vector<std::string> expected;
    };
    const std::string locked = R"(KVNodeManagerRemoteNodeStateDidChange {"locked":true} while D1)";
    const std::string unlocked = R"(KVNodeManagerRemoteNodeStateDidChange {"locked":false} while D1)";
    const std::vector<Case> cases = {
        {{{"act", 1}, {"cmd", 25}}, "127.0.0.7", {locked}},
        {{{"act", 1}, {"cmd", 26}}, "127.0.0.7", {unlocked}},
        {{{"act", 1}, {"cmd", 27}, {"value", 1}}, "127.0.0.7", {locked}},
        {{{"act", 1}, {"cmd", 27}, {"value", 0}}, "127.0.0.7", {unlocked}},
        {{{"act", 1}, {"cmd", 27}}, "127.0.0.7", {unlocked}},
        {{{"act", 1}, {"cmd", 24}, {"uid", "X"}, {"name", "x"}}, "127.0.0.7", {}},
        {{{"act", 1}, {"cmd", 25}}, "127.0.0.8", {}},  // not the connected display
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.dump());
        posts.clear();
        receive(c.message, c.host);
        EXPECT_EQ(posts, c.expected);
    }
}

TEST_F(NodeManagerTest, CloseAnnouncesBeforeClearing) {
    // Nothing connected: the app's close does nothing, the direct close still posts.
    manager->closeConnection();
    EXPECT_TRUE(posts.empty());
    manager->postConnectionCloseMessage(3);
    EXPECT_EQ(posts, std::vector<std::string>{R"(KVNodeManagerConnectionDidClose {"reason":3})"});

    posts.clear();
    connectDisplay("D1", "127.0.0.7");
    EXPECT_TRUE(idleTimerDisabled);
    manager->closeConnection();
    EXPECT_EQ(posts, (std::vector<std::string>{R"(KVNodeManagerConnectionDidEstablish null while D1)",
                                               R"(KVNodeManagerConnectionDidClose {"reason":0} while D1)"}));
    EXPECT_EQ(manager->connectedNode(), nullptr);
    EXPECT_FALSE(idleTimerDisabled);
}

// A display connected while the close of another is being announced (here by an observer of the close)
// stays connected: the close clears only the display it closed.
TEST_F(NodeManagerTest, CloseKeepsADisplayConnectedWhileItWasAnnounced) {
    connectDisplay("A", "127.0.0.1");
    std::shared_ptr<KVNode> b;
    bool connecting = false;
    auto connectB = center.addObserver(KVNodeManagerConnectionDidCloseNotification, [&](const Notification&) {
        if (connecting) return;
        connecting = true;
        b = connectDisplay("B", "127.0.0.2");
    });
    posts.clear();
    manager->closeConnection();
    EXPECT_EQ(manager->connectedNode(), b);
    EXPECT_TRUE(idleTimerDisabled);
    EXPECT_EQ(posts.back(), "KVNodeManagerConnectionDidEstablish null while B");
    // B's heartbeat runs: its loss is still noticed.
    clock += 61.0;
    posts.clear();
    manager->checkHearbeatOfConnectedNode();
    EXPECT_EQ(posts, std::vector<std::string>{R"(KVNodeManagerConnectionDidClose {"reason":3} while B)"});
    EXPECT_EQ(manager->connectedNode(), nullptr);
}

// An online or node-info answer from another host naming the connected display changes nothing of it.
TEST_F(NodeManagerTest, AnswerNamingTheConnectedDisplayFromElsewhereIsIgnored) {
    receive({{"act", 0}, {"cmd", 20}, {"name", "Board"}, {"uid", "D1"}}, "127.0.0.7");
    auto node = manager->nodeWithUID("D1");
    manager->setConnectedNode(node);
    receive({{"act", 0}, {"cmd", 20}, {"name", "Evil"}, {"uid", "D1"}}, "127.0.0.66");
    receive({{"act", 0}, {"cmd", 24}, {"name", "Evil"}, {"uid", "D1"}}, "127.0.0.66");
    EXPECT_EQ(node->address(), "127.0.0.7");
    EXPECT_EQ(node->name(), "Board");
    EXPECT_EQ(transport->priorityHost(), "127.0.0.7");
    // The display itself may still update its record.
    receive({{"act", 0}, {"cmd", 20}, {"name", "Board 2"}, {"uid", "D1"}}, "127.0.0.7");
    EXPECT_EQ(node->name(), "Board 2");
    manager->closeConnection();
    EXPECT_EQ(transport->priorityHost(), "");
}

// The same display again posts nothing and counts as just heard from; another display closes the first
// (reason 0) before it is announced.
TEST_F(NodeManagerTest, SettingTheConnectedDisplay) {
    auto a = connectDisplay("A", "127.0.0.1");
    EXPECT_EQ(a->lastHeartbeatTime(), 1000.0);
    clock = 1050.0;
    auto again = std::make_shared<KVNode>("A", "A", "127.0.0.1");  // a fresh record from the list
    manager->setConnectedNode(again);
    EXPECT_EQ(posts.size(), 1u);
    EXPECT_EQ(manager->connectedNode(), again);
    EXPECT_EQ(again->lastHeartbeatTime(), 1050.0);

    posts.clear();
    connectDisplay("B", "127.0.0.2");
    EXPECT_EQ(posts, (std::vector<std::string>{R"(KVNodeManagerConnectionDidClose {"reason":0} while A)",
                                               R"(KVNodeManagerConnectionDidEstablish null while B)"}));
    EXPECT_TRUE(idleTimerDisabled);
}

// The loss check: more than the loss time, strictly, closes with reason 3; the delegate hears the interval.
TEST_F(NodeManagerTest, HeartbeatLossIsStrictlyAfterTheLossTime) {
    auto hb = std::make_shared<HeartbeatDelegate>();
    manager->setHeartbeatDelegate(hb);
    connectDisplay("D1", "127.0.0.7");
    clock += 60.0;
    manager->checkHearbeatOfConnectedNode();
    EXPECT_NE(manager->connectedNode(), nullptr);
    clock += 0.001;
    posts.clear();
    manager->checkHearbeatOfConnectedNode();
    EXPECT_EQ(posts, std::vector<std::string>{R"(KVNodeManagerConnectionDidClose {"reason":3} while D1)"});
    EXPECT_EQ(manager->connectedNode(), nullptr);
    EXPECT_EQ(events, std::vector<std::string>{"heartbeat_timeout"});
    ASSERT_GE(hb->intervals.size(), 3u);
    EXPECT_DOUBLE_EQ(hb->intervals[hb->intervals.size() - 2], 60.0);
    // With nothing connected the check does nothing (it never closes again).
    manager->checkHearbeatOfConnectedNode();
    EXPECT_EQ(posts.size(), 1u);
}

// Any message from the connected display's address counts as hearing from it; others do not.
TEST_F(NodeManagerTest, MessagesFromTheConnectedAddressRefreshTheHeartbeat) {
    auto node = connectDisplay("D1", "127.0.0.7");
    clock = 1010.0;
    handler->service(*transport, {0x00, 0x00}, "127.0.0.8");  // a heartbeat from elsewhere
    receive({{"act", 5}, {"cmd", 9}}, "127.0.0.8");
    EXPECT_EQ(node->lastHeartbeatTime(), 1000.0);
    handler->service(*transport, {0x02}, "127.0.0.7");  // even a message nobody handles
    EXPECT_EQ(node->lastHeartbeatTime(), 1010.0);
    clock = 1020.0;
    handler->service(*transport, {0x00, 0x00}, "127.0.0.7");
    EXPECT_EQ(node->lastHeartbeatTime(), 1020.0);
    EXPECT_TRUE(manager->isConnectedNodeAddress("127.0.0.7"));
    EXPECT_FALSE(manager->isConnectedNodeAddress("127.0.0.8"));
    EXPECT_FALSE(manager->isConnectedNodeAddress(""));
}

TEST_F(NodeManagerTest, SavedPasswordsSurviveARestartAndStayPrivate) {
    manager->savePassword("s3cret", "D1", "127.0.0.1");
    manager->savePassword("other", "D2", "127.0.0.2");
    EXPECT_EQ(manager->passwordForUID("D1"), "s3cret");
    const auto path = homeFolder() / "Documents" / "keychain.plist";
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);

    manager = makeManager();  // a restart
    EXPECT_EQ(manager->passwordForUID("D1"), "s3cret");
    manager->removePasswordForUID("D1");
    EXPECT_EQ(manager->passwordForUID("D1"), std::nullopt);

    // The file is a property list: uid -> password.
    auto root = platform::foundation::readPlistDictionary(path);
    ASSERT_TRUE(root);
    EXPECT_EQ(plist_dict_get_item(root.get(), "D1"), nullptr);
    EXPECT_EQ(platform::foundation::plistText(plist_dict_get_item(root.get(), "D2")), "other");
    EXPECT_EQ(makeManager()->passwordForUID("D2"), "other");
}

// "keychain.plist" keeps its uid -> password form, so that code knowing nothing of addresses still finds
// every password: the address each was saved for sits beside them under one key of their own. A file
// written before addresses were kept reads as passwords without an address.
TEST_F(NodeManagerTest, TheKeychainKeepsItsFormatAndTiesEachPasswordToItsAddress) {
    const auto path = homeFolder() / "Documents" / "keychain.plist";
    ASSERT_TRUE(platform::foundation::createDirectories(path.parent_path()));
    ASSERT_TRUE(platform::foundation::writeFileAtomically(path, std::string_view(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>D1</key><string>old</string></dict></plist>
)")));
    manager = makeManager();
    const auto saved = [&](const std::string& uid) {
        auto entry = manager->savedPasswordForUID(uid);
        return entry ? entry->password + " @" + entry->address : std::string("none");
    };
    EXPECT_EQ(saved("D1"), "old @");
    manager->savePassword("new", "D2", "127.0.0.5");

    // What a reader that takes every text under a uid as its password finds: both, and nothing else.
    auto root = platform::foundation::readPlistDictionary(path);
    ASSERT_TRUE(root);
    std::map<std::string, std::string> passwords;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(root.get(), &iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root.get(), iter, &key, &value);
        if (!key) break;
        if (plist_get_node_type(value) == PLIST_STRING) passwords[key] = *platform::foundation::plistText(value);
        std::free(key);
    }
    std::free(iter);
    EXPECT_EQ(passwords, (std::map<std::string, std::string>{{"D1", "old"}, {"D2", "new"}}));
    plist_t addresses = plist_dict_get_item(root.get(), "KVKeychainAddresses");
    ASSERT_TRUE(addresses && plist_get_node_type(addresses) == PLIST_DICT);
    EXPECT_EQ(plist_dict_get_size(addresses), 1u);
    EXPECT_EQ(platform::foundation::plistText(plist_dict_get_item(addresses, "D2")), "127.0.0.5");

    manager = makeManager();  // a restart
    EXPECT_EQ(saved("D1"), "old @");
    EXPECT_EQ(saved("D2"), "new @127.0.0.5");
    // No display can take the addresses' key for its uid.
    manager->savePassword("x", "KVKeychainAddresses", "127.0.0.6");
    EXPECT_EQ(saved("KVKeychainAddresses"), "none");
    manager->removePasswordForUID("D2");
    EXPECT_EQ(makeManager()->savedPasswordForUID("D2"), std::nullopt);
}

// A binary keychain.plist (libplist's binary parser aborts on some) is read as missing, kept aside, and
// replaced on the next save.
TEST_F(NodeManagerTest, ABinaryKeychainStartsEmptyAndIsKeptAside) {
    const auto path = homeFolder() / "Documents" / "keychain.plist";
    ASSERT_TRUE(platform::foundation::createDirectories(path.parent_path()));
    ASSERT_TRUE(platform::foundation::writeFileAtomically(path, kvtest::binaryPlistWithNulKey()));
    manager = makeManager();
    EXPECT_EQ(manager->passwordForUID("a"), std::nullopt);
    auto aside = path;
    aside += ".broken";
    EXPECT_EQ(platform::foundation::readFile(aside), kvtest::binaryPlistWithNulKey());
    EXPECT_EQ(kvtest::fileMode(aside), 0600u);
    manager->savePassword("p", "D1", "127.0.0.1");
    EXPECT_EQ(makeManager()->passwordForUID("D1"), "p");
}

TEST_F(NodeManagerTest, MissingOrBrokenKeychainStartsEmpty) {
    const auto path = homeFolder() / "Documents" / "keychain.plist";
    std::filesystem::create_directories(path.parent_path());
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fputs("not a property list", file);
    std::fclose(file);
    manager = makeManager();
    EXPECT_EQ(manager->passwordForUID("D1"), std::nullopt);
    manager->savePassword("p", "D1", "127.0.0.1");
    EXPECT_EQ(makeManager()->passwordForUID("D1"), "p");
}

// The connect request as the display receives it: the shortened name, the phone's uid, the password.
TEST_F(NodeManagerTest, ConnectRequestNameAndPassword) {
    struct Case {
        std::string device;
        std::optional<std::string> password;
        std::string name;
        std::string sentPassword;
    };
    const std::vector<Case> cases = {
        {"Room 12 tablet 2017", "pw", "Room 12 tablet...", "pw"},
        {"Fifteen chars!!", std::nullopt, "Fifteen chars!!", ""},
        {"Sixteen chars!!!", "", "Sixteen chars!...", ""},
        // Cut by characters: 14 two-byte letters are kept whole.
        {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"
         "\xC3\xA4\xC3\xA4\xC3\xA4",
         "x",
         "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"
         "\xC3\xA4...",
         "x"},
    };
    OneShotListener display;
    config.displayTcpPort = display.port();
    transport = KVTransportService::create(config);
    handler = std::make_shared<KVProtocolHandler>(transport, center);
    manager = makeManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        deviceName = c.device;
        auto node = std::make_shared<KVNode>("D", "D1", "127.0.0.1");
        int result = 99;
        manager->connectToNode(node, c.password, [&](int r) { result = r; });
        EXPECT_EQ(result, KVVerifyResultTimeout);
        EXPECT_EQ(node->verifyResult(), KVVerifyResultTimeout);
        auto wire = display.readConnection();
        ASSERT_TRUE(wire);
        auto message = nlohmann::json::parse(std::string(wire->begin() + 3, wire->end()));
        EXPECT_EQ(message, (nlohmann::json{{"act", 1}, {"cmd", 1}, {"name", c.name}, {"uid", "PHONE-UID"},
                                           {"password", c.sentPassword}}));
    }
    EXPECT_EQ(manager->connectedNode(), nullptr);
}

// A device name that is not valid UTF-8 cannot be written as JSON: nothing is sent, nothing throws.
TEST_F(NodeManagerTest, UnwritableDeviceNameSendsNothing) {
    OneShotListener display;
    config.displayTcpPort = display.port();
    transport = KVTransportService::create(config);
    handler = std::make_shared<KVProtocolHandler>(transport, center);
    manager = makeManager();
    deviceName = "bad \xC3\x28 name";
    int result = 99;
    manager->connectToNode(std::make_shared<KVNode>("D", "D1", "127.0.0.1"), std::nullopt, [&](int r) { result = r; });
    EXPECT_EQ(result, KVVerifyResultTimeout);
    EXPECT_FALSE(display.readConnection(std::chrono::milliseconds(200)));
}

}  // namespace
