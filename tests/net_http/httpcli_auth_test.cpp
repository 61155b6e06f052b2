// THttpCli answering 401 and 407 challenges with Basic, Digest and NTLM,
// byte for byte against the scripted peer, and the faults decided for it:
// the synchronous call waits for the final answer, credentials stay with
// their origin, and challenges that cannot be read end the request.
#include "net/http/httpbasic.h"
#include "net/http/httpdigest.h"
#include "net/http/httpntlm.h"
#include "net/socket/wsocket.h"
#include "tests/net_http/httpcli_fixture.h"
#include "tests/net_http/httpcli_testaccess.h"

#include <vector>

// Requests are written with designated initializers naming only the fields
// that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

const std::string kOk = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

std::string Unauthorized(const std::string& challenges, const std::string& extra = "") {
    return "HTTP/1.0 401 Unauthorized\r\n" + challenges + extra + "Content-Length: 6\r\n\r\ndenied";
}

std::string Challenge(const std::string& value) {
    return "WWW-Authenticate: " + value + "\r\n";
}

// One request as the client composes it with its defaults: the lines in
// their order, then the empty line and the body.
struct Req {
    std::string Method = "GET";
    std::string Uri = "/p";
    std::string Connection;
    std::string Host; // "127.0.0.1:port"
    std::string ProxyConnection;
    std::string Body;
    bool NtlmFirst = false; // a POST that carries the NTLM negotiate message
    std::string Auth;
    std::string ProxyAuth;

    std::string Text() const {
        const bool post = Method == "POST";
        std::string t = Method + " " + Uri + " HTTP/1.0\r\n" + kAcceptLine;
        if (!Connection.empty())
            t += "Connection: " + Connection + "\r\n";
        if (post)
            t += "Content-Type: application/x-www-form-urlencoded\r\n";
        t += std::string(kAgentLine) + "Host: " + Host + "\r\n";
        if (!ProxyConnection.empty())
            t += "Proxy-Connection: " + ProxyConnection + "\r\n";
        if (post)
            t += "Content-Length: " + std::to_string(NtlmFirst ? 0 : Body.size()) + "\r\n";
        if (!Auth.empty())
            t += "Authorization: " + Auth + "\r\n";
        if (!ProxyAuth.empty())
            t += "Proxy-Authorization: " + ProxyAuth + "\r\n";
        return t + "\r\n" + (post && !NtlmFirst ? Body : "");
    }
};

std::string PeerHost(const ScriptedPeer& peer) {
    return "127.0.0.1:" + std::to_string(peer.Port());
}

// The value of `field="..."` (or unquoted up to ", ") in a request.
std::string FieldOf(const std::string& text, const std::string& field) {
    std::size_t at = text.find(field + "=");
    if (at == std::string::npos)
        return "";
    at += field.size() + 1;
    if (text[at] == '"')
        return text.substr(at + 1, text.find('"', at + 1) - at - 1);
    return text.substr(at, text.find_first_of(",\r", at) - at);
}

// A type-2 message with the published server challenge, unicode chosen.
std::string Type2Message() {
    std::string m("NTLMSSP\0\x02\0\0\0\0\0\0\0\x28\0\0\0\x01\x82\0\0", 24);
    m += std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8) + std::string(8, '\0');
    return Base64Encode(m);
}

TNtlmChallenge PublishedChallenge() {
    TNtlmChallenge c;
    std::string error;
    EXPECT_TRUE(NtlmDecodeChallenge(Type2Message(), c, error)) << error;
    return c;
}

struct THttpCliAuth : HttpClientTest {
    TIcsLogger logger;
    std::string trace;
    int requestsDone = 0;

    THttpCliAuth() {
        logger.SetLogOptions({loProtSpecInfo, loProtSpecErr});
        logger.OnIcsLogEvent = [this](TComponent*, TLogOption, const std::string& msg) {
            trace += msg + "\n";
        };
        http.SetIcsLogger(&logger);
        http.OnRequestDone = [this](TComponent*, THttpRequest, std::uint16_t) { ++requestsDone; };
    }
    ~THttpCliAuth() override { http.SetIcsLogger(nullptr); }

    void Credentials(const std::string& user, const std::string& pass) {
        http.SetUsername(user);
        http.SetPassword(pass);
    }
    // OnRequestDone comes in a posted message after the call has returned.
    bool OneRequestDone() {
        PumpUntil([&] { return requestsDone > 0; }, 2000);
        return requestsDone == 1;
    }
};

// ---- Basic ----------------------------------------------------------------------------

