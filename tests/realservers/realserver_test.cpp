// Authentication and content coding against real servers: nginx with
// auth_basic and gzip, tinyproxy with BasicAuth. Each test starts its server
// on 127.0.0.1 with a port and a folder of its own and stops it by its
// process id; a test skips, saying so, only when the program is missing.
#include "framework/application.h"
#include "framework/stream.h"
#include "net/http/httpprot.h"
#include "tests/support/child_process.h"
#include "tests/support/server_process.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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
        FPort = FServer.bind_to_any_port("127.0.0.1");
        FThread = std::thread([this] { FServer.listen_after_bind(); });
    }
    ~TWebPage() {
        FServer.stop();
        FThread.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/page"; }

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
