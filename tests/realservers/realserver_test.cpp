// Authentication and content coding against real servers: nginx with
// auth_basic and gzip, tinyproxy with BasicAuth, Apache with mod_auth_digest,
// mod_auth_basic and mod_deflate, Squid with its basic, digest and NTLM
// helpers. Each test starts its server on 127.0.0.1 with a port and a folder
// of its own and stops it by its process id; a test skips, saying so, only
// when a program it needs is missing.
#include "framework/application.h"
#include "framework/stream.h"
#include "net/http/httpdigest.h"
#include "net/http/httpprot.h"
#include "tests/support/child_process.h"
#include "tests/support/server_process.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace testpeer;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// 1 MiB of log-like text: compresses well, as a real page does.
const std::string& BigText() {
    static const std::string text = [] {
        static const char* calls[] = {"YO9XYZ", "DL1ABC", "G4KLM", "OK2QRS", "SP5TUV", "LZ1WX"};
        std::string s;
        for (unsigned i = 0; s.size() < (1u << 20); ++i)
            s += "QSO " + std::to_string(i) + " " + calls[(i * 7) % 6] + " 59" +
                 std::to_string(i % 10) + " KN" + std::to_string(10 + i % 90) + "\n";
        s.resize(1u << 20);
        return s;
    }();
    return text;
}

// nginx as one process (no workers, so nothing changes user), everything it
// writes inside its folder.
std::vector<std::string> NginxLaunch(const std::string& binary, const std::string& dir,
                                     std::uint16_t port) {
    WriteFile(dir + "/www/big.txt", BigText());
    WriteFile(dir + "/www/private/page.txt", "members only\n");
    WriteFile(dir + "/htpasswd", "club:{PLAIN}s3cret\n");
    std::ostringstream conf;
    conf << "daemon off;\nmaster_process off;\n"
         << "pid " << dir << "/nginx.pid;\n"
         << "error_log " << dir << "/error.log info;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n  access_log off;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf << "  " << temp << "_temp_path " << dir << "/tmp_" << temp << ";\n";
    conf << "  types { text/plain txt; }\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port << ";\n"
         << "    root " << dir
         << "/www;\n"
         // The client speaks HTTP/1.0 unless told otherwise.
         << "    gzip on;\n    gzip_types text/plain;\n    gzip_http_version 1.0;\n"
         << "    location /private/ {\n      auth_basic \"club\";\n"
         << "      auth_basic_user_file " << dir << "/htpasswd;\n    }\n"
         << "  }\n}\n";
    WriteFile(dir + "/nginx.conf", conf.str());
    return {binary, "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"};
}

std::vector<std::string> TinyproxyLaunch(const std::string& binary, const std::string& dir,
                                         std::uint16_t port) {
    std::ostringstream conf;
    conf << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\n"
         << "LogFile \"" << dir << "/tinyproxy.log\"\nLogLevel Info\n"
         << "PidFile \"" << dir << "/tinyproxy.pid\"\n"
         << "MaxClients 16\nAllow 127.0.0.1\nDisableViaHeader Yes\n"
         << "BasicAuth proxyuser proxypass\n";
    WriteFile(dir + "/tinyproxy.conf", conf.str());
    return {binary, "-d", "-c", dir + "/tinyproxy.conf"};
}

// Apache's children and Squid give up root's rights when root starts them:
// they then run as "nobody", and their folder becomes its, so that they can
// read their files and write their logs. Started by anyone else they run as
// that user and nothing changes. The user and group to name in a
// configuration; empty when not root.
struct TServerUser {
    std::string User, Group;
};

TServerUser GiveFolderToUnprivilegedUser(const std::string& dir) {
    const passwd* pw = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    if (!pw)
        return {};
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ignored))
        (void)::chown(entry.path().c_str(), pw->pw_uid, pw->pw_gid);
    (void)::chown(dir.c_str(), pw->pw_uid, pw->pw_gid);
    return {pw->pw_name, "#" + std::to_string(pw->pw_gid)};
}