TEST_F(THttpCliAuth, BasicChallengeIsAnsweredOnceAndASecond401Stands) {
    ScriptedPeer peer;
    peer.Script(
        {WaitFor("\r\n\r\n"), Send(Unauthorized(Challenge("Basic realm=\"club\""))), Close()});
    http.SetURL(LocalUrl(peer, "/p"));
    Credentials("u", "p");
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    EXPECT_EQ(http.StatusCode(), 401);
    EXPECT_EQ(peer.Connections(), 2);
    Req first{.Host = PeerHost(peer)};
    Req second = first;
    second.Auth = "Basic " + BasicCredentials("u", "p");
    EXPECT_EQ(peer.Received(), first.Text() + second.Text());
    EXPECT_NE(trace.find("Starting Basic authentication"), std::string::npos);
    EXPECT_EQ(doc.DataString(), "denied"); // the first answer's body was cut away
    EXPECT_EQ(http.AuthChallenges().Count(), 0);
    EXPECT_TRUE(OneRequestDone());
}

TEST_F(THttpCliAuth, PostWithCredentialsReturnsOnlyWithTheFinalAnswer) {
    ScriptedPeer peer;
    peer.ScriptEach(
        {{WaitFor("\r\n\r\na=1"), Send(Unauthorized(Challenge("Basic realm=\"r\""))), Close()},
         {WaitFor("\r\n\r\na=1"), Send(kOk), Close()}});
    ConfigureUpload(LocalUrl(peer, "/p"), "a=1");
    http.SetTimeout(5);
    Credentials("user", "secret");
    // A second request during the passage through httpReady meets the busy
    // check instead of slipping in.
    std::string busy;
    http.OnStateChange = [&](TComponent*) {
        if (http.State() == httpReady && http.StatusCode() == 401 && busy.empty())
            busy = Outcome([&] { http.GetASync(); });
    };
    EXPECT_EQ(Outcome([&] { http.Post(); }), "");
    EXPECT_EQ(busy, "HTTP component  is busy");
    EXPECT_EQ(http.StatusCode(), 200);
    EXPECT_EQ(doc.DataString(), "ok");
    Req first{.Method = "POST", .Connection = "Keep-Alive", .Host = PeerHost(peer), .Body = "a=1"};
    Req second = first;
    second.Auth = "Basic " + BasicCredentials("user", "secret");
    EXPECT_EQ(peer.Received(), first.Text() + second.Text());
    EXPECT_TRUE(OneRequestDone());
}

TEST_F(THttpCliAuth, WithoutCompleteCredentialsA401EndsAtOnce) {
    for (auto [user, pass] : {std::pair{"", ""}, std::pair{"u", ""}, std::pair{"", "p"}}) {
        ScriptedPeer peer;
        peer.Script(
            {WaitFor("\r\n\r\n"), Send(Unauthorized(Challenge("Basic realm=\"r\""))), Close()});
        http.SetURL(LocalUrl(peer, "/p"));
        Credentials(user, pass);
        EXPECT_EQ(Outcome([&] { http.Get(); }), "");
        EXPECT_EQ(http.StatusCode(), 401);
        EXPECT_EQ(peer.Connections(), 1) << user << ":" << pass;
        EXPECT_EQ(http.AuthChallenges().Count(), 1); // left for the caller to read
    }
}

TEST_F(THttpCliAuth, PresetBasicSendsCredentialsWithTheFirstRequest) {
    ScriptedPeer peer;
    peer.Script({WaitFor("\r\n\r\n"), Send(kOk), Close()});
    http.SetURL("http://name:word@127.0.0.1:" + std::to_string(peer.Port()) + "/p");
    Credentials("ignored", "ignored"); // the URL's user and password win
    http.SetServerAuth(httpAuthBasic);
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    Req r{.Host = PeerHost(peer), .Auth = "Basic " + BasicCredentials("name", "word")};
    EXPECT_EQ(peer.Received(), r.Text());
    EXPECT_EQ(http.AuthBasicState(), 2);
}

