// THttpCli's requests, byte for byte as the scripted peer receives them.
#include "net/socket/wsocket.h"
#include "tests/net_http/httpcli_fixture.h"
#include "tests/net_http/httpcli_testaccess.h"

#include <vector>

namespace {

const char* kOk = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

std::string HostOf(const ScriptedPeer& peer) {
    return "Host: 127.0.0.1:" + std::to_string(peer.Port()) + "\r\n";
}

using THttpCliRequest = HttpClientTest;

TEST_F(THttpCliRequest, UploadRequestIsExactlyTheSevenLinesTheEmptyLineAndTheBody) {
    ScriptedPeer peer;
    const std::string content = "cmd=ADD&data=<call:6>YO9XYZ<eor>\r\n";
    const std::string expected = "POST /newentry.aspx HTTP/1.0\r\n" + std::string(kAcceptLine) +
                                 "Connection: Keep-Alive\r\n"
                                 "Content-Type: application/x-www-form-urlencoded\r\n" +
                                 kAgentLine + HostOf(peer) +
                                 "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n" +
                                 content;
    peer.Script({WaitBytes(expected.size()),
                 Send("HTTP/1.0 200 OK\r\nContent-Length: 18\r\n\r\n<insert>1</insert>"), Close()});
    ConfigureUpload(LocalUrl(peer, "/newentry.aspx"), content);
    EXPECT_EQ(Outcome([&] { http.Post(); }), "");
    EXPECT_EQ(peer.Received(), expected);
    EXPECT_EQ(http.StatusCode(), 200);
    EXPECT_EQ(http.ContentLength(), 18);
    EXPECT_EQ(doc.DataString(), "<insert>1</insert>");
}

TEST_F(THttpCliRequest, GetCarriesNoContentTypeNorContentLength) {
    ScriptedPeer peer;
    peer.Script({WaitFor("\r\n\r\n"), Send(kOk), Close()});
    http.SetURL(LocalUrl(peer, "/a"));
    http.SetContentTypePost("text/plain");
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    EXPECT_EQ(peer.Received(), "GET /a HTTP/1.0\r\n" + std::string(kAcceptLine) + kAgentLine +
                                   HostOf(peer) + "\r\n");
}

struct TargetCase {
    const char* path; // appended to http://127.0.0.1:port
    const char* requestLine;
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << '"' << c.path << '"';
}

class THttpCliRequestTarget : public HttpClientTest,
                              public ::testing::WithParamInterface<TargetCase> {};

TEST_P(THttpCliRequestTarget, RequestLineCarriesThePathAndQuery) {
    ScriptedPeer peer;
    peer.Script({WaitFor("\r\n\r\n"), Send(kOk), Close()});
    http.SetURL(LocalUrl(peer, GetParam().path));
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    EXPECT_EQ(peer.Received().substr(0, peer.Received().find("\r\n") + 2),
              std::string(GetParam().requestLine) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Targets, THttpCliRequestTarget,
    ::testing::Values(TargetCase{"", "GET / HTTP/1.0"}, TargetCase{"/a?b=1", "GET /a?b=1 HTTP/1.0"},
                      TargetCase{"?b=1", "GET ?b=1 HTTP/1.0"},
                      TargetCase{"/d/e.htm#frag", "GET /d/e.htm#frag HTTP/1.0"}));

// Through a proxy the connection goes to the peer while the Host line names
// the origin, which shows the Host rule for any origin port.
struct HostCase {
    const char* url;
    const char* requestLine;
    const char* hostLine;
};

void PrintTo(const HostCase& c, std::ostream* os) {
    *os << '"' << c.url << '"';
}

class THttpCliHostLine : public HttpClientTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(THttpCliHostLine, NamesThePortOnlyWhenItIsNot80) {
    ScriptedPeer peer;
    peer.Script({WaitFor("\r\n\r\n"), Send(kOk), Close()});
    http.SetURL(GetParam().url);
    http.SetProxy("127.0.0.1");
    http.SetProxyPort(std::to_string(peer.Port()));
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    EXPECT_EQ(peer.Received(), std::string(GetParam().requestLine) + "\r\n" + kAcceptLine +
                                   kAgentLine + GetParam().hostLine + "\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, THttpCliHostLine,
    ::testing::Values(
        HostCase{"http://h.example/p", "GET http://h.example/p HTTP/1.0", "Host: h.example"},
        HostCase{"http://h.example:8080/p", "GET http://h.example:8080/p HTTP/1.0",
                 "Host: h.example:8080"},
        HostCase{"http://h.example:80/p", "GET http://h.example:80/p HTTP/1.0", "Host: h.example"},
        HostCase{"h.example/q", "GET http://h.example/q HTTP/1.0", "Host: h.example"}));

TEST_F(THttpCliRequest, DirectConnectionWithPortSendsHostWithPort) {
    ScriptedPeer peer;
    peer.Script({WaitFor("\r\n\r\n"), Send(kOk), Close()});
    http.SetURL(LocalUrl(peer, "/p"));
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    EXPECT_NE(peer.Received().find(HostOf(peer)), std::string::npos);
}

TEST_F(THttpCliRequest, UserAndPasswordInTheUrlReplaceTheCredentials) {
    ScriptedPeer peer;
    peer.Script({WaitFor("\r\n\r\n"), Send(kOk), Close()});
    http.SetUsername("other");
    http.SetPassword("secret");
    http.SetURL("http://bob:pw42@127.0.0.1:" + std::to_string(peer.Port()) + "/p");
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    EXPECT_EQ(THttpCliTestAccess::RequestUsername(http), "bob");
    EXPECT_EQ(THttpCliTestAccess::RequestPassword(http), "pw42");
    EXPECT_EQ(THttpCliTestAccess::OriginHost(http), "127.0.0.1");
    EXPECT_EQ(peer.Received(), "GET /p HTTP/1.0\r\n" + std::string(kAcceptLine) + kAgentLine +
                                   HostOf(peer) + "\r\n");
}

TEST_F(THttpCliRequest, PostStreamInTheMiddleSendsOnlyTheRest) {
    ScriptedPeer peer;
    const std::string head = "POST /p HTTP/1.0\r\n" + std::string(kAcceptLine) +
                             "Content-Type: application/x-www-form-urlencoded\r\n" + kAgentLine;
    peer.Script({WaitFor("\r\n\r\nrest"), Send(kOk), Close()});
    body.Write(std::string("skip-rest"));
    body.SetPosition(5);
    http.SetPostStream(&body);
    http.SetURL(LocalUrl(peer, "/p"));
    EXPECT_EQ(Outcome([&] { http.Post(); }), "");
    EXPECT_EQ(peer.Received(), head + HostOf(peer) + "Content-Length: 4\r\n\r\nrest");
    EXPECT_EQ(http.BodySentCount(), 4);
}

TEST_F(THttpCliRequest, EmptyPostStreamSendsContentLengthZeroAndNoBody) {
    ScriptedPeer peer;
    peer.Script({WaitFor("\r\n\r\n"), Send(kOk), Close()});
    http.SetPostStream(&body);
    http.SetURL(LocalUrl(peer, "/p"));
    int sends = 0;
    http.OnSendData = [&](TComponent*, const char*, int) { ++sends; };
    EXPECT_EQ(Outcome([&] { http.Post(); }), "");
    EXPECT_TRUE(peer.Received().ends_with("Content-Length: 0\r\n\r\n"));
    EXPECT_EQ(sends, 0);
}

// A server that delays its acknowledgements would hold back a body sent
// after its header by itself (Nagle's rule): the header and the start of the
// body leave in one send, the first block of the send buffer.
TEST_F(THttpCliRequest, HeaderAndTheStartOfTheBodyLeaveInOneSend) {
    const std::size_t block = 1460;
    for (std::size_t size : {std::size_t{0}, std::size_t{40}, std::size_t{20000}}) {
        ScriptedPeer peer;
        const std::string content(size, 'b');
        peer.Script({WaitFor("\r\n\r\n" + content), Send(kOk), Close()});
        body.Clear();
        body.Write(content);
        body.SetPosition(0);
        http.SetPostStream(&body);
        http.SetURL(LocalUrl(peer, "/p"));
        std::vector<int> writes;
        http.CtrlSocket()->OnSendData = [&](TComponent*, int sent) { writes.push_back(sent); };
        EXPECT_EQ(Outcome([&] { http.Post(); }), "");
        const std::size_t header = peer.Received().find("\r\n\r\n") + 4;
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(static_cast<std::size_t>(writes[0]), std::min(header + size, block))
            << size << " body bytes";
    }
}

class THttpCliBodyPieces : public HttpClientTest,
                           public ::testing::WithParamInterface<std::pair<int, std::vector<int>>> {
};

TEST_P(THttpCliBodyPieces, BodyGoesInPiecesOfAtMost8192Bytes) {
    const int size = GetParam().first;
    ScriptedPeer peer;
    std::string content(static_cast<size_t>(size), 'b');
    content.back() = 'E';
    peer.Script({WaitFor("\r\n\r\n" + content), Send(kOk), Close()});
    body.Write(content);
    body.SetPosition(0);
    http.SetPostStream(&body);
    http.SetURL(LocalUrl(peer, "/p"));
    std::vector<int> pieces;
    std::vector<std::string> order;
    http.OnSendBegin = [&](TComponent*) { order.push_back("begin"); };
    http.OnSendData = [&](TComponent*, const char*, int len) { pieces.push_back(len); };
    http.OnSendEnd = [&](TComponent*) { order.push_back("end"); };
    EXPECT_EQ(Outcome([&] { http.Post(); }), "");
    EXPECT_EQ(pieces, GetParam().second);
    EXPECT_EQ(order, (std::vector<std::string>{"begin", "end"}));
    EXPECT_TRUE(peer.Received().ends_with("Content-Length: " + std::to_string(size) + "\r\n\r\n" +
                                          content));
}

INSTANTIATE_TEST_SUITE_P(Sizes, THttpCliBodyPieces,
                         ::testing::Values(std::make_pair(8192, std::vector<int>{8192}),
                                           std::make_pair(8193, std::vector<int>{8192, 1}),
                                           std::make_pair(20000,
                                                          std::vector<int>{8192, 8192, 3616})));

TEST_F(THttpCliRequest, OnCommandEmptyingALineLeavesJustItsLineBreak) {
    ScriptedPeer peer;
    peer.Script({WaitFor("\r\n\r\n"), Send(kOk), Close()});
    http.SetURL(LocalUrl(peer, "/p"));
    http.OnCommand = [](TComponent*, std::string& s) {
        if (s.starts_with("Accept:"))
            s.clear();
    };
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    EXPECT_EQ(peer.Received(),
              "GET /p HTTP/1.0\r\n\r\n" + std::string(kAgentLine) + HostOf(peer) + "\r\n");
}

TEST_F(THttpCliRequest, NoCacheAddsPragmaAfterTheHostLine) {
    ScriptedPeer peer;
    peer.Script({WaitFor("\r\n\r\n"), Send(kOk), Close()});
    http.SetURL(LocalUrl(peer, "/p"));
    http.SetNoCache(true);
    http.SetConnection("close");
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    EXPECT_EQ(peer.Received(), "GET /p HTTP/1.0\r\n" + std::string(kAcceptLine) +
                                   "Connection: close\r\n" + kAgentLine + HostOf(peer) +
                                   "Pragma: no-cache\r\n\r\n");
}

TEST_F(THttpCliRequest, OptionalLinesComeInTheirOrder) {
    ScriptedPeer peer;
    peer.Script({WaitFor("\r\n\r\n"), Send(kOk), Close()});
    http.SetURL(LocalUrl(peer, "/p"));
    http.SetSender("me@example.net");
    http.SetReference("http://ref/");
    http.SetAcceptLanguage("ro");
    http.SetProxyConnection("Keep-Alive");
    http.SetModifiedSince(EncodeDate(2024, 1, 1) + EncodeTime(7, 5, 9, 0));
    http.SetCookie("a=b");
    http.SetContentRangeBegin("10");
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    EXPECT_EQ(peer.Received(),
              "GET /p HTTP/1.0\r\nFrom: me@example.net\r\n" + std::string(kAcceptLine) +
                  "Referer: http://ref/\r\nAccept-Language: ro\r\n" + kAgentLine + HostOf(peer) +
                  "Proxy-Connection: Keep-Alive\r\n"
                  "If-Modified-Since: Mon, 01 Jan 2024 07:05:09 GMT\r\n"
                  "Cookie: a=b\r\nRange: bytes=10-\r\n\r\n");
    EXPECT_EQ(http.ContentRangeBegin(), ""); // cleared once sent
}

TEST_F(THttpCliRequest, BeforeHeaderSendMayChangeTheLines) {
    ScriptedPeer peer;
    peer.Script({WaitFor("\r\n\r\n"), Send(kOk), Close()});
    http.SetURL(LocalUrl(peer, "/p"));
    http.SetAccept("");
    http.SetAgent("");
    http.OnBeforeHeaderSend = [](TComponent*, const std::string& method, TStringList& lines) {
        lines.Add("X-Method: " + method);
    };
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    EXPECT_EQ(peer.Received(), "GET /p HTTP/1.0\r\n" + HostOf(peer) + "X-Method: GET\r\n\r\n");
}

TEST(THttpCliProperties, ConstructorDefaults) {
    THttpCli http;
    EXPECT_EQ(http.LocalAddr(), "0.0.0.0");
    EXPECT_EQ(http.ProxyPort(), "80");
    EXPECT_EQ(http.Agent(), "Mozilla/4.0 (compatible; TORVELIX)");
    EXPECT_EQ(http.Accept(), "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
    EXPECT_EQ(http.ContentTypePost(), "application/x-www-form-urlencoded");
    EXPECT_EQ(http.RequestVer(), "1.0");
    EXPECT_TRUE(http.FollowRelocation());
    EXPECT_EQ(http.LocationChangeMaxCount(), 5);
    EXPECT_EQ(http.BandwidthLimit(), 10000);
    EXPECT_EQ(http.BandwidthSampling(), 1000);
    EXPECT_EQ(http.Timeout(), 30u);
    EXPECT_EQ(http.State(), httpReady);
    EXPECT_EQ(http.Options(), THttpCliOptions{});
    EXPECT_EQ(http.Connection(), "");
}

TEST(THttpCliProperties, RequestVerAcceptsOnly10And11) {
    THttpCli http;
    http.SetRequestVer("1.0");
    http.SetRequestVer("1.1");
    EXPECT_EQ(http.RequestVer(), "1.1");
    try {
        http.SetRequestVer("2.0");
        FAIL() << "no exception";
    } catch (const EHttpException& e) {
        EXPECT_EQ(e.Message(), "Insupported HTTP version");
        EXPECT_EQ(e.ErrCode(), 5);
    }
    EXPECT_EQ(http.RequestVer(), "1.1");
}

TEST(THttpCliProperties, OptionsCarryTheContentCodingFlags) {
    THttpCli http;
    http.SetOptions({httpoEnableContentCoding, httpoUseQuality});
    EXPECT_TRUE(http.ContentCodingHnd().Enabled());
    EXPECT_EQ(http.ContentCodingHnd().HeaderText(), "identity;q=1, gzip;q=1, deflate;q=1");
    http.ContentCodingHnd().SetUseQuality(false);
    EXPECT_FALSE(http.Options().Contains(httpoUseQuality));
    EXPECT_TRUE(http.Options().Contains(httpoEnableContentCoding));
}

TEST_F(THttpCliRequest, NothingToPostAndBusyAreRefusedBeforeAnythingChanges) {
    int code = 0;
    http.SetURL("http://127.0.0.1:1/p");
    EXPECT_EQ(Outcome([&] { http.Post(); }, &code), "HTTP component has nothing to post or put");
    EXPECT_EQ(code, 2);
    EXPECT_EQ(http.State(), httpReady);

    ScriptedPeer peer; // never answers
    http.SetURL(LocalUrl(peer, "/p"));
    http.StartRequest(httpGET);
    EXPECT_EQ(Outcome([&] { http.Get(); }, &code), "HTTP component  is busy");
    EXPECT_EQ(code, 1);
    http.Abort();
    EXPECT_EQ(http.State(), httpReady);
}

} // namespace

namespace {

TEST(THttpCliThreads, DetachAndAttachMoveTheSocketAlong) {
    THttpCli http;
    http.DetachFromThread();
    EXPECT_FALSE(http.Attached());
    EXPECT_FALSE(http.CtrlSocket()->Attached());
    http.AttachToThread();
    EXPECT_TRUE(http.Attached());
    EXPECT_TRUE(http.CtrlSocket()->Attached());
    // Still able to run a request after the move.
    ScriptedPeer peer;
    peer.Script(
        {WaitFor("\r\n\r\n"), Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"), Close()});
    TMemoryStream doc;
    http.SetDocStream(&doc);
    http.SetURL(LocalUrl(peer, "/p"));
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    EXPECT_EQ(doc.DataString(), "ok");
}

} // namespace