// A password file of htpasswd's making (apache2-utils), which Apache's
// mod_authn_file and Squid's basic_ncsa_auth both read.
bool WritePasswords(const std::string& path, const std::string& user, const std::string& password) {
    const std::string htpasswd = FindProgram("htpasswd");
    return !htpasswd.empty() &&
           RunChild({htpasswd, "-b", "-c", path, user, password}).ExitCode == 0;
}

// Apache as one process in the foreground (-X), from the distribution's
// modules: Basic under /private/, Digest under /digest/ (with mod_reflector
// echoing a posted body at /digest/echo), deflate for text. Each request is
// one line of its access log: "METHOD PATH STATUS".
std::vector<std::string> ApacheLaunch(const std::string& binary, const std::string& dir,
                                      std::uint16_t port) {
    WriteFile(dir + "/www/big.txt", BigText());
    WriteFile(dir + "/www/public.txt", "for everyone\n");
    WriteFile(dir + "/www/private/page.txt", "members only\n");
    WriteFile(dir + "/www/digest/page.txt", "digest members\n");
    WritePasswords(dir + "/htpasswd", "club", "s3cret");
    WriteFile(dir + "/htdigest", "club:club:" + Md5Hex("club:club:s3cret") + "\n");
    const TServerUser user = GiveFolderToUnprivilegedUser(dir);
    const std::string modules = "/usr/lib/apache2/modules/";
    std::ostringstream conf;
    conf << "ServerRoot " << dir << "\nListen 127.0.0.1:" << port << "\nServerName 127.0.0.1\n"
         << "PidFile " << dir << "/httpd.pid\nDefaultRuntimeDir " << dir << "\n"
         << "ErrorLog " << dir << "/error.log\nLogLevel warn\n"
         << "KeepAlive Off\nTimeout 10\n";
    if (!user.User.empty())
        conf << "User " << user.User << "\nGroup \"" << user.Group << "\"\n";
    for (const char* module :
         {"mpm_prefork", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic",
          "auth_digest", "mime", "filter", "deflate", "reflector"})
        conf << "LoadModule " << module << "_module " << modules << "mod_" << module << ".so\n";
    conf << "TypesConfig /dev/null\nAddType text/plain .txt\n"
         << "LogFormat \"%m %U %>s\" requests\nCustomLog " << dir << "/access.log requests\n"
         << "DocumentRoot " << dir << "/www\n<Directory />\n  AllowOverride None\n</Directory>\n"
         << "<Location /private/>\n  AuthType Basic\n  AuthName club\n"
         << "  AuthUserFile " << dir << "/htpasswd\n  Require valid-user\n</Location>\n"
         << "<Location /digest/>\n  AuthType Digest\n  AuthName club\n"
         << "  AuthDigestProvider file\n  AuthUserFile " << dir << "/htdigest\n"
         << "  Require valid-user\n</Location>\n"
         << "<Location /digest/echo>\n  SetHandler reflector\n</Location>\n"
         << "AddOutputFilterByType DEFLATE text/plain\n";
    WriteFile(dir + "/httpd.conf", conf.str());
    return {binary, "-X", "-f", dir + "/httpd.conf"};
}

// Squid in the foreground (-N) under a service name of its own, so that
// servers of tests running side by side share nothing. It asks for Basic,
// Digest and NTLM (its own ntlm_fake_auth, which takes any password).
std::vector<std::string> SquidLaunch(const std::string& binary, const std::string& dir,
                                     std::uint16_t port) {
    WritePasswords(dir + "/passwd", "puser", "ppass");
    WriteFile(dir + "/digestpw", "puser:ppass\n");
    const TServerUser user = GiveFolderToUnprivilegedUser(dir);
    const std::string helpers = "/usr/lib/squid/";
    std::ostringstream conf;
    conf << "http_port 127.0.0.1:" << port << "\nicp_port 0\nhtcp_port 0\n"
         << "visible_hostname logbook-test\npinger_enable off\n"
         << "pid_filename " << dir << "/squid.pid\ncache_log " << dir << "/cache.log\n"
         << "access_log stdio:" << dir << "/access.log\ncache_store_log none\n"
         << "coredump_dir " << dir << "\ncache_mem 8 MB\ncache deny all\n"
         << "shutdown_lifetime 0 seconds\n";
    if (!user.User.empty())
        conf << "cache_effective_user " << user.User << "\n";
    conf << "auth_param basic program " << helpers << "basic_ncsa_auth " << dir << "/passwd\n"
         << "auth_param basic realm logbook\n"
         << "auth_param digest program " << helpers << "digest_file_auth " << dir
         << "/digestpw\nauth_param digest realm logbook\n"
         << "auth_param ntlm program " << helpers << "ntlm_fake_auth\n"
         << "acl users proxy_auth REQUIRED\nhttp_access allow localhost users\n"
         << "http_access deny all\n";
    WriteFile(dir + "/squid.conf", conf.str());
    return {binary, "-N", "-n", "logbook" + std::to_string(port), "-f", dir + "/squid.conf"};
}