TEST_F(THttpCliAuth, OnBeforeAuthThatClearsAllowLeavesThe401Standing) {
    ScriptedPeer peer;
    peer.Script(
        {WaitFor("\r\n\r\n"),
         Send(Unauthorized(Challenge("Basic realm=\"a\"") + Challenge("Basic realm=\"b\""))),
         Close()});
    http.SetURL(LocalUrl(peer, "/p"));
    Credentials("u", "p");
    std::vector<std::string> offered;
    http.OnBeforeAuth = [&](TComponent*, THttpAuthType type, bool proxy, const std::string& hdr,
                            bool& allow) {
        EXPECT_EQ(type, httpAuthBasic);
        EXPECT_FALSE(proxy);
        EXPECT_TRUE(allow);
        offered.push_back(hdr);
        allow = false;
    };
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    EXPECT_EQ(http.StatusCode(), 401);
    EXPECT_EQ(peer.Connections(), 1);
    // Searched from the last challenge to the first.
    EXPECT_EQ(offered, (std::vector<std::string>{"Basic realm=\"b\"", "Basic realm=\"a\""}));
}

struct OptionCase {
    THttpCliOption option;
    const char* challenge;
};

TEST_F(THttpCliAuth, EachOptionKeepsItsSchemeFromBeingAnswered) {
    for (OptionCase c : {OptionCase{httpoNoBasicAuth, "Basic realm=\"r\""},
                         OptionCase{httpoNoDigestAuth, "Digest realm=\"r\", nonce=\"n\""},
                         OptionCase{httpoNoNTLMAuth, "NTLM"}}) {
        ScriptedPeer peer;
        peer.Script({WaitFor("\r\n\r\n"), Send(Unauthorized(Challenge(c.challenge))), Close()});
        http.SetURL(LocalUrl(peer, "/p"));
        Credentials("u", "p");
        http.SetOptions({c.option});
        EXPECT_EQ(Outcome([&] { http.Get(); }), "");
        EXPECT_EQ(http.StatusCode(), 401);
        EXPECT_EQ(peer.Connections(), 1) << c.challenge;
    }
    // An option leaves the other schemes alone.
    ScriptedPeer peer;
    peer.ScriptEach(
        {{WaitFor("\r\n\r\n"), Send(Unauthorized(Challenge("Basic realm=\"r\""))), Close()},
         {WaitFor("\r\n\r\n"), Send(kOk), Close()}});
    http.SetURL(LocalUrl(peer, "/p"));
    http.SetOptions({httpoNoDigestAuth, httpoNoNTLMAuth});
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    EXPECT_EQ(http.StatusCode(), 200);
}

// ---- Digest ---------------------------------------------------------------------------

const std::string kDigestChallenge =
    "Digest realm=\"logbook@club\", qop=\"auth\", nonce=\"abc123\", opaque=\"xyz\"";

// The Authorization line the client must have sent, computed with the
// cnonce it chose.
std::string ExpectedDigest(const std::string& sent, const std::string& nonce,
                           const std::string& method, const std::string& uri) {
    THttpDigestData d;
    d.Realm = "logbook@club";
    d.Nonce = nonce;
    d.Opaque = "xyz";
    d.HasOpaque = true;
    d.Qop = "auth";
    d.NonceCount = 1;
    return "Digest " +
           DigestAuthorization("Mufasa", "Circle Of Life", method, uri, d, FieldOf(sent, "cnonce"));
}

TEST_F(THttpCliAuth, DigestWithQopAuthCountsOneOnEveryRequest) {
    ScriptedPeer peer;
    peer.ScriptEach(
        {{WaitFor("\r\n\r\n"), Send(Unauthorized(Challenge(kDigestChallenge))), Close()},
         {WaitFor("\r\n\r\n"), Send(kOk), Close()}});
    http.SetURL(LocalUrl(peer, "/dir/index.html?x=1"));
    Credentials("Mufasa", "Circle Of Life");
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    EXPECT_EQ(http.StatusCode(), 200);
    EXPECT_NE(trace.find("Starting Digest authentication"), std::string::npos);
    std::string all = peer.Received();
    std::string second = all.substr(all.find("GET", 1));
    std::string cnonce = FieldOf(second, "cnonce");
    EXPECT_EQ(cnonce.size(), 8u);
    EXPECT_EQ(cnonce.find_first_not_of("0123456789ABCDEF"), std::string::npos) << cnonce;
    Req r{.Uri = "/dir/index.html?x=1", .Host = PeerHost(peer)};
    r.Auth = ExpectedDigest(second, "abc123", "GET", "/dir/index.html?x=1");
    EXPECT_EQ(second, r.Text());
    EXPECT_NE(second.find("\", qop=auth, nc=00000001, cnonce=\""), std::string::npos);

    // The nonce is kept: a preset Digest answers it with the first request of
    // the next call, counting 1 again.
    http.SetURL(LocalUrl(peer, "/next"));
    http.SetServerAuth(httpAuthDigest);
    std::size_t before = peer.Received().size();
    peer.Script({WaitFor("\r\n\r\n"), Send(kOk), Close()});
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    std::string third = peer.Received().substr(before);
    EXPECT_EQ(FieldOf(third, "nc"), "00000001");
    EXPECT_EQ(FieldOf(third, "uri"), "/next");
    Req r3{.Uri = "/next", .Host = PeerHost(peer)};
    r3.Auth = ExpectedDigest(third, "abc123", "GET", "/next");
    EXPECT_EQ(third, r3.Text());
}

