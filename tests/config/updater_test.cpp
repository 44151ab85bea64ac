/*
 * Drives the updater against a local HTTPS server with minisign fixtures, then checks manifest
 * parsing, settings, failure texts and restarting by themselves. In the server tests a manifest is
 * written into the served folder, an Updater is pointed at its address, and check, download and
 * install each work on what the step before returned. The server, its certificates and its address
 * are static and shared by the suite, while the folder holding the program to be replaced is new
 * for each test. Refusals are compared by message, so a changed wording breaks these tests.
 */
#include "config/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "config/minisign.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

namespace fs = std::filesystem;
using testing::read_text_file;
using testing::TempDir;
using testing::write_text_file;

fs::path minisign_fixture(std::string const& name) { return fs::path(TESVANE_FIXTURES) / "minisign" / name; }

// Takes the first PATH folder, from the left, in which access() reports the name as executable,
// and gives an empty path when there is none. An empty PATH entry leaves just the bare name, which
// is looked up in the current folder.
fs::path find_program(std::string const& name) {
    char const* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The bound is inclusive so that a trailing colon still yields its last, empty entry: for
    // "/bin:" the second round starts at 5, which equals the size.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        // For the last entry end is npos, and substr cuts the huge count down to the rest of the
        // string.
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// The ASSERT macros need a function returning void and leave only this function: after a failed
// command the caller goes on with its next line, with the failure recorded.
void run_or_fail(fs::path const& program, std::vector<std::string> args) {
    auto run = run_captured(SpawnRequest{program, std::move(args)});
    ASSERT_TRUE(run.ok()) << run.error().message;
    ASSERT_EQ(run->exit_code, 0) << program;
}

// Standard Base64 with padding, needed because manifests carry the signature file in this form.
// Whole groups of three bytes become four characters; one or two bytes left over are filled up
// with zero bits and "=", so "M" gives "TQ==" and "Ma" gives "TWE=". Empty input gives empty
// output.
std::string base64_of(std::string const& bytes) {
    static char const* const k_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Without the casts a byte from 0x80 up could be negative as a plain char, and its sign
        // bits would overwrite the other bytes in v.
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int s : {18, 12, 6, 0}) out += k_alphabet[(v >> s) & 63];
    }
    if (i < bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16 | (i + 1 < bytes.size() ? (unsigned char)bytes[i + 1] << 8 : 0);
        out += k_alphabet[(v >> 18) & 63];
        out += k_alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? k_alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A test certificate authority, a server certificate for 127.0.0.1 only, and a local HTTPS
// server on the served folder; made once for all updater tests.
class UpdaterTest : public ::testing::Test {
protected:
    // The order matters: the authority and the extension file must exist before the server's
    // request is signed, and the certificate, key and served folder before the server is launched
    // with their paths.
    static void SetUpTestSuite() {
        s_dir = std::make_unique<TempDir>();
        fs::path const openssl = find_program("openssl");
        fs::path const python = find_program("python3");
        ASSERT_FALSE(openssl.empty());
        ASSERT_FALSE(python.empty());
        fs::path const d = s_dir->path();
        // Read by the signing step through -extfile. The certificate names the IP address alone,
        // which is why the transport test can reach the same server as "localhost" and expect a
        // name mismatch.
        write_text_file(d / "server.ext",
                        "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
        auto p = [&](char const* name) { return (d / name).string(); };
        run_or_fail(openssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj", "/CN=Tesvane Test CA",
                              "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                              "keyUsage=critical,keyCertSign,cRLSign"});
        run_or_fail(openssl, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                              p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1"});
        run_or_fail(openssl, {"x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
                              "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", p("server.ext")});
        // A second authority that signed nothing the server shows.
        run_or_fail(openssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-keyout", p("other-ca.key"), "-out", p("other-ca.pem"), "-days", "2", "-subj",
                              "/CN=Other CA"});

        fs::path const root = d / "www";
        fs::create_directories(root / "tesvane/updates");
        fs::copy_file(minisign_fixture("package.bin"), root / "package.bin");
        fs::copy_file(minisign_fixture("package_tampered.bin"), root / "package_tampered.bin");

        // The last argument is the path where the server is expected to leave its port number; the
        // file's appearance is taken as the sign that it is up.
        auto child = system_launcher().launch(SpawnRequest{
            python, {(fs::path(TESVANE_SOURCE_DIR) / "tests/config/https_server.py").string(), p("server.pem"),
                     p("server.key"), root.string(), p("port")}});
        ASSERT_TRUE(child.ok()) << child.error().message;
        s_server = std::move(child).value();
        // Waits at most 200 × 25 ms, that is 5 seconds of sleeping, and stops early once the file
        // is there.
        for (int i = 0; i < 200 && !fs::exists(d / "port"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_TRUE(fs::exists(d / "port")) << "the test server did not start";
        // The text is appended as read, so the file must hold the bare number.
        s_origin = "https://127.0.0.1:" + read_text_file(d / "port");
    }

    static void TearDownTestSuite() {
        // The pointer is still null when the setup stopped before the launch. Otherwise the server
        // is killed and waited for before the folder it serves from is given up.
        if (s_server) {
            s_server->kill_tree();
            s_server->wait(k_reap_bound);
        }
        s_server.reset();
        s_dir.reset();
    }

    // Gives every test a program with known text and mode: expect_untouched compares the text, and
    // the install test expects the replacement to have mode 0755 too.
    void SetUp() override {
        write_text_file(m_app.path() / "tesvane", "old program\n");
        ::chmod((m_app.path() / "tesvane").c_str(), 0755);
    }

    static std::string url(std::string const& path) { return s_origin + path; }

    //! Writes a manifest into the served folder and returns its address.
    static std::string publish(std::string const& name, nlohmann::json const& manifest) {
        // Publishing under a name already used overwrites the earlier manifest, which the version
        // loop relies on.
        write_text_file(s_dir->path() / "www/tesvane/updates" / name, manifest.dump());
        return url("/tesvane/updates/" + name);
    }

    // The package and the signature file are chosen independently and nothing here checks that
    // they belong together, so a test can build a mismatched pair or name a package that does not
    // exist.
    static nlohmann::json manifest_for(std::string const& version, std::string const& package,
                                       std::string const& signature_file = "package.bin.minisig") {
        return {{"version", version},
                {"notes", "修复若干问题"},
                {"pub_date", "2026-12-01T08:00:00Z"},
                {"url", url("/" + package)},
                {"signature", base64_of(read_text_file(minisign_fixture(signature_file)))}};
    }

    // A working baseline that tests change in their own copy. The current version 0.1.13 is what
    // decides which published versions count as newer, and ca_file makes the suite's own authority
    // the trusted one.
    UpdaterSettings settings_for(std::string const& endpoint) const {
        UpdaterSettings s;
        s.endpoints = {endpoint};
        s.pubkey = read_text_file(minisign_fixture("test.pub.b64"));
        s.current_version = "0.1.13";
        s.executable = m_app.path() / "tesvane";
        s.ca_file = s_dir->path() / "ca.pem";
        s.connect_timeout = std::chrono::seconds(5);
        s.stall_timeout = std::chrono::seconds(10);
        return s;
    }

    //! The program is as it was and no staged file is left beside it.
    void expect_untouched() const {
        EXPECT_EQ(read_text_file(m_app.path() / "tesvane"), "old program\n");
        size_t files = 0;
        for ([[maybe_unused]] auto const& e : fs::directory_iterator(m_app.path())) ++files;
        // The one entry is the program itself; a staged file left behind would make it two.
        EXPECT_EQ(files, 1u);
    }

    // The framework builds a new fixture object for each test, so this folder is never shared
    // between tests.
    TempDir m_app;
    static inline std::unique_ptr<TempDir> s_dir;
    static inline std::unique_ptr<Child> s_server;
    // Scheme, host and port without a closing slash; paths given to url() bring their own leading
    // one.
    static inline std::string s_origin;
};

TEST_F(UpdaterTest, SignedNewerPackageIsInstalled) {
    Updater updater(settings_for(publish("newer.json", manifest_for("0.1.14", "package.bin"))));
    auto found = updater.check();
    ASSERT_TRUE(found.ok()) << found.error().message;
    ASSERT_TRUE(found->has_value());
    // The first star opens the result and the second the optional inside it, which is empty when
    // no newer version is offered. Both were checked above.
    UpdateManifest const& m = **found;
    EXPECT_EQ(m.version_text, "0.1.14");
    EXPECT_EQ(m.notes, "修复若干问题");
    EXPECT_EQ(m.pub_date, "2026-12-01T08:00:00Z");

    std::string const package = read_text_file(minisign_fixture("package.bin"));
    // Collects each call of the start callback, so that a second call would show up as a second
    // element.
    std::vector<std::optional<std::uint64_t>> started;
    std::uint64_t chunks = 0;
    auto staged = updater.download(m, {[&](std::optional<std::uint64_t> n) { started.push_back(n); },
                                       [&](std::uint64_t n) {
                                           // The size must have been announced, once, before the
                                           // first chunk arrives.
                                           EXPECT_EQ(started.size(), 1u);
                                           chunks += n;
                                       }});
    ASSERT_TRUE(staged.ok()) << staged.error().message;
    EXPECT_EQ(started, (std::vector<std::optional<std::uint64_t>>{package.size()}));
    // The callback reports the size of each chunk and not a running total, so the sum has to equal
    // the package length.
    EXPECT_EQ(chunks, package.size());
    // Downloading alone changes nothing.
    EXPECT_EQ(read_text_file(m_app.path() / "tesvane"), "old program\n");

    ASSERT_TRUE(staged->install().ok());
    fs::path const exe = m_app.path() / "tesvane";
    EXPECT_EQ(read_text_file(exe), package);
    struct stat st {};
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission and special bits: a regular file's
    // 0100755 becomes 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    size_t files = 0;
    for ([[maybe_unused]] auto const& e : fs::directory_iterator(m_app.path())) ++files;
    EXPECT_EQ(files, 1u);

    // The installed program is what a restart runs.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // A restart that works does not return, so it runs in a child. If it does come back, _exit(99)
    // ends the child before it can go on with the parent's tests or flush copied output buffers.
    // The parent expects 7 from the installed package, so a failed restart is told apart.
    if (pid == 0) {
        (void)restart_executable(exe, {"tesvane"});
        ::_exit(99);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // WEXITSTATUS has a meaning only after a normal exit, not after a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST_F(UpdaterTest, TamperedPackagesAreRefusedAndNothingIsReplaced) {
    struct Case {
        std::string name;
        nlohmann::json manifest;
        std::string error;
    };
    // Each manifest offers a newer version, so check succeeds and the refusal has to come from
    // download. The first three fail on the signature, the last on fetching the package.
    Case const cases[] = {
        {"tampered.json", manifest_for("0.1.14", "package_tampered.bin"),
         "update signature: the package does not match its signature"},
        {"other-key.json", manifest_for("0.1.14", "package.bin", "package.bin.other-key.minisig"),
         "update signature: signed with another key"},
        {"comment.json", manifest_for("0.1.14", "package.bin", "package.bin.comment-edited.minisig"),
         "update signature: the trusted comment does not match its signature"},
        {"missing.json", manifest_for("0.1.14", "no-such-package.bin"), "update: the server answered 404"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Updater updater(settings_for(publish(c.name, c.manifest)));
        auto found = updater.check();
        ASSERT_TRUE(found.ok()) << found.error().message;
        ASSERT_TRUE(found->has_value());
        auto staged = updater.download(**found);
        ASSERT_FALSE(staged.ok());
        EXPECT_EQ(staged.error().message, c.error);
        // Done inside the loop because all cases share one program folder, and the trace then
        // names the case that changed it.
        expect_untouched();
    }
}

TEST_F(UpdaterTest, SameOrOlderVersionsAreNotOffered) {
    // "0.0.99" is older since the minor number decides before the patch, "0.1.13-rc.1" comes
    // before its release, and "0.1.13+build.2" ranks as equal.
    for (std::string version : {"0.1.13", "0.1.12", "0.1.13-rc.1", "0.0.99", "0.1.13+build.2"}) {
        SCOPED_TRACE(version);
        Updater updater(settings_for(publish("v.json", manifest_for(version, "package.bin"))));
        auto found = updater.check();
        ASSERT_TRUE(found.ok()) << found.error().message;
        EXPECT_FALSE(found->has_value());
    }
    UpdaterSettings s = settings_for(publish("pre.json", manifest_for("0.1.14", "package.bin")));
    // A pre-release ranks below its release, so whoever runs 0.1.14-beta.2 is offered 0.1.14.
    s.current_version = "0.1.14-beta.2";
    auto found = Updater(s).check();
    ASSERT_TRUE(found.ok());
    EXPECT_TRUE(found->has_value());
}

TEST_F(UpdaterTest, TransportIsHttpsWithVerifiedCertificates) {
    std::string const manifest = publish("t.json", manifest_for("0.1.14", "package.bin"));
    std::string const port = read_text_file(s_dir->path() / "port");
    // The message has to begin with error_start, or with other_start where one is given, and must
    // also contain cause.
    struct Case {
        std::string name;
        std::string endpoint;
        std::optional<fs::path> ca;
        std::string error_start;
        std::string cause;  // libcurl's own words for the refusal
        std::string other_start = {};  // what a machine whose resolver never answers gives instead
    };
    // The cases keep the rest of the setup working and spoil one thing, such as the scheme, the
    // authority or the host name. The redirect case starts at an https address and is sent on to
    // the address after "/redirect/", so it shows that the scheme is enforced on later hops too.
    Case const cases[] = {
        {"plain http", "http://127.0.0.1:" + port + "/tesvane/updates/t.json", s_dir->path() / "ca.pem",
         "update: only https addresses are used", ""},
        {"untrusted authority", manifest, s_dir->path() / "other-ca.pem", "curl: (60) SSL certificate problem: ",
         "certificate problem"},
        {"host name not in the certificate", "https://localhost:" + port + "/tesvane/updates/t.json",
         s_dir->path() / "ca.pem", "curl: (60) SSL: ", "no alternative certificate subject name"},
        {"redirect to http", url("/redirect/http://127.0.0.1:" + port + "/tesvane/updates/t.json"),
         s_dir->path() / "ca.pem", "curl: (1) ", "\"http\" not supported"},
        {"nothing listening", "https://127.0.0.1:1/tesvane/updates/t.json", s_dir->path() / "ca.pem",
         "curl: (7) Failed to connect to 127.0.0.1 port 1 ", "Couldn't connect to server"},
        {"unknown host", "https://updates.tesvane.invalid/tesvane/updates/t.json", s_dir->path() / "ca.pem",
         "curl: (6) Could not resolve host: updates.tesvane.invalid", "", "curl: (28) Resolving timed out"},
        {"not found", url("/tesvane/updates/none.json"), s_dir->path() / "ca.pem", "update: the server answered 404",
         ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterSettings s = settings_for(c.endpoint);
        s.ca_file = c.ca;
        auto found = Updater(s).check();
        ASSERT_FALSE(found.ok());
        std::string const& message = found.error().message;
        // The emptiness check is needed because every text starts with an empty prefix; without
        // it, cases with no alternative would accept any message.
        EXPECT_TRUE(message.starts_with(c.error_start) || (!c.other_start.empty() && message.starts_with(c.other_start)))
            << message;
        EXPECT_NE(found.error().message.find(c.cause), std::string::npos) << found.error().message;
    }
    // A redirect to another https address is followed.
    auto followed = Updater(settings_for(url("/redirect/" + manifest))).check();
    ASSERT_TRUE(followed.ok()) << followed.error().message;
    EXPECT_TRUE(followed->has_value());
    // The next endpoint is tried when one cannot be reached.
    UpdaterSettings two = settings_for(url("/tesvane/updates/none.json"));
    // The first address answers 404, an error when it stands alone, as in the table above. With a
    // second endpoint listed it is passed over.
    two.endpoints.push_back(manifest);
    auto second = Updater(two).check();
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_TRUE(second->has_value());
}

TEST_F(UpdaterTest, OversizedPackageIsRefused) {
    UpdaterSettings s = settings_for(publish("big.json", manifest_for("0.1.14", "package.bin")));
    // The limit applies to the package and not to the manifest, which is itself longer than 10
    // bytes: check still succeeds and only download refuses.
    s.max_package_bytes = 10;
    Updater updater(s);
    auto found = updater.check();
    ASSERT_TRUE(found.ok() && found->has_value());
    auto staged = updater.download(**found);
    ASSERT_FALSE(staged.ok());
    EXPECT_EQ(staged.error().message, "update: the download is larger than allowed");
    expect_untouched();
}

// The page tells network failures by these texts: its unit test reads the same file.
TEST(NetworkFailureText, AsCurlsOwnToolWritesIt) {
    auto const cases = nlohmann::json::parse(
        read_text_file(fs::path(TESVANE_FIXTURES) / "updater" / "network_failures.json"));
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(cases.empty());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.dump());
        // at() throws when a key is missing, so an incomplete entry fails the test.
        EXPECT_EQ(network_failure_text(c.at("code").get<int>(), c.at("detail").get<std::string>()),
                  c.at("text").get<std::string>());
    }
}

TEST(UpdateManifest, Parsing) {
    std::string const sig = base64_of(read_text_file(minisign_fixture("package.bin.minisig")));
    // The smallest accepted manifest plus an unknown key, which is ignored. Notes and date are
    // optional and stay empty.
    auto m = parse_update_manifest(
        nlohmann::json{{"version", "1.2.3"}, {"url", "https://h/p"}, {"signature", sig}, {"extra", 1}}.dump());
    ASSERT_TRUE(m.ok()) << m.error().message;
    EXPECT_EQ(m->version.minor, 2u);
    // The parsed signature is the decoded file text, not the Base64 from the manifest.
    EXPECT_EQ(m->signature, read_text_file(minisign_fixture("package.bin.minisig")));
    EXPECT_FALSE(m->notes.has_value());
    EXPECT_FALSE(m->pub_date.has_value());

    struct Case {
        std::string json;
        std::string error;
    };
    // After the two texts that are not objects, each case has one field missing or wrong. "AA=="
    // is well-formed Base64, so the signature is not what trips the cases about other fields.
    Case const cases[] = {
        {"[]", "update manifest: not a JSON object"},
        {"{", "update manifest: not a JSON object"},
        {R"({"url":"https://h/p","signature":"AA=="})", "update manifest: \"version\" is missing"},
        {R"({"version":1,"url":"https://h/p","signature":"AA=="})", "update manifest: \"version\" is not a text"},
        {R"({"version":"1.2","url":"https://h/p","signature":"AA=="})", "update manifest: invalid version \"1.2\""},
        {R"({"version":"1.2.3","signature":"AA=="})", "update manifest: \"url\" is missing"},
        {R"({"version":"1.2.3","url":"http://h/p","signature":"AA=="})",
         "update manifest: the package address is not https"},
        {R"({"version":"1.2.3","url":"https://h/p"})", "update manifest: \"signature\" is missing"},
        {R"({"version":"1.2.3","url":"https://h/p","signature":"@@"})",
         "update manifest: \"signature\" is not Base64"},
        {R"({"version":"1.2.3","url":"https://h/p","signature":"AA==","notes":5})",
         "update manifest: \"notes\" is not a text"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = parse_update_manifest(c.json);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, c.error);
    }
}

TEST(UpdaterSettingsTest, FromTheConfiguration) {
    auto s = updater_settings(build_configuration(), "0.1.13", "/opt/tesvane/tesvane");
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(s->endpoints, std::vector<std::string>{update_endpoint()});
    EXPECT_EQ(s->pubkey.size(), 152u);
    // No authority file is set here, unlike in settings_for.
    EXPECT_FALSE(s->ca_file.has_value());
    EXPECT_EQ(s->executable, "/opt/tesvane/tesvane");
    AppConfiguration none = build_configuration();
    // With the plugins gone there is nothing to build the settings from, and the result is an
    // error, not a set of defaults.
    none.plugins.clear();
    EXPECT_FALSE(updater_settings(none, "0.1.13", "x").ok());
}

TEST(RestartExecutable, FailureComesBack) {
    // The path must not exist: a restart that worked would replace the test process itself.
    Status s = restart_executable("/nonexistent/tesvane", {"tesvane"});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message, "restart failed: No such file or directory");
}

}  // namespace
}  // namespace tesvane