// Starts the program with its launch, or says why the test cannot run.
#define START_SERVER(server, program, launch)                                                      \
    const std::string program##Binary = FindProgram(#program);                                     \
    if (program##Binary.empty())                                                                   \
        GTEST_SKIP() << #program " is not installed (Debian package " #program                     \
                                 "); scripts/test installs it";                                    \
    ServerProcess server([&](const std::string& dir, std::uint16_t port) {                         \
        return launch(program##Binary, dir, port);                                                 \
    });                                                                                            \
    ASSERT_TRUE(server.Start()) << #program " did not start:\n" << server.Output()

// The password files of Apache and Squid are made by htpasswd.
#define REQUIRE_HTPASSWD()                                                                         \
    if (FindProgram("htpasswd").empty())                                                           \
    GTEST_SKIP() << "htpasswd is not installed (Debian package apache2-utils); scripts/test "      \
                    "installs it"

struct RealServerTest : ::testing::Test {
    THttpCli http;
    TMemoryStream doc;
    std::string trace;
    TIcsLogger logger;

    RealServerTest() {
        Application().ResetTerminated();
        http.SetDocStream(&doc);
        http.SetTimeout(10);
        logger.SetLogOptions({loProtSpecInfo, loProtSpecErr});
        logger.OnIcsLogEvent = [this](TComponent*, TLogOption, const std::string& msg) {
            trace += msg + "\n";
        };
        http.SetIcsLogger(&logger);
    }
    ~RealServerTest() override { http.SetIcsLogger(nullptr); }

    static std::size_t Count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // The requests of an Apache access log, once the line `last` is in it:
    // Apache writes a request's line after its answer, one request at a time.
    static std::string RequestsUpTo(const std::string& log, const std::string& last) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::string text = ReadFile(log);
        while (text.find(last + "\n") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            text = ReadFile(log);
        }
        return text;
    }
};

ChildResult Httpcli(std::vector<std::string> args) {
    args.insert(args.begin(), BuildProgram("httpcli"));
    return RunChild(args);
}

} // namespace

TEST_F(RealServerTest, NginxAuthBasicAnswersTheChallengeWithTheRightPassword) {
    START_SERVER(nginx, nginx, NginxLaunch);
    const std::string url =
        "http://127.0.0.1:" + std::to_string(nginx.Port()) + "/private/page.txt";
    http.SetURL(url);
    http.SetUsername("club");
    http.SetPassword("s3cret");
    http.Get();
    EXPECT_EQ(http.StatusCode(), 200);
    EXPECT_EQ(doc.DataString(), "members only\n");
    EXPECT_EQ(Count(trace, "Starting Basic authentication"), 1u);

    // httpcli, with Basic named in advance: one request only.
    ChildResult r = Httpcli({"-s", "-v", "--basic", "-u", "club:s3cret", url});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "members only\n");
    EXPECT_EQ(Count(r.Err, "> GET /private/page.txt"), 1u) << r.Err;
    EXPECT_NE(r.Err.find("> Authorization: Basic Y2x1YjpzM2NyZXQ="), std::string::npos);
}