// Apache refuses an opaque it did not send, even an empty one, and calls the
// nonce stale: the answer carries the challenge's opaque only when it had one.
TEST_F(THttpCliAuth, DigestAnswerSendsOpaqueBackOnlyWhenTheChallengeHadOne) {
    const struct {
        const char* challenge;
        const char* opaque; // what ends the answer after its response field
    } cases[] = {
        {"Digest realm=\"club\", nonce=\"n\", algorithm=MD5, qop=\"auth\"", ", qop=auth"},
        {"Digest realm=\"club\", nonce=\"n\", opaque=\"\"", ", opaque=\"\"\r\n"},
        {"Digest realm=\"club\", nonce=\"n\", opaque=o2", ", opaque=\"o2\"\r\n"},
    };
    for (const auto& c : cases) {
        ScriptedPeer peer;
        peer.ScriptEach({{WaitFor("\r\n\r\n"), Send(Unauthorized(Challenge(c.challenge))), Close()},
                         {WaitFor("\r\n\r\n"), Send(kOk), Close()}});
        http.SetURL(LocalUrl(peer, "/p"));
        Credentials("Mufasa", "Circle Of Life");
        EXPECT_EQ(Outcome([&] { http.Get(); }), "");
        EXPECT_EQ(http.StatusCode(), 200);
        EXPECT_EQ(peer.Connections(), 2) << c.challenge;
        const std::string second = peer.ReceivedOn(1);
        const std::size_t response = second.find("response=\"");
        ASSERT_NE(response, std::string::npos) << second;
        const std::size_t end = second.find('"', response + 10) + 1;
        EXPECT_EQ(second.substr(end, std::string(c.opaque).size()), c.opaque) << second;
    }
}

TEST_F(THttpCliAuth, PresetDigestWithoutANonceWaitsForTheChallenge) {
    ScriptedPeer peer;
    peer.ScriptEach(
        {{WaitFor("\r\n\r\n"), Send(Unauthorized(Challenge(kDigestChallenge))), Close()},
         {WaitFor("\r\n\r\n"), Send(kOk), Close()}});
    http.SetURL(LocalUrl(peer, "/p"));
    Credentials("Mufasa", "Circle Of Life");
    http.SetServerAuth(httpAuthDigest);
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    EXPECT_EQ(http.StatusCode(), 200);
    EXPECT_EQ(peer.Received().find("Authorization"), peer.Received().find("Authorization: Digest"));
    EXPECT_TRUE(peer.Received().starts_with(Req{.Host = PeerHost(peer)}.Text()));
}

TEST_F(THttpCliAuth, StaleNonceIsAnsweredOnceMoreThenThe401Stands) {
    auto digest = [](const char* nonce, bool stale) {
        return Unauthorized(Challenge("Digest realm=\"logbook@club\", qop=\"auth\", nonce=\"" +
                                      std::string(nonce) + "\", opaque=\"xyz\"" +
                                      (stale ? ", stale=true" : "")));
    };
    {
        ScriptedPeer peer;
        peer.ScriptEach({{WaitFor("\r\n\r\n"), Send(digest("n1", false)), Close()},
                         {WaitFor("\r\n\r\n"), Send(digest("n2", true)), Close()},
                         {WaitFor("\r\n\r\n"), Send(kOk), Close()}});
        http.SetURL(LocalUrl(peer, "/p"));
        Credentials("Mufasa", "Circle Of Life");
        EXPECT_EQ(Outcome([&] { http.Get(); }), "");
        EXPECT_EQ(http.StatusCode(), 200);
        EXPECT_EQ(peer.Connections(), 3);
        std::string all = peer.Received();
        std::string third = all.substr(all.rfind("GET"));
        EXPECT_EQ(FieldOf(third, "nonce"), "n2");
        EXPECT_EQ(FieldOf(third, "nc"), "00000001");
        EXPECT_EQ(
            third,
            (Req{.Host = PeerHost(peer), .Auth = ExpectedDigest(third, "n2", "GET", "/p")}.Text()));
    }
    {
        ScriptedPeer peer;
        peer.ScriptEach({{WaitFor("\r\n\r\n"), Send(digest("n1", false)), Close()},
                         {WaitFor("\r\n\r\n"), Send(digest("n2", true)), Close()},
                         {WaitFor("\r\n\r\n"), Send(digest("n3", true)), Close()}});
        http.SetURL(LocalUrl(peer, "/p"));
        EXPECT_EQ(Outcome([&] { http.Get(); }), "");
        EXPECT_EQ(http.StatusCode(), 401);
        EXPECT_EQ(peer.Connections(), 3);
    }
}

