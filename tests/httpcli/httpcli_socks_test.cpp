// httpcli through a SOCKS server in curl's spellings: the scripted peer
// plays the SOCKS server and, once the negotiation is done, the web server.
#include "tests/support/child_process.h"
#include "tests/support/scripted_peer.h"

#include <gtest/gtest.h>

using namespace testpeer;

namespace {

const std::string Page = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
// The target of every case is port 8080: of 127.0.0.1 for the spellings that
// look the host up here (and name the address found), of a name only the
// SOCKS server knows for those that leave the lookup to it.
const std::string Address = "127.0.0.1";
const std::string Name = "logbook.invalid";
const std::string Socks4Granted = Bytes({0, 90, 0, 0, 0, 0, 0, 0});
const std::string Socks5Granted = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90});

std::string Socks5Connect(const std::string& target) {
    return Bytes({5, 1, 0, 3, static_cast<int>(target.size())}) + target + Bytes({0x1F, 0x90});
}

std::vector<Step> Socks4(const std::string& request) {
    return {WaitBytes(request.size()), Send(Socks4Granted), WaitFor("\r\n\r\n"), Send(Page),
            Close()};
}

} // namespace

TEST(HttpcliSocks, EverySpellingSendsItsRequest) {
    struct Case {
        std::string Option; // with {P} for the SOCKS server's port
        std::string Host;   // of the URL
        std::string Negotiation;
        std::vector<Step> Script;
    };
    const std::string socks4 = Bytes({4, 1, 0x1F, 0x90, 127, 0, 0, 1, 0});
    const std::string socks4User = Bytes({4, 1, 0x1F, 0x90, 127, 0, 0, 1}) + "bob" + Bytes({0});
    const std::string socks4a = Bytes({4, 1, 0x1F, 0x90, 0, 0, 0, 1, 0}) + Name + Bytes({0});
    const std::string auth = Bytes({1, 2}) + "me" + Bytes({4}) + "p@ss";
    auto socks5 = [](const std::string& connect) {
        return std::vector<Step>{WaitBytes(3),
                                 Send(Bytes({5, 0})),
                                 WaitBytes(3 + connect.size()),
                                 Send(Socks5Granted),
                                 WaitFor("\r\n\r\n"),
                                 Send(Page),
                                 Close()};
    };
    const std::vector<Case> cases = {
        {"--socks4=127.0.0.1:{P}", Address, socks4, Socks4(socks4)},
        {"-xsocks4://bob@127.0.0.1:{P}", Address, socks4User, Socks4(socks4User)},
        {"--socks4a=127.0.0.1:{P}", Name, socks4a, Socks4(socks4a)},
        {"-xsocks4a://127.0.0.1:{P}/", Name, socks4a, Socks4(socks4a)},
        {"--socks5=127.0.0.1:{P}", Address, Bytes({5, 1, 0}) + Socks5Connect(Address),
         socks5(Socks5Connect(Address))},
        {"--socks5-hostname=127.0.0.1:{P}", Name, Bytes({5, 1, 0}) + Socks5Connect(Name),
         socks5(Socks5Connect(Name))},
        {"-xSOCKS5H://me:p%40ss@127.0.0.1:{P}",
         Name,
         Bytes({5, 1, 2}) + auth + Socks5Connect(Name),
         {WaitBytes(3), Send(Bytes({5, 2})), WaitBytes(3 + auth.size()), Send(Bytes({1, 0})),
          WaitBytes(3 + auth.size() + Socks5Connect(Name).size()), Send(Socks5Granted),
          WaitFor("\r\n\r\n"), Send(Page), Close()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Option);
        ScriptedPeer peer;
        peer.Script(c.Script);
        std::string option = c.Option;
        option.replace(option.find("{P}"), 3, std::to_string(peer.Port()));
        ChildResult r = RunChild({BuildProgram("httpcli"), option, "http://" + c.Host + ":8080/x"});
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(r.Out, "ok");
        const std::string received = peer.Received();
        EXPECT_EQ(received.substr(0, c.Negotiation.size()), c.Negotiation);
        EXPECT_EQ(received.substr(c.Negotiation.size(), 19), "GET /x HTTP/1.0\r\nAc");
    }
}

// The spellings that look the host up here fail on a name they cannot find,
// before anything reaches the SOCKS server; those that leave it to the
// server hand it any name, up to the socket's own refusal of one longer than
// a SOCKS 5 request can carry.
TEST(HttpcliSocks, WhereTheHostIsLookedUpDecidesWhatFails) {
    const struct {
        std::string Option, Host;
        int Exit;
        std::string Message;
        bool Reached; // the SOCKS server saw a connection
    } cases[] = {
        {"--socks5", Name, 6, "can't resolve hostname to IP address", false},
        {"--socks4", Name, 6, "can't resolve hostname to IP address", false},
        {"--socks5-hostname", std::string(262, 'n'), 7, "address type not supported (Error #20011)",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Option);
        ScriptedPeer peer;
        peer.Script({NeverAnswer()});
        const std::string url = "http://" + c.Host + ":8080/x";
        ChildResult r = RunChild(
            {BuildProgram("httpcli"), c.Option, "127.0.0.1:" + std::to_string(peer.Port()), url});
        EXPECT_EQ(r.ExitCode, c.Exit) << r.Err;
        EXPECT_NE(r.Err.find("httpcli: " + url + ": " + c.Message), std::string::npos) << r.Err;
        if (c.Reached)
            EXPECT_TRUE(peer.WaitForConnections(1, 5000));
        else
            EXPECT_EQ(peer.Connections(), 0);
    }
}

TEST(HttpcliSocks, RefusalIsAFailedConnectWithTheSocksText) {
    ScriptedPeer peer;
    peer.Script({WaitBytes(3), Send(Bytes({5, 2})), WaitBytes(3 + 1 + 1 + 2 + 1 + 5),
                 Send(Bytes({1, 1})), NeverAnswer()});
    const std::string url = "http://127.0.0.1:8080/x";
    ChildResult r = RunChild({BuildProgram("httpcli"), "-v", "-x",
                              "socks5h://me:wrong@127.0.0.1:" + std::to_string(peer.Port()), url});
    EXPECT_EQ(r.ExitCode, 7);
    EXPECT_NE(r.Err.find("httpcli: " + url + ": socks authentication failed (Error #20015)"),
              std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find("* SOCKS error 20015: socks authentication failed"), std::string::npos)
        << r.Err;
    // The trace names the SOCKS server as the one connected to.
    EXPECT_NE(r.Err.find("* TWSocket will connect to 127.0.0.1:" + std::to_string(peer.Port())),
              std::string::npos)
        << r.Err;
}

TEST(HttpcliSocks, BadSocksSettingsAreCommandLineMistakes) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-x", "socks6://127.0.0.1:1080"}, "-x: no proxy of the kind 'socks6://'"},
        {{"--socks4", "127.0.0.1:99999"}, "--socks4 wants HOST[:PORT] of a SOCKS server"},
        {{"--socks5", ":1080"}, "--socks5 wants HOST[:PORT] of a SOCKS server, not ':1080'"},
        {{"--socks4a", "127.0.0.1:0"}, "--socks4a wants HOST[:PORT]"},
        {{"-x", "socks5h://u:p@"}, "-x wants HOST[:PORT] of a SOCKS server, not ''"},
        {{"--socks5-hostname", "bad host:1080"}, "--socks5-hostname wants HOST[:PORT]"},
    };
    for (const auto& [args, message] : cases) {
        std::vector<std::string> argv{BuildProgram("httpcli")};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back("http://127.0.0.1:1/");
        ChildResult r = RunChild(argv);
        EXPECT_EQ(r.ExitCode, 2) << args[1];
        EXPECT_NE(r.Err.find("httpcli: " + message), std::string::npos) << r.Err;
    }
}