TEST_F(RealServerTest, NginxAuthBasicLeavesThe401WithAWrongPassword) {
    START_SERVER(nginx, nginx, NginxLaunch);
    const std::string url =
        "http://127.0.0.1:" + std::to_string(nginx.Port()) + "/private/page.txt";
    http.SetURL(url);
    http.SetUsername("club");
    http.SetPassword("wrong");
    http.Get(); // a 401 that stands raises nothing
    EXPECT_EQ(http.StatusCode(), 401);
    EXPECT_EQ(Count(trace, "Starting Basic authentication"), 1u);
    EXPECT_NE(doc.DataString().find("401 Authorization Required"), std::string::npos);
    EXPECT_NE(ReadFile(nginx.Dir() + "/error.log").find("password mismatch"), std::string::npos);

    ChildResult r = Httpcli({"-s", "-v", "-u", "club:wrong", url});
    EXPECT_EQ(r.ExitCode, 22) << r.Err; // a 401 that stands is a failure
    EXPECT_EQ(Count(r.Err, "< HTTP/1.1 401 Unauthorized"), 2u) << r.Err;
    EXPECT_NE(r.Out.find("401 Authorization Required"), std::string::npos);
}

TEST_F(RealServerTest, NginxGzipFileFetchedCompressedEqualsTheFile) {
    START_SERVER(nginx, nginx, NginxLaunch);
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.Port()) + "/big.txt";
    // HTTP/1.0: the coded body ends with the connection; HTTP/1.1: chunked.
    for (bool http11 : {false, true}) {
        const std::string out = nginx.Dir() + "/fetched" + (http11 ? "11" : "10") + ".txt";
        std::vector<std::string> args = {"-s", "-v", "--compressed", "-o", out, url};
        if (http11)
            args.insert(args.begin(), "--http1.1");
        ChildResult r = Httpcli(args);
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_NE(r.Err.find("< Content-Encoding: gzip"), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find("to 1048576 bytes"), std::string::npos) << r.Err;
        EXPECT_TRUE(ReadFile(out) == BigText()) << "http1.1 " << http11;
    }
    // In the client itself: far fewer bytes came than were written.
    http.SetURL(url);
    http.SetOptions({httpoEnableContentCoding});
    http.Get();
    EXPECT_EQ(http.StatusCode(), 200);
    EXPECT_EQ(http.ContentEncoding(), "gzip");
    EXPECT_LT(http.ReceivedCount(), 1 << 19);
    EXPECT_TRUE(doc.DataString() == BigText());
}

namespace {

// The page behind the proxy.
class TWebPage {
public:
    TWebPage() {
        FServer.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("through the proxy", "text/plain");
        });
        FServer.Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("received " + std::to_string(req.body.size()) + " bytes", "text/plain");
        });
        // A proxy keeps a connection to the page open for its next request;
        // closed after each one, none holds the server's stop for its idle
        // time-out.
        FServer.set_keep_alive_max_count(1);
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
    }
    ~TWebPage() {
        FServer.stop();
        FThread.join();
    }
    std::string Url(const std::string& path = "/page") const {
        return "http://127.0.0.1:" + std::to_string(FPort) + path;
    }

private:
    httplib::Server FServer;
    int FPort = 0;
    std::thread FThread;
};

} // namespace

TEST_F(RealServerTest, TinyproxyBasicAuth407IsAnsweredThenThePageComesThrough) {
    START_SERVER(proxy, tinyproxy, TinyproxyLaunch);
    TWebPage page;
    http.SetURL(page.Url());
    http.SetProxy("127.0.0.1");
    http.SetProxyPort(std::to_string(proxy.Port()));
    http.SetProxyUsername("proxyuser");
    http.SetProxyPassword("proxypass");
    http.Get();
    EXPECT_EQ(http.StatusCode(), 200);
    EXPECT_EQ(doc.DataString(), "through the proxy");
    EXPECT_EQ(Count(trace, "Starting Proxy Basic authentication"), 1u);

    // A wrong password: after one repeat the refusal stands (tinyproxy 1.11
    // refuses wrong credentials with a 401 of its own).
    doc.Clear();
    http.SetProxyPassword("wrong");
    http.Get();
    EXPECT_EQ(http.StatusCode(), 401);
    EXPECT_EQ(http.ReasonPhrase(), "Unauthorized");
    EXPECT_EQ(Count(trace, "Starting Proxy Basic authentication"), 2u);

    // httpcli in curl's spelling: credentials sent with the first request.
    ChildResult r = Httpcli({"-s", "-v", "-x", "127.0.0.1:" + std::to_string(proxy.Port()), "-U",
                             "proxyuser:proxypass", "--proxy-basic", page.Url()});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "through the proxy");
    EXPECT_EQ(Count(r.Err, "> GET http://127.0.0.1"), 1u) << r.Err;
    EXPECT_NE(r.Err.find("> Proxy-Authorization: Basic cHJveHl1c2VyOnByb3h5cGFzcw=="),
              std::string::npos);
}