TEST_F(THttpCliAuth, DigestChallengeThatCannotBeAnsweredLetsTheSearchGoOn) {
    // Searched from the last value: the SHA-256 Digest is passed over and the
    // earlier Basic challenge is answered.
    ScriptedPeer peer;
    peer.ScriptEach(
        {{WaitFor("\r\n\r\n"),
          Send(Unauthorized(Challenge("Basic realm=\"r\"") +
                            Challenge("Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256"))),
          Close()},
         {WaitFor("\r\n\r\n"), Send(kOk), Close()}});
    http.SetURL(LocalUrl(peer, "/p"));
    Credentials("u", "p");
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    EXPECT_EQ(http.StatusCode(), 200);
    EXPECT_NE(peer.Received().find("Authorization: Basic " + BasicCredentials("u", "p")),
              std::string::npos);

    ScriptedPeer only;
    only.Script({WaitFor("\r\n\r\n"),
                 Send(Unauthorized(Challenge("Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\""))),
                 Close()});
    http.SetURL(LocalUrl(only, "/p"));
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    EXPECT_EQ(http.StatusCode(), 401);
    EXPECT_EQ(only.Connections(), 1);
}

// ---- NTLM -----------------------------------------------------------------------------

std::string KeptAnswer(const std::string& status, const std::string& challenge,
                       const std::string& body) {
    return "HTTP/1.0 " + status + "\r\n" + challenge +
           "Connection: keep-alive\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

TEST_F(THttpCliAuth, NtlmHandshakeOverOneKeptConnection) {
    ScriptedPeer peer;
    const std::string host = PeerHost(peer);
    Req first{.Method = "POST", .Host = host, .Body = "a=1"};
    Req negotiate{.Method = "POST",
                  .Connection = "Keep-alive",
                  .Host = host,
                  .Body = "a=1",
                  .NtlmFirst = true,
                  .Auth = "NTLM " + NtlmNegotiateMessage()};
    Req authenticate = negotiate;
    authenticate.NtlmFirst = false;
    authenticate.Auth = "NTLM " + NtlmAuthenticateMessage(PublishedChallenge(), "User", "Password",
                                                          NtlmLocalHostName());
    peer.Script(
        {WaitFor(first.Text()), Send(KeptAnswer("401 Unauthorized", Challenge("NTLM"), "no")),
         WaitFor(negotiate.Text()),
         Send(KeptAnswer("401 Unauthorized", Challenge("NTLM " + Type2Message()), "no")),
         WaitFor(authenticate.Text()), Send(KeptAnswer("200 OK", "", "welcome")), NeverAnswer()});
    ConfigureUpload(LocalUrl(peer, "/p"), "a=1");
    http.SetConnection("");
    http.SetTimeout(5);
    Credentials("User", "Password");
    EXPECT_EQ(Outcome([&] { http.Post(); }), "");
    EXPECT_EQ(http.StatusCode(), 200);
    EXPECT_EQ(doc.DataString(), "welcome");
    EXPECT_EQ(peer.Connections(), 1);
    EXPECT_EQ(peer.Received(), first.Text() + negotiate.Text() + authenticate.Text());
    EXPECT_EQ(http.AuthNTLMState(), 4);
    EXPECT_NE(trace.find("Starting NTLM authentication"), std::string::npos);
    EXPECT_TRUE(OneRequestDone());
}

// The type-2 message of Squid's own ntlm_fake_auth points its target name
// outside the message; the client reads only the flags and the challenge, so
// that cannot refuse it.
TEST_F(THttpCliAuth, NtlmThroughAProxyAnswering407) {
    const std::string published = Type2Message();
    const std::string garbageName = [&] {
        std::string m;
        Base64Decode(published, m);
        m[12] = 0x40; // a target name of 64 bytes at offset 40 of 40 bytes
        m[16] = '\xf0';
        return Base64Encode(m);
    }();
    for (const std::string& type2 : {published, garbageName}) {
        SCOPED_TRACE(type2);
        ScriptedPeer proxy;
        const std::string uri = "http://origin.invalid/page";
        Req first{.Uri = uri, .Host = "origin.invalid"};
        Req negotiate{.Uri = uri,
                      .Host = "origin.invalid",
                      .ProxyConnection = "Keep-alive",
                      .ProxyAuth = "NTLM " + NtlmNegotiateMessage()};
        Req authenticate = negotiate;
        authenticate.ProxyAuth = "NTLM " + NtlmAuthenticateMessage(PublishedChallenge(), "User",
                                                                   "Password", NtlmLocalHostName());
        const std::string denied = "407 Proxy Authentication Required";
        proxy.Script(
            {WaitFor(first.Text()), Send(KeptAnswer(denied, "Proxy-Authenticate: NTLM\r\n", "")),
             WaitFor(negotiate.Text()),
             Send(KeptAnswer(denied, "Proxy-Authenticate: NTLM " + type2 + "\r\n", "")),
             WaitFor(authenticate.Text()), Send(KeptAnswer("200 OK", "", "page")), NeverAnswer()});
        doc.Clear();
        http.SetURL(uri);
        http.SetProxy("127.0.0.1");
        http.SetProxyPort(std::to_string(proxy.Port()));
        http.SetProxyUsername("User");
        http.SetProxyPassword("Password");
        bool proxySide = false;
        http.OnBeforeAuth = [&](TComponent*, THttpAuthType, bool p, const std::string&, bool&) {
            proxySide = p;
        };
        EXPECT_EQ(Outcome([&] { http.Get(); }), "");
        EXPECT_EQ(http.StatusCode(), 200);
        EXPECT_EQ(doc.DataString(), "page");
        EXPECT_TRUE(proxySide);
        EXPECT_EQ(proxy.Connections(), 1);
        EXPECT_EQ(proxy.Received(), first.Text() + negotiate.Text() + authenticate.Text());
        EXPECT_NE(trace.find("Starting Proxy NTLM authentication"), std::string::npos);
        http.Close();
    }
}

TEST_F(THttpCliAuth, NtlmChallengesThatCannotBeReadEndTheRequestWithThe401) {
    const std::string good = [] {
        std::string m;
        Base64Decode(Type2Message(), m);
        return m;
    }();
    std::string badSignature = good;
    badSignature[3] = 'X';
    std::string type3 = good;
    type3[8] = 3;
    struct Case {
        std::string value;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"NTLM " + Base64Encode(good.substr(0, 20)), "too short"},
        {"NTLM " + Base64Encode(badSignature), "signature"},
        {"NTLM " + Base64Encode(type3), "type 3"},
        {"NTLM TlRMTVNTUAACAAAA*==", "not Base64"},
        {"NTLM", "too short"},
    };
    for (const Case& c : cases) {
        trace.clear();
        ScriptedPeer peer;
        peer.Script({WaitFor("\r\n\r\n"),
                     Send(KeptAnswer("401 Unauthorized", Challenge(c.value), "")), NeverAnswer()});
        http.SetURL(LocalUrl(peer, "/p"));
        Credentials("User", "Password");
        http.SetServerAuth(httpAuthNtlm); // the first request negotiates
        EXPECT_EQ(Outcome([&] { http.Get(); }), "") << c.value;
        EXPECT_EQ(http.StatusCode(), 401);
        EXPECT_EQ(peer.Connections(), 1);
        EXPECT_EQ(peer.Received().find("TlRMTVNTUAAD"), std::string::npos); // no type 3 sent
        EXPECT_NE(trace.find("NTLM challenge refused: "), std::string::npos) << trace;
        EXPECT_NE(trace.find(c.reason), std::string::npos) << c.reason << "\n" << trace;
        http.Close();
    }
}

// ---- proxies -------------------------------------------------------------------------

TEST_F(THttpCliAuth, ProxyBasicAnswersA407AndTheServer401Keeps) {
    // 407 from the proxy: answered with proxy credentials. Then 401 from the
    // server over a closing connection: the proxy's completed Basic goes
    // back to being sent, together with the server's credentials.
    ScriptedPeer proxy;
    proxy.ScriptEach(
        {{WaitFor("\r\n\r\n"),
          Send("HTTP/1.0 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
               "realm=\"proxy\"\r\n\r\n"),
          Close()},
         {WaitFor("\r\n\r\n"), Send(Unauthorized(Challenge("Basic realm=\"site\""))), Close()},
         {WaitFor("\r\n\r\n"), Send(kOk), Close()}});
    http.SetURL("http://site.invalid:8080/x");
    http.SetProxy("127.0.0.1:" + std::to_string(proxy.Port()));
    http.SetProxyUsername("pu");
    http.SetProxyPassword("pp");
    Credentials("su", "sp");
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    EXPECT_EQ(http.StatusCode(), 200);
    Req r{.Uri = "http://site.invalid:8080/x", .Host = "site.invalid:8080"};
    Req withProxy = r;
    withProxy.ProxyAuth = "Basic " + BasicCredentials("pu", "pp");
    Req withBoth = withProxy;
    withBoth.Auth = "Basic " + BasicCredentials("su", "sp");
    EXPECT_EQ(proxy.Received(), r.Text() + withProxy.Text() + withBoth.Text());
    EXPECT_NE(trace.find("Starting Proxy Basic authentication"), std::string::npos);
}