// ---- Apache ----------------------------------------------------------------------------

// A Digest exchange takes two requests (a POST body goes twice), a wrong
// password one repeat: Apache takes an answer without opaque when its
// challenge had none, and refuses one with an empty opaque as stale.
TEST_F(RealServerTest, ApacheDigestTakesTwoRequestsAndAWrongPasswordOneRepeat) {
    REQUIRE_HTPASSWD();
    START_SERVER(apache, apache2, ApacheLaunch);
    const std::string base = "http://127.0.0.1:" + std::to_string(apache.Port());
    const std::string log = apache.Dir() + "/access.log";
    http.SetUsername("club");
    http.SetPassword("s3cret");
    http.SetURL(base + "/digest/page.txt");
    http.Get();
    EXPECT_EQ(http.StatusCode(), 200);
    EXPECT_EQ(doc.DataString(), "digest members\n");

    TMemoryStream body;
    body.Write(std::string("call=QQ9XYZ&band=40m"));
    body.SetPosition(0);
    http.SetPostStream(&body);
    http.SetURL(base + "/digest/echo");
    doc.Clear();
    http.Post();
    EXPECT_EQ(http.StatusCode(), 200);
    EXPECT_EQ(doc.DataString(), "call=QQ9XYZ&band=40m");

    http.SetPassword("wrong");
    http.SetURL(base + "/digest/page.txt");
    http.Get();
    EXPECT_EQ(http.StatusCode(), 401);
    http.SetURL(base + "/public.txt"); // the end of what this part asked
    http.Get();
    EXPECT_EQ(RequestsUpTo(log, "GET /public.txt 200"),
              "GET /digest/page.txt 401\nGET /digest/page.txt 200\n"
              "POST /digest/echo 401\nPOST /digest/echo 200\n"
              "GET /digest/page.txt 401\nGET /digest/page.txt 401\n"
              "GET /public.txt 200\n")
        << ReadFile(apache.Dir() + "/error.log");

    // httpcli in curl's spelling, right and wrong: two requests each.
    ChildResult r =
        Httpcli({"-s", "-S", "-v", "--digest", "-u", "club:s3cret", base + "/digest/page.txt"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "digest members\n");
    EXPECT_EQ(Count(r.Err, "> GET /digest/page.txt"), 2u) << r.Err;
    r = Httpcli({"-s", "-S", "-v", "--digest", "-u", "club:wrong", base + "/digest/page.txt"});
    EXPECT_EQ(r.ExitCode, 22);
    EXPECT_EQ(Count(r.Err, "> GET /digest/page.txt"), 2u) << r.Err;
    EXPECT_NE(r.Err.find("the server answered 401 Unauthorized"), std::string::npos) << r.Err;
}

TEST_F(RealServerTest, ApacheBasicAnswersOnceAndAWrongPasswordStands) {
    REQUIRE_HTPASSWD();
    START_SERVER(apache, apache2, ApacheLaunch);
    const std::string url =
        "http://127.0.0.1:" + std::to_string(apache.Port()) + "/private/page.txt";
    http.SetURL(url);
    http.SetUsername("club");
    http.SetPassword("s3cret");
    http.Get();
    EXPECT_EQ(http.StatusCode(), 200);
    EXPECT_EQ(doc.DataString(), "members only\n");

    // Named in advance, Basic goes with the first request.
    ChildResult r = Httpcli({"-s", "--basic", "-u", "club:s3cret", url});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "members only\n");
    // A wrong one is tried once; the 401 that stands is a failure.
    r = Httpcli({"-s", "-S", "-u", "club:wrong", url});
    EXPECT_EQ(r.ExitCode, 22);
    EXPECT_NE(r.Err.find("the server answered 401 Unauthorized"), std::string::npos) << r.Err;
    EXPECT_NE(r.Out.find("401"), std::string::npos); // Apache's page, written as curl does

    Httpcli({"-s", "http://127.0.0.1:" + std::to_string(apache.Port()) + "/public.txt"});
    EXPECT_EQ(RequestsUpTo(apache.Dir() + "/access.log", "GET /public.txt 200"),
              "GET /private/page.txt 401\nGET /private/page.txt 200\n"
              "GET /private/page.txt 200\n"
              "GET /private/page.txt 401\nGET /private/page.txt 401\nGET /public.txt 200\n");
}