// ---- credentials stay with their origin -----------------------------------------------

TEST_F(THttpCliAuth, CredentialsAreNotSentAfterARelocationToAnotherPlace) {
    ScriptedPeer other;
    other.Script(
        {WaitFor("\r\n\r\n"), Send(Unauthorized(Challenge("Basic realm=\"r\""))), Close()});
    ScriptedPeer origin;
    origin.Script({WaitFor("\r\n\r\n"),
                   Send("HTTP/1.0 302 Found\r\nLocation: " + LocalUrl(other, "/q") + "\r\n\r\n"),
                   Close()});
    http.SetURL(LocalUrl(origin, "/p"));
    Credentials("u", "p");
    http.SetServerAuth(httpAuthBasic);
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    EXPECT_EQ(http.StatusCode(), 401); // the new place's challenge is not answered
    EXPECT_EQ(
        origin.Received(),
        (Req{.Host = PeerHost(origin), .Auth = "Basic " + BasicCredentials("u", "p")}.Text()));
    EXPECT_EQ(other.Received(), (Req{.Uri = "/q", .Host = PeerHost(other)}.Text()));
    EXPECT_EQ(other.Connections(), 1);
}

TEST_F(THttpCliAuth, CredentialsFollowARelocationOnTheSameOriginOrNamedInTheLocation) {
    ScriptedPeer other;
    other.Script({WaitFor("\r\n\r\n"), Send(kOk), Close()});
    ScriptedPeer origin;
    origin.ScriptEach(
        {{WaitFor("\r\n\r\n"), Send("HTTP/1.0 302 Found\r\nLocation: /q\r\n\r\n"), Close()},
         {WaitFor("\r\n\r\n"),
          Send("HTTP/1.0 302 Found\r\nLocation: http://v:w@127.0.0.1:" +
               std::to_string(other.Port()) + "/r\r\n\r\n"),
          Close()}});
    http.SetURL(LocalUrl(origin, "/p"));
    Credentials("u", "p");
    http.SetServerAuth(httpAuthBasic);
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    EXPECT_EQ(http.StatusCode(), 200);
    const std::string mine = "Basic " + BasicCredentials("u", "p");
    EXPECT_EQ(origin.Received(), (Req{.Host = PeerHost(origin), .Auth = mine}.Text() +
                                  Req{.Uri = "/q", .Host = PeerHost(origin), .Auth = mine}.Text()));
    EXPECT_EQ(
        other.Received(),
        (Req{.Uri = "/r", .Host = PeerHost(other), .Auth = "Basic " + BasicCredentials("v", "w")}
             .Text()));
}

TEST_F(THttpCliAuth, ProxyCredentialsStayWithTheProxyAcrossARelocation) {
    ScriptedPeer proxy;
    proxy.ScriptEach(
        {{WaitFor("\r\n\r\n"),
          Send("HTTP/1.0 302 Found\r\nLocation: http://elsewhere.invalid/b\r\n\r\n"), Close()},
         {WaitFor("\r\n\r\n"), Send(kOk), Close()}});
    http.SetURL("http://site.invalid/a");
    http.SetProxy("127.0.0.1");
    http.SetProxyPort(std::to_string(proxy.Port()));
    http.SetProxyUsername("pu");
    http.SetProxyPassword("pp");
    http.SetProxyAuth(httpAuthBasic);
    Credentials("su", "sp");
    http.SetServerAuth(httpAuthBasic);
    EXPECT_EQ(Outcome([&] { http.Get(); }), "");
    EXPECT_EQ(http.StatusCode(), 200);
    const std::string proxyAuth = "Basic " + BasicCredentials("pu", "pp");
    EXPECT_EQ(proxy.Received(), (Req{.Uri = "http://site.invalid/a",
                                     .Host = "site.invalid",
                                     .Auth = "Basic " + BasicCredentials("su", "sp"),
                                     .ProxyAuth = proxyAuth}
                                     .Text() +
                                 Req{.Uri = "http://elsewhere.invalid/b",
                                     .Host = "elsewhere.invalid",
                                     .ProxyAuth = proxyAuth}
                                     .Text()));
}

// ---- the body while a challenge arrives ------------------------------------------------

TEST_F(THttpCliAuth, ChallengeArrivingDuringTheBodyWaitsForItsEnd) {
    // The peer answers after the header and then reads nothing for a while
    // through a small window: the body cannot have been sent by then.
    const std::string body(1024 * 1024, 'b');
    ScriptedPeer peer(16384);
    const std::string host = PeerHost(peer);
    Req first{.Method = "POST", .Connection = "Keep-Alive", .Host = host, .Body = body};
    Req second = first;
    second.Auth = "Basic " + BasicCredentials("u", "p");
    peer.Script({WaitFor("\r\n\r\n"),
                 Send(KeptAnswer("401 Unauthorized", Challenge("Basic realm=\"r\""), "")),
                 Pause(200), WaitBytes(first.Text().size() + second.Text().size()),
                 Send(KeptAnswer("200 OK", "", "ok")), NeverAnswer()});
    ConfigureUpload(LocalUrl(peer, "/p"), body);
    http.SetTimeout(5);
    Credentials("u", "p");
    // Small kernel buffers on our side too, so the body stays with the client.
    http.OnSessionConnected = [&](TComponent*) { http.CtrlSocket()->SetSocketSndBufSize(16384); };
    std::vector<std::string> events;
    http.OnSendEnd = [&](TComponent*) { events.push_back("SendEnd"); };
    http.OnStateChange = [&](TComponent*) {
        if (http.State() == httpReady)
            events.push_back("Ready " + std::to_string(http.StatusCode()));
    };
    http.OnHeaderEnd = [&](TComponent*) {
        events.push_back("HeaderEnd " + std::to_string(http.StatusCode()));
    };
    EXPECT_EQ(Outcome([&] { http.Post(); }), "");
    EXPECT_EQ(http.StatusCode(), 200);
    // Compared without printing a megabyte when they differ.
    EXPECT_TRUE(peer.Received() == first.Text() + second.Text());
    EXPECT_EQ(events, (std::vector<std::string>{"HeaderEnd 401", "SendEnd", "Ready 401", "SendEnd",
                                                "HeaderEnd 200", "Ready 200"}));
}

// ---- impossible states ---------------------------------------------------------------

TEST(THttpCliAuthStates, ImpossibleStatesRaiseWithCode6) {
    struct Case {
        bool proxy;
        THttpAuthType scheme;
        int ntlm, digest, basic;
        const char* message;
    };
    const Case cases[] = {
        {false, httpAuthNtlm, 2, 0, 0, "Unexpected AuthNTLMState"},
        {true, httpAuthNtlm, 4, 0, 0, "Unexpected ProxyAuthNTLMState"},
        {false, httpAuthDigest, 0, 2, 0, "Unexpected AuthDigestState"},
        {true, httpAuthDigest, 0, 2, 0, "Unexpected ProxyAuthDigestState"},
        {false, httpAuthBasic, 0, 0, 2, "Unexpected AuthBasicState"},
        {true, httpAuthBasic, 0, 0, 2, "Unexpected ProxyAuthBasicState"},
    };
    const char* challenges[] = {"", "Basic realm=\"r\"", "NTLM", "Digest realm=\"r\", nonce=\"n\""};
    for (const Case& c : cases) {
        THttpCli http;
        http.SetProxyUsername("u");
        http.SetProxyPassword("p");
        THttpCliTestAccess::SetCredentials(http, "u", "p");
        THttpCliTestAccess::SetAuth(http, c.proxy, c.ntlm, c.digest, c.basic);
        THttpCliTestAccess::SetChallenge(http, c.proxy ? 407 : 401, challenges[c.scheme]);
        try {
            THttpCliTestAccess::CheckScheme(http, c.scheme);
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const EHttpException& e) {
            EXPECT_EQ(e.Message(), c.message);
            EXPECT_EQ(e.ErrCode(), 6);
        }
    }
}

} // namespace