// mod_deflate over HTTP/1.0 (the body ends with the connection) and HTTP/1.1
// (chunked).
TEST_F(RealServerTest, ApacheDeflateGzipOver10And11EqualsTheFile) {
    START_SERVER(apache, apache2, ApacheLaunch);
    const std::string url = "http://127.0.0.1:" + std::to_string(apache.Port()) + "/big.txt";
    for (bool http11 : {false, true}) {
        SCOPED_TRACE(http11 ? "HTTP/1.1" : "HTTP/1.0");
        const std::string out = apache.Dir() + "/fetched" + (http11 ? "11" : "10") + ".txt";
        std::vector<std::string> args = {"-s", "-v", "--compressed", "-o", out, url};
        if (http11)
            args.insert(args.begin(), "--http1.1");
        ChildResult r = Httpcli(args);
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_NE(r.Err.find("< Content-Encoding: gzip"), std::string::npos) << r.Err;
        EXPECT_EQ(r.Err.find("< Transfer-Encoding: chunked") != std::string::npos, http11) << r.Err;
        EXPECT_TRUE(ReadFile(out) == BigText());

        http.SetURL(url);
        http.SetRequestVer(http11 ? "1.1" : "1.0");
        http.SetOptions({httpoEnableContentCoding});
        doc.Clear();
        http.Get();
        EXPECT_EQ(http.StatusCode(), 200);
        EXPECT_LT(http.ReceivedCount(), 1 << 19);
        EXPECT_TRUE(doc.DataString() == BigText());
    }
}

// ---- Squid -----------------------------------------------------------------------------

TEST_F(RealServerTest, SquidBasicDigestAndNtlmInCurlsSpelling) {
    REQUIRE_HTPASSWD();
    START_SERVER(squid, squid, SquidLaunch);
    TWebPage page;
    const std::string proxy = "127.0.0.1:" + std::to_string(squid.Port());
    for (const char* scheme : {"basic", "digest", "ntlm"}) {
        SCOPED_TRACE(scheme);
        ChildResult r = Httpcli({"-s", "-S", "-v", "-x", proxy, "-U", "puser:ppass",
                                 std::string("--proxy-") + scheme, page.Url()});
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(r.Out, "through the proxy");
    }
    // A wrong password: the 407 stands after one repeat.
    ChildResult r =
        Httpcli({"-s", "-S", "-v", "-x", proxy, "-U", "puser:wrong", "--proxy-digest", page.Url()});
    EXPECT_EQ(r.ExitCode, 22) << r.Err;
    EXPECT_EQ(Count(r.Err, "< HTTP/1.1 407 Proxy Authentication Required"), 2u) << r.Err;
}

// Squid answers 407 while the body is still going out and resets the
// connection: the answer is read, the repeat carries the credentials.
TEST_F(RealServerTest, SquidProxyDigestTakesA4MBPostEveryTime) {
    REQUIRE_HTPASSWD();
    START_SERVER(squid, squid, SquidLaunch);
    TWebPage page;
    const std::string upload = squid.Dir() + "/upload.bin";
    WriteFile(upload, std::string(4u << 20, 'u'));
    for (int i = 0; i < 5; ++i) {
        ChildResult r = Httpcli({"-s", "-S", "-x", "127.0.0.1:" + std::to_string(squid.Port()),
                                 "-U", "puser:ppass", "--proxy-digest", "-H",
                                 "Content-Type: application/octet-stream", "-d", "@" + upload,
                                 page.Url("/upload")});
        EXPECT_EQ(r.ExitCode, 0) << "run " << i << ": " << r.Err;
        EXPECT_EQ(r.Out, "received 4194304 bytes") << "run " << i;
    }
}
