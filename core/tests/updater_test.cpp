/*
 * Takes the updater from comparing versions to swapping an executable: a manifest is fetched over
 * TLS, a signed archive is downloaded, verified and unpacked into a staging folder, and its
 * program replaces a target file. The fixture shares one local server among its tests, while each
 * test gets its own key pair, temporary folder and options that point at that server and trust its
 * certificate. Unpacking and installing are also tested alone on local files. Many checks compare
 * the full error text, so its wording may not drift. With one environment variable set, a static
 * initialiser makes this program a helper process that exits before any test runs.
 */
#include "quillery_core/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

#include "quillery_core/error.hpp"

extern char** environ;

using namespace quillery_core;
using namespace quillery_core::updater;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers: temporary folders, files, signing keys, archives and an HTTPS server on 127.0.0.1.

struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp writes the chosen name over the six X characters, so it needs a string it can
        // modify.
        std::string templ = (fs::temp_directory_path() / "updater-test-XXXXXX").string();
        if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
        path = templ;
    }
    ~TempDir() {
        std::error_code ec;
        // Tests take permissions away, and the entries of a folder its owner cannot write to
        // cannot be deleted. Rights are therefore added back from the top down before the tree is
        // removed.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto& e : fs::recursive_directory_iterator(path, ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const fs::path& p) {
    // A file that cannot be opened gives an empty string and no exception, so a missing file shows
    // up as a failed comparison.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Turns an expected failure into text that can be compared. Only QuilleryError is caught; any
// other exception passes through and fails the test.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const QuilleryError& e) {
        return e.what();
    }
    // Returned when nothing was thrown, so a check that expects an error text fails with a
    // readable value.
    return "<no error>";
}

std::string b64(const unsigned char* data, size_t size) {
    // The encoded length counts a closing NUL, which the resize below removes: 42 bytes give 56
    // characters, and the buffer has 57.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// A minisign key pair made with libsodium.
struct SigningKey {
    // Random and not derived from the key, so two keys differ in id as well. The signing code can
    // also be told to claim another id.
    std::array<unsigned char, 8> id;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk;
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk;

    SigningKey() {
        // sodium_init returns 1 when the library is already set up, which happens from the second
        // key on. Only a negative value is a failure.
        if (sodium_init() < 0) throw std::runtime_error("sodium");
        randombytes_buf(id.data(), id.size());
        crypto_sign_keypair(pk.data(), sk.data());
    }

    // The public key line of a minisign public key file.
    std::string public_line() const {
        // Two bytes of algorithm, eight of key id and 32 of public key make 42 bytes, which encode
        // to 56 characters without padding.
        std::string raw = "Ed";
        raw.append(reinterpret_cast<const char*>(id.data()), id.size());
        raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());
        return b64(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    }

    // A whole minisign signature file over `data`; `prehashed` false makes a legacy one.
    std::string sign(const std::string& data, bool prehashed = true, const std::string& trusted = "timestamp:1 file:update.tar.gz",
                     const std::array<unsigned char, 8>* claimed_id = nullptr) const {
        std::array<unsigned char, crypto_sign_BYTES> sig;
        // A prehashed signature covers the 64-byte BLAKE2b digest of the data, a legacy one the
        // data itself. The updater has to refuse the second kind even when the key is right.
        if (prehashed) {
            unsigned char digest[crypto_generichash_BYTES_MAX];
            crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
            crypto_sign_detached(sig.data(), nullptr, digest, sizeof digest, sk.data());
        } else {
            crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk.data());
        }
        // The two letters tell a verifier which kind follows: ED for prehashed, Ed for legacy. The
        // public key line carries Ed in both cases.
        std::string line = prehashed ? "ED" : "Ed";
        // Claiming the id of another key gets a signature past the id comparison, so that the
        // check of the signature itself is what must reject it.
        const auto& kid = claimed_id ? *claimed_id : id;
        line.append(reinterpret_cast<const char*>(kid.data()), kid.size());
        line.append(reinterpret_cast<const char*>(sig.data()), sig.size());
        // The second signature covers the first one's bytes followed by the trusted comment.
        // Editing the comment therefore breaks this signature while the one over the data still
        // holds.
        std::string global_msg(reinterpret_cast<const char*>(sig.data()), sig.size());
        global_msg += trusted;
        std::array<unsigned char, crypto_sign_BYTES> global;
        crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()), global_msg.size(),
                             sk.data());
        // Four lines: a comment that no signature covers, the signature, the trusted comment, and
        // the signature over that comment.
        return "untrusted comment: signature from test key\n" +
               b64(reinterpret_cast<const unsigned char*>(line.data()), line.size()) + "\ntrusted comment: " + trusted + "\n" +
               b64(global.data(), global.size()) + "\n";
    }
};

struct Entry {
    std::string path;
    std::string content;
    // One of libarchive's AE_ values. A hard link has no type of its own here: it is a regular
    // file whose link is not empty.
    mode_t type;
    std::string link;  // symlink target or hard-link source
    Entry(std::string p, std::string c = "", mode_t t = AE_IFREG, std::string l = "")
        : path(std::move(p)), content(std::move(c)), type(t), link(std::move(l)) {}
};

// A tar archive of `entries`, gzip-compressed unless `gzip` is false.
std::string make_archive(const std::vector<Entry>& entries, bool gzip = true) {
    // The finished archive has to fit in these 8 MiB (8 << 20 bytes). The largest content packed
    // in these tests is 100000 bytes.
    std::vector<char> buf(8 << 20);
    size_t used = 0;
    struct archive* a = archive_write_new();
    if (gzip) archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, buf.data(), buf.size(), &used);
    for (const auto& e : entries) {
        struct archive_entry* ae = archive_entry_new();
        archive_entry_set_pathname(ae, e.path.c_str());
        archive_entry_set_filetype(ae, e.type);
        archive_entry_set_perm(ae, e.type == AE_IFDIR ? 0755 : 0755);
        if (e.type == AE_IFLNK) archive_entry_set_symlink(ae, e.link.c_str());
        if (e.type == AE_IFREG && !e.link.empty()) archive_entry_set_hardlink(ae, e.link.c_str());
        // The tar header is written before the data and has to state its size. Folders and links
        // carry no data, so they declare 0 and skip the data write below.
        archive_entry_set_size(ae, e.type == AE_IFREG && e.link.empty() ? static_cast<la_int64_t>(e.content.size()) : 0);
        // A constant time keeps the entry headers independent of when the test runs.
        archive_entry_set_mtime(ae, 1700000000, 0);
        archive_write_header(a, ae);
        if (e.type == AE_IFREG && e.link.empty()) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(ae);
    }
    // Closing flushes the compressor and the end of the archive into the buffer, so the used size
    // is final only after this call.
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buf.data(), used);
}

const std::string kNewExe = "#!/bin/sh\necho new build\n";

// Started by ReplacesTheRunningExecutableByDefault in a copy of this program: replaces the copy's
// own executable twice, as taking an update twice in one session would, and exits before any test.
[[maybe_unused]] const bool kReplaceSelfHelper = [] {
    // Unset in a normal run, where the initialiser returns and the tests go on. Otherwise the
    // process ends here with 0 for success, 2 for an exception and 3 for a path that changed;
    // _exit keeps main from ever starting.
    const char* fresh = std::getenv("UPDATER_TEST_REPLACE_SELF_WITH");
    if (!fresh) return false;
    try {
        // Taken before the first install, because afterwards the running file no longer has a name
        // in the folder. Both installs have to land on this same path.
        const fs::path self = current_executable();
        install_update(fresh);
        if (current_executable() != self) ::_exit(3);  // the running file is gone, its path is not
        install_update(fresh);
    } catch (...) {
        ::_exit(2);
    }
    ::_exit(0);
}();

struct ChildResult {
    // Stays -1 when a signal ends the child, so such an end cannot be taken for success.
    int status = -1;  // exit status, or -1 when the child did not exit normally
    std::string text;
};

// Runs `body` in a forked child and returns its exit status and the text it returned.
ChildResult run_in_child(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    // The child leaves through _exit and does not return. Returning would unwind into the caller's
    // frames, where the TempDir destructor would delete folders the parent still uses.
    if (pid == 0) {
        ::close(fds[0]);
        // The body hands its findings back as text: a failed EXPECT in here would be recorded in
        // the child's memory only and be lost with it.
        std::string text = body();
        ssize_t ignored = ::write(fds[1], text.data(), text.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildResult r;
    char buf[256];
    // The loop ends when no write end of the pipe is open any more, which is why the parent closed
    // its own copy first. Reading before waiting also keeps a child with much to say from blocking
    // on a full pipe.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) r.text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}

// A TLS server on 127.0.0.1 with a certificate made for this run. It serves the files of its
// folder, answers 404 for others, redirects /to-http/NAME and /to-https/NAME, stalls on /stall,
// and refuses (403) any request without the updater's User-Agent. It ends when its stdin closes.
class TlsServer {
public:
    TempDir dir;
    // The only folder the server hands out. The certificate, its key and the script lie one level
    // above it.
    fs::path files;
    fs::path cert;
    // Chosen by the system, as the script binds to port 0, and read back from the script's output.
    int port = 0;

    TlsServer() {
        files = dir.path / "files";
        fs::create_directory(files);
        cert = dir.path / "cert.pem";
        fs::path key = dir.path / "key.pem";
        // Signed by itself, so the same file serves as the trust anchor in the options. The
        // address is given as a subjectAltName because clients look there for an IP address, and
        // -nodes leaves the key without a password that Python would have to ask for.
        std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
                          " -addext subjectAltName=IP:127.0.0.1 -keyout '" + key.string() + "' -out '" + cert.string() +
                          "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
        fs::path script = dir.path / "server.py";
        // Only the last part of a request path is used to find a file. /stall promises 1000 bytes,
        // sends one and sleeps for 30 seconds; a thread per request keeps that from holding up
        // later tests. The port is printed once TLS is set up, so whoever reads it can connect at
        // once. The watchdog ends the process after 600 seconds should its stdin never close.
        write_file(script, R"PY(
import http.server, os, ssl, sys, threading, time
root, cert, key = sys.argv[1:4]
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def redirect(self, url):
        self.send_response(302)
        self.send_header('Location', url)
        self.send_header('Content-Length', '0')
        self.end_headers()
    def do_GET(self):
        if self.headers.get('User-Agent') != 'ulvo-quillery-updater':
            return self.send_error(403)
        path = self.path.split('?')[0]
        port = self.server.server_address[1]
        if path.startswith('/to-http/'):
            return self.redirect('http://127.0.0.1:%d/%s' % (port, path[len('/to-http/'):]))
        if path.startswith('/to-https/'):
            return self.redirect('https://127.0.0.1:%d/%s' % (port, path[len('/to-https/'):]))
        if path == '/stall':
            self.send_response(200)
            self.send_header('Content-Length', '1000')
            self.end_headers()
            self.wfile.write(b'x')
            self.wfile.flush()
            time.sleep(30)
            return
        name = os.path.basename(path)
        full = os.path.join(root, name)
        if not name or not os.path.isfile(full):
            return self.send_error(404)
        with open(full, 'rb') as f:
            data = f.read()
        self.send_response(200)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
server.daemon_threads = True
server.handle_error = lambda request, address: None  # clients that hang up early are expected
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
watchdog = threading.Timer(600, lambda: os._exit(0))
watchdog.daemon = True
watchdog.start()
sys.stdin.read()
os._exit(0)
)PY");
        int in_pipe[2], out_pipe[2];
        // Close-on-exec lets the server keep only the two ends duplicated onto its stdin and
        // stdout. If it inherited the write end of its own stdin, that pipe would never reach its
        // end and closing it here would stop nothing.
        if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        std::vector<std::string> args = {python, script.string(), files.string(), cert.string(), key.string()};
        std::vector<char*> argv;
        // The pointers refer into args, which therefore has to stay alive and unchanged until the
        // spawn call. The list ends with a null pointer.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        stdin_fd_ = in_pipe[1];
        if (rc != 0) throw std::runtime_error("cannot start python3");
        // The port comes as one line. If the script dies first, the read returns 0, the line stays
        // empty, atoi gives 0 and the check below throws.
        std::string line;
        char c;
        while (::read(out_pipe[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out_pipe[0]);
        port = std::atoi(line.c_str());
        if (port <= 0) throw std::runtime_error("the test server did not start");
    }

    ~TlsServer() {
        ::close(stdin_fd_);
        int status = 0;
        // Closing stdin asks the script to end. It gets up to 100 waits of 20 ms, two seconds in
        // all, and is killed after that; both ways it is reaped.
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
            ::usleep(20000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }

    std::string url(const std::string& name) const { return "https://127.0.0.1:" + std::to_string(port) + "/" + name; }
    void put(const std::string& name, const std::string& bytes) const { write_file(files / name, bytes); }

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
};

class UpdaterTest : public ::testing::Test {
protected:
    // One process for the whole suite, so files put there by one test remain for the next. Each
    // test puts what it needs before asking for it, and names meant to be absent, such as
    // missing.json, may not be served by any other test.
    static inline TlsServer* server = nullptr;
    static void SetUpTestSuite() { server = new TlsServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    // GoogleTest builds a new fixture object for each test, so the key, folder and options below
    // are never shared.
    SigningKey key;
    TempDir tmp;
    UpdaterOptions options;

    // Without ca_file the certificate would be checked against the system's store, which does not
    // know it. Tests change this set, or a copy of it, to break one thing at a time.
    void SetUp() override {
        options.manifest_url = server->url("manifest.json");
        options.public_key = key.public_line();
        options.ca_file = server->cert;
    }

    std::string manifest(const std::string& version, const std::string& platforms) {
        return R"({"version": ")" + version + R"(", "platforms": )" + platforms + "}";
    }
    std::string entry(const std::string& url, const std::string& sig = "sig") {
        // The signature has to be escaped: a real one spans four lines, and a raw line break is
        // not allowed in a JSON string.
        return R"({"url": ")" + url + R"(", "signature": )" + nlohmann_like_quote(sig) + "}";
    }
    // Escapes just the line break, the quote and the backslash, which is enough for signature
    // files. Other control characters would give invalid JSON.
    static std::string nlohmann_like_quote(const std::string& s) {
        std::string out = "\"";
        for (char c : s) {
            if (c == '\n') {
                out += "\\n";
            } else {
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
        }
        return out + "\"";
    }

    // Serves `archive` signed with `signature` and returns the UpdateInfo pointing at it.
    UpdateInfo serve(const std::string& name, const std::string& archive, const std::string& signature) {
        // The record is built by hand, so download tests depend on no manifest. Putting the same
        // name again replaces what was served before.
        server->put(name, archive);
        return UpdateInfo{"0.6.0", "v0.6.0", kChangelogUrl, server->url(name), signature};
    }
    UpdateInfo serve_signed(const std::string& name, const std::string& archive) { return serve(name, archive, key.sign(archive)); }
};

// ---------------------------------------------------------------------------------------------
// Versions

TEST(UpdaterVersion, OrdersAsTheUpdateCheckNeeds) {
    // Each row: a < b.
    const std::pair<const char*, const char*> ascending[] = {
        {"0.5.1", "0.5.2"},
        {"0.5.2", "0.6.0"},
        {"0.5.2", "0.5.3-beta.1"},
        {"0.5.2-rc.1", "0.5.2"},
        {"0.5.2", "0.5.2+build.7"},  // build metadata breaks the tie
        {"0.9.9", "0.10.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta", "1.0.0-beta.2"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-rc.1", "1.0.0"},
        {"1.0.0-rc.1+zzz", "1.0.0"},  // pre-release decides before build metadata
        {"1.0.0+1", "1.0.0+01"},
        {"1.0.0+01", "1.0.0+2"},
        {"1.0.0+9", "1.0.0+a"},
        {"1.0.0+a", "1.0.0+a.1"},
        {"1.0.0+build.7", "1.0.0+build.10"},
    };
    // Numbers compare by value, so 0.9.9 comes before 0.10.0 and beta.2 before beta.11, where text
    // order would say the opposite. A pre-release sorts below its release. In build metadata,
    // equal numbers are ordered by their leading zeros: 1, then 01, then 2.
    for (const auto& [a, b] : ascending) {
        Version va = parse_version(a), vb = parse_version(b);
        EXPECT_LT(va, vb) << a << " < " << b;
        // Asked the other way round as well, so an ordering that calls both sides smaller cannot
        // pass.
        EXPECT_GT(vb, va) << b << " > " << a;
    }
    EXPECT_EQ(parse_version("1.2.3-x.7+b.01"), parse_version("1.2.3-x.7+b.01"));
    Version v = parse_version("10.20.30-rc.1+exp.sha.5114f85");
    EXPECT_EQ(v.major, 10u);
    EXPECT_EQ(v.minor, 20u);
    EXPECT_EQ(v.patch, 30u);
    EXPECT_EQ(v.pre, "rc.1");
    EXPECT_EQ(v.build, "exp.sha.5114f85");
}

TEST(UpdaterVersion, RejectsMalformedVersionsWithTheParsersText) {
    // Each message names the part being read when parsing stopped. "1.2" ends where the dot after
    // the minor number should be, so the minor number is blamed; "1.2." has got past it, so the
    // patch number is.
    const std::pair<const char*, const char*> cases[] = {
        {"", "empty string, expected a semver version"},
        {"latest", "unexpected character 'l' while parsing major version number"},
        {"v1.2.3", "unexpected character 'v' while parsing major version number"},
        {"1.2", "unexpected end of input while parsing minor version number"},
        {"1.2.", "unexpected end of input while parsing patch version number"},
        {"1-2.3", "unexpected character '-' after major version number"},
        {"01.2.3", "invalid leading zero in major version number"},
        {"1.2.3-01", "invalid leading zero in pre-release identifier"},
        {"1.2.3-", "empty identifier segment in pre-release identifier"},
        {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
        {"1.2.3+", "empty identifier segment in build metadata"},
        {"1.2.3 ", "unexpected character ' ' after patch version number"},
        {"1.2.3-rc_1", "unexpected character '_' after pre-release identifier"},
        {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(message_of([&] { parse_version(text); }), want) << text;
    // The largest 64-bit value is accepted; one more, the last row of the table above, is refused.
    EXPECT_NO_THROW(parse_version("18446744073709551615.0.0"));
    EXPECT_NO_THROW(parse_version("1.2.3+001"));  // leading zeros are fine in build metadata
}

// ---------------------------------------------------------------------------------------------
// check_for_update

TEST_F(UpdaterTest, CheckFindsOnlyNewerBuildsForThisPlatform) {
    // A platforms object with an entry for the platform this program was built for. The second one
    // names only others, so a newer version there offers nothing to install.
    const std::string here = std::string(R"({")") + kPlatformKey + R"(": )" + entry("https://example.invalid/a.tar.gz") + "}";
    const std::string elsewhere = R"({"macos-aarch64": )" + entry("u") + R"(, "windows-x86_64": )" + entry("u") + "}";
    // The installed version is 0.5.2 throughout, and a missing tag means no update is offered. A
    // pre-release of 0.5.2 counts as older, while 0.5.2+build.7 counts as newer because build
    // metadata breaks the tie.
    struct Case {
        std::string version, platforms;
        std::optional<std::string> tag;
    } cases[] = {
        {"0.5.2", here, std::nullopt},
        {"0.5.1", here, std::nullopt},
        {"0.6.0", here, "v0.6.0"},
        {"0.6.0", elsewhere, std::nullopt},
        {"0.5.3-beta.1", here, "v0.5.3-beta.1"},
        {"0.5.2-rc.1", here, std::nullopt},
        {"0.5.2+build.7", here, "v0.5.2+build.7"},
    };
    for (const auto& c : cases) {
        server->put("manifest.json", manifest(c.version, c.platforms));
        auto info = check_for_update("0.5.2", options);
        // Stops here on a mismatch, because the tag is dereferenced below whenever an update was
        // found.
        ASSERT_EQ(info.has_value(), c.tag.has_value()) << c.version;
        if (info) {
            EXPECT_EQ(info->tag, *c.tag);
        }
    }

    // The whole record, with extra keys anywhere ignored and the signature passed on untouched.
    std::string sig = key.sign("x");
    server->put("manifest.json", R"({"channel": "stable", "version": "0.6.0", "platforms": {")" + std::string(kPlatformKey) +
                                     R"(": {"url": "https://h/u.tar.gz", "size": 3, "signature": )" + nlohmann_like_quote(sig) +
                                     R"(}, "other": {"url": "u", "signature": "s"}}})");
    auto info = check_for_update("0.5.2", options);
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (UpdateInfo{"0.6.0", "v0.6.0", kChangelogUrl, "https://h/u.tar.gz", sig}));
}

TEST_F(UpdaterTest, CheckReportsEachFailureWithItsText) {
    // Serves the body as the manifest and returns the text of the resulting error, so each check
    // below is one round trip to the server.
    auto check_text = [&](const std::string& body) {
        server->put("manifest.json", body);
        return message_of([&] { check_for_update("0.5.2", options); });
    };
    const std::string p = std::string(R"({")") + kPlatformKey + R"(": )" + entry("u") + "}";
    EXPECT_EQ(check_text(R"({"version": "0.6.0"})"), "update manifest was not valid JSON: missing field `platforms`");
    EXPECT_EQ(check_text(manifest("0.6.0", R"({"x": {"url": "u"}})")), "update manifest was not valid JSON: missing field `signature`");
    EXPECT_EQ(check_text(manifest("0.6.0", R"({"x": {"signature": "s"}})")), "update manifest was not valid JSON: missing field `url`");
    // A repeated key is an error at each level, in the manifest, in an entry and among the
    // platforms, so neither of the two values wins silently.
    EXPECT_EQ(check_text(R"({"version": "0.6.0", "version": "0.7.0", "platforms": {}})"),
              "update manifest was not valid JSON: duplicate field `version`");
    EXPECT_EQ(check_text(manifest("0.6.0", std::string(R"({")") + kPlatformKey + R"(": {"url": "a", "url": "b", "signature": "s"}})")),
              "update manifest was not valid JSON: duplicate field `url`");
    EXPECT_EQ(check_text(manifest("0.6.0", std::string(R"({")") + kPlatformKey + R"(": )" + entry("a") + ", \"" + kPlatformKey +
                                               R"(": )" + entry("b") + "}")),
              "update manifest was not valid JSON: duplicate field `" + std::string(kPlatformKey) + "`");
    EXPECT_EQ(check_text(R"(["0.6.0"])"), "update manifest was not valid JSON: invalid type: sequence, expected struct UpdateManifest");
    EXPECT_EQ(check_text(R"({"version": 6, "platforms": {}})"),
              "update manifest was not valid JSON: invalid type: integer `6`, expected a string");
    EXPECT_EQ(check_text(manifest("0.6.0", R"({"x": "u"})")),
              "update manifest was not valid JSON: invalid type: string \"u\", expected struct PlatformEntry");
    // The text has 12 characters, and the parser reports the place after them, column 13.
    EXPECT_EQ(check_text("{\"version\": "),
              "update manifest was not valid JSON: parse error at line 1, column 13: syntax error while parsing value - "
              "unexpected end of input; expected '[', '{', or a literal");
    EXPECT_EQ(check_text(manifest("latest", p)),
              "update manifest version \"latest\" invalid: unexpected character 'l' while parsing major version number");
    // Control characters, the C1 ones included, never reach the message raw.
    EXPECT_EQ(check_text(manifest("1\\u0085\\t\\u001b", p)),
              "update manifest version \"1\\u{85}\\t\\u{1b}\" invalid: unexpected character '\\u{85}' after major version number");
    // The raw byte 0xff is not UTF-8. That is found while the response is read, before any JSON
    // parsing, hence the other message.
    EXPECT_EQ(check_text(std::string("{\"version\": \"0.6.0\xff\"}")),
              "update manifest response read failed: stream did not contain valid UTF-8");

    // The manifest is valid again, so the error can only come from the caller's own version, which
    // goes through the same parser.
    server->put("manifest.json", manifest("0.6.0", p));
    EXPECT_EQ(message_of([&] { check_for_update("0.5", options); }),
              "invalid current version \"0.5\": unexpected end of input while parsing minor version number");

    options.manifest_url = server->url("missing.json");
    EXPECT_EQ(message_of([&] { check_for_update("0.5.2", options); }),
              "update manifest request failed: The requested URL returned error: 404");
}

TEST_F(UpdaterTest, CheckTalksHttpsOnlyAndTrustsOnlyItsAnchors) {
    server->put("manifest.json", manifest("0.6.0", std::string(R"({")") + kPlatformKey + R"(": )" + entry("u") + "}"));
    // The unchanged options have to work first. Otherwise the refusals below might only show a
    // broken set-up.
    ASSERT_TRUE(check_for_update("0.5.2", options));

    UpdaterOptions o = options;
    o.manifest_url = server->url("to-https/manifest.json");
    EXPECT_TRUE(check_for_update("0.5.2", o)) << "a redirect to https is followed";

    const std::string prefix = "update manifest request failed: ";
    o.manifest_url = server->url("to-http/manifest.json");
    EXPECT_TRUE(message_of([&] { check_for_update("0.5.2", o); }).starts_with(prefix)) << "a redirect to plain http is refused";
    o.manifest_url = "http://127.0.0.1:" + std::to_string(server->port) + "/manifest.json";
    EXPECT_TRUE(message_of([&] { check_for_update("0.5.2", o); }).starts_with(prefix));
    // This file exists and holds a valid manifest, so it is the scheme that gets refused and not a
    // missing file.
    o.manifest_url = "file://" + (server->files / "manifest.json").string();
    EXPECT_TRUE(message_of([&] { check_for_update("0.5.2", o); }).starts_with(prefix));

    o = options;
    o.ca_file.clear();  // the system store does not know the test certificate
    EXPECT_TRUE(message_of([&] { check_for_update("0.5.2", o); }).starts_with(prefix));

    o = options;
    o.manifest_url = server->url("stall");
    // One slow second is enough to give up. The server would hold the connection for 30.
    o.low_speed_seconds = 1;
    EXPECT_TRUE(message_of([&] { check_for_update("0.5.2", o); }).starts_with(prefix)) << "a stalled server is given up on";

    // One byte over the limit. The body is nothing but blanks, so the size must be reported before
    // anyone tries to parse it.
    server->put("big.json", std::string(kMaxManifestBytes + 1, ' '));
    o = options;
    o.manifest_url = server->url("big.json");
    EXPECT_EQ(message_of([&] { check_for_update("0.5.2", o); }),
              "update manifest response read failed: response larger than " + std::to_string(kMaxManifestBytes) + " bytes");
}

// ---------------------------------------------------------------------------------------------
// download_and_verify

TEST_F(UpdaterTest, DownloadVerifiesThenUnpacksIntoAFreshPrivateFolder) {
    std::string archive = make_archive({{"ulvo-quillery", kNewExe}, {"share", "", AE_IFDIR}, {"share/readme.txt", "hi"}});
    UpdateInfo info = serve_signed("good.tar.gz", archive);
    fs::path root = tmp.path / "staging" / "nested";  // made when missing

    fs::path exe = download_and_verify(info, root, options);
    EXPECT_EQ(exe.filename(), "ulvo-quillery");
    // The program lies directly in the folder made for this run, and that folder lies directly in
    // the staging root.
    EXPECT_EQ(exe.parent_path().parent_path(), root);
    EXPECT_EQ(read_file(exe), kNewExe);
    EXPECT_EQ(read_file(exe.parent_path() / "share" / "readme.txt"), "hi");
    // The downloaded archive stays beside the unpacked files, byte for byte as it was served.
    EXPECT_EQ(read_file(exe.parent_path() / "update.tar.gz"), archive);
    struct stat st;
    ASSERT_EQ(::stat(exe.parent_path().c_str(), &st), 0);
    // Only the owner may enter the run's folder. The mask takes the permission bits out of the
    // mode, which also holds the file type.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(exe.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    // A second run gets its own folder; the first one's files stay as they were.
    fs::path again = download_and_verify(info, root, options);
    EXPECT_NE(again.parent_path(), exe.parent_path());
    EXPECT_EQ(read_file(again), kNewExe);
}

TEST_F(UpdaterTest, NothingTouchesTheDiskUnlessTheSignatureHolds) {
    const std::string archive = make_archive({{"ulvo-quillery", kNewExe}});
    SigningKey other;
    std::string tampered = archive;
    // Flips a single bit in the middle of the archive, leaving its length as it was.
    tampered[tampered.size() / 2] ^= 1;
    std::string sig = key.sign(archive);
    std::string bad_comment = sig;
    // Both texts are 11 characters long, so only the comment's content changes. The signature over
    // the archive still holds, and the one over the comment has to catch the edit.
    bad_comment.replace(bad_comment.find("timestamp:1"), 11, "timestamp:2");

    struct Case {
        const char* what;
        // The wrong-key rows show the order of the checks: a foreign id is named first, and only a
        // matching id leads to the signature check. The last rows cut the signature file apart at
        // its line breaks; the search from size - 2 steps over the final line break to find where
        // the last line starts.
        std::string served, signature, want;
    } cases[] = {
        {"another key", archive, other.sign(archive), "signature verification failed: Incompatible key identifiers"},
        {"another key under our key id", archive, other.sign(archive, true, "t", &key.id), "signature verification failed: Invalid signature"},
        {"legacy signature", archive, key.sign(archive, false), "signature verification failed: Legacy mode is not supported"},
        {"tampered archive", tampered, sig, "signature verification failed: Invalid signature"},
        {"tampered trusted comment", archive, bad_comment, "signature verification failed: Invalid signature"},
        {"not a signature", archive, "hello", "invalid signature: Invalid encoding in minisign data"},
        {"signature lines missing", archive, sig.substr(0, sig.find("trusted comment")), "invalid signature: Invalid encoding in minisign data"},
        {"empty signature line", archive, sig.substr(0, sig.find('\n') + 1) + "\n" + sig.substr(sig.find("trusted comment")),
         "invalid signature: Invalid encoding in minisign data"},
        {"empty global signature line", archive, sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1) + "\n\n",
         "invalid signature: Invalid encoding in minisign data"},
    };
    // Deliberately not created. Since a good run makes it, its absence after each case shows that
    // nothing was written.
    fs::path root = tmp.path / "staging";
    for (const auto& c : cases) {
        UpdateInfo info = serve("a.tar.gz", c.served, c.signature);
        EXPECT_EQ(message_of([&] { download_and_verify(info, root, options); }), c.want) << c.what;
        EXPECT_FALSE(fs::exists(root)) << c.what;
    }

    // The archive is properly signed here, so only the unusable public key can cause the error. An
    // empty key is treated in the same way.
    UpdaterOptions bad_key = options;
    bad_key.public_key = "RWQnotakey";
    UpdateInfo info = serve_signed("a.tar.gz", archive);
    EXPECT_EQ(message_of([&] { download_and_verify(info, root, bad_key); }), "invalid embedded public key: Invalid encoding in minisign data");
    EXPECT_FALSE(fs::exists(root));
    bad_key.public_key = "";
    EXPECT_EQ(message_of([&] { download_and_verify(info, root, bad_key); }), "invalid embedded public key: Invalid encoding in minisign data");
    EXPECT_FALSE(fs::exists(root));

    info.download_url = server->url("missing.tar.gz");
    EXPECT_EQ(message_of([&] { download_and_verify(info, root, options); }),
              "download failed for " + info.download_url + ": The requested URL returned error: 404");
    EXPECT_FALSE(fs::exists(root));

    // The release key as built in decodes; it just never signed our test archive.
    UpdaterOptions release_key = options;
    release_key.public_key = kPublicKey;
    // The record still points at the missing archive, so the failure is that of the download. The
    // archive is served again before the key ids are compared below.
    EXPECT_TRUE(message_of([&] { download_and_verify(info, root, release_key); }).starts_with("download failed for "));
    info = serve_signed("a.tar.gz", archive);
    EXPECT_EQ(message_of([&] { download_and_verify(info, root, release_key); }), "signature verification failed: Incompatible key identifiers");
}

TEST_F(UpdaterTest, ArchivesWithoutTheExecutableFailEvenWithAStaleOneAround) {
    fs::path root = tmp.path / "staging";
    fs::create_directories(root);
    // What an earlier update might have left behind in a shared staging folder.
    write_file(root / "ulvo-quillery", "stale build");

    // An executable in a subfolder does not count, and neither does a folder with the right name.
    const std::vector<Entry> archives[] = {
        {{"README", "no executable here"}},
        {{"bin", "", AE_IFDIR}, {"bin/ulvo-quillery", kNewExe}},  // not at the top level
        {{"ulvo-quillery", "", AE_IFDIR}},                         // a folder of that name
    };
    for (const auto& entries : archives) {
        UpdateInfo info = serve_signed("a.tar.gz", make_archive(entries));
        std::string text = message_of([&] { download_and_verify(info, root, options); });
        // The run's folder has a varying suffix, so the text is compared up to that suffix and
        // again from behind it.
        EXPECT_TRUE(text.starts_with("extracted archive did not contain \"" + root.string() + "/ulvo-quillery-update-")) << text;
        EXPECT_TRUE(text.ends_with("/ulvo-quillery\"")) << text;
    }
    // Failed runs leave nothing behind but what was already there.
    std::vector<fs::path> left;
    for (auto& e : fs::directory_iterator(root)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"ulvo-quillery"});
    EXPECT_EQ(read_file(root / "ulvo-quillery"), "stale build");
}

TEST_F(UpdaterTest, HostileArchivesAreRefusedWithoutWritingOutside) {
    fs::path root = tmp.path / "stage";
    fs::path outside = tmp.path / "victim";
    write_file(outside, "untouched");
    struct Case {
        // Most rows put a good executable first, so refusing the later entry must also undo what
        // came before it. In "a/../../victim" the first pair of dots only leaves a, and the second
        // leaves the destination. The row with two entries named link would write through the link
        // if the first of them were accepted.
        std::vector<Entry> entries;
        std::string want;
    } cases[] = {
        {{{"ulvo-quillery", kNewExe}, {"../victim", "evil"}}, "entry \"../victim\" points outside the destination folder"},
        {{{"ulvo-quillery", kNewExe}, {"a/../../victim", "evil"}}, "entry \"a/../../victim\" points outside the destination folder"},
        {{{"ulvo-quillery", kNewExe}, {outside.string(), "evil"}}, "entry \"" + outside.string() + "\" has an absolute path"},
        {{{"link", "", AE_IFLNK, outside.string()}, {"link", "evil"}}, "entry \"link\" is a link; links are not allowed"},
        {{{"ulvo-quillery", "", AE_IFLNK, "/bin/sh"}}, "entry \"ulvo-quillery\" is a link; links are not allowed"},
        {{{"ulvo-quillery", kNewExe}, {"hard", "", AE_IFREG, "ulvo-quillery"}}, "entry \"hard\" is a link; links are not allowed"},
        {{{"fifo", "", AE_IFIFO}}, "entry \"fifo\" is not a plain file or folder"},
    };
    for (const auto& c : cases) {
        UpdateInfo info = serve_signed("a.tar.gz", make_archive(c.entries));
        EXPECT_EQ(message_of([&] { download_and_verify(info, root, options); }), "failed to extract archive: " + c.want);
        EXPECT_EQ(read_file(outside), "untouched");
        // The root remains but the run's own folder is gone. This also covers "../victim", which
        // would have landed in the root itself and not on the outside file.
        EXPECT_TRUE(fs::is_empty(root));
    }
}

TEST_F(UpdaterTest, TakingTheUpdateInstallsOnlyWhatTheArchiveHeld) {
    fs::path root = tmp.path / "staging";
    fs::path target = tmp.path / "bin" / "ulvo-quillery";
    fs::create_directories(target.parent_path());
    write_file(target, "old build");

    // What an earlier update left in a shared staging folder must not be installed in place of an
    // executable the new archive lacks.
    fs::create_directories(root / "ulvo-quillery-update");
    write_file(root / "ulvo-quillery", "stale build");
    write_file(root / "ulvo-quillery-update" / "ulvo-quillery", "stale build");
    UpdateInfo info = serve_signed("a.tar.gz", make_archive({{"README", "no executable"}}));
    // take_update reports failure in the text it returns and does not throw, so the status is
    // compared directly.
    std::string status = take_update(info, root, target, options);
    EXPECT_TRUE(status.starts_with("Update failed: extracted archive did not contain \"" + root.string() + "/ulvo-quillery-update-"))
        << status;
    EXPECT_EQ(read_file(target), "old build");

    info = serve_signed("a.tar.gz", make_archive({{"ulvo-quillery", kNewExe}}));
    // Unlike download_and_verify, this call removes its staging folder once the program is in
    // place, as the listing below shows.
    EXPECT_EQ(take_update(info, root, target, options), "Update installed. Restart Ulvo Quillery to finish.");
    EXPECT_EQ(read_file(target), kNewExe);
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(root)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"ulvo-quillery", "ulvo-quillery-update"}));  // ours cleaned up, the rest untouched

    // A new key signs the very bytes being served, so the archive is intact and only the signer is
    // wrong.
    info.signature = SigningKey().sign(read_file(server->files / "a.tar.gz"));
    EXPECT_EQ(take_update(info, root, target, options), "Update failed: signature verification failed: Incompatible key identifiers");
}

// An executable whose name nearly fills the file-name limit: the temporary file beside it must
// still fit.
TEST_F(UpdaterTest, InstallsOverAnExecutableWhoseNameIs245BytesLong) {
    // File names on Linux may have 255 bytes, which leaves ten for whatever a temporary name adds
    // to this one. Appending a long suffix would make the install fail.
    fs::path target = tmp.path / "bin" / std::string(245, 'q');
    fs::create_directories(target.parent_path());
    write_file(target, "old build");
    fs::permissions(target, fs::perms(0755));

    UpdateInfo info = serve_signed("a.tar.gz", make_archive({{"ulvo-quillery", kNewExe}}));
    EXPECT_EQ(take_update(info, tmp.path / "staging", target, options), "Update installed. Restart Ulvo Quillery to finish.");
    EXPECT_EQ(read_file(target), kNewExe);
    // The staged file's own mode is not what counts: the target keeps the 0755 it had before.
    EXPECT_EQ(static_cast<unsigned>(fs::status(target).permissions()), 0755u);
    std::vector<fs::path> names;
    for (auto& e : fs::directory_iterator(target.parent_path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<fs::path>{target.filename()});
}

// Signatures made by the minisign tool itself, so the file format is the real one and not only
// what our own test signer writes.
TEST_F(UpdaterTest, AcceptsWhatTheMinisignToolSignsAndNothingElse) {
    if (std::system("minisign -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "the minisign tool is not installed (scripts/setup adds it)";
    auto make_key = [&](const std::string& name) {
        // -W makes a key without a password, so the tool does not stop to ask for one.
        std::string cmd = "minisign -G -W -p '" + (tmp.path / (name + ".pub")).string() + "' -s '" +
                          (tmp.path / (name + ".key")).string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign -G failed");
        std::string pub = read_file(tmp.path / (name + ".pub"));
        // The rest of the file is passed on as it stands, including any line break after the key,
        // so the key parser has to cope with that.
        return pub.substr(pub.find('\n') + 1);  // the key line under the comment
    };
    auto sign = [&](const std::string& key_name, const std::string& data, const std::string& flags) {
        // The same two paths are used for each signature. The result is read back before the next
        // call overwrites it.
        fs::path file = tmp.path / "update.tar.gz", sig = tmp.path / "update.tar.gz.sig";
        write_file(file, data);
        std::string cmd = "minisign -S " + flags + " -s '" + (tmp.path / (key_name + ".key")).string() + "' -m '" + file.string() +
                          "' -x '" + sig.string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign -S failed");
        return read_file(sig);
    };
    options.public_key = make_key("release");
    // Only the key file on disk is needed for signing, so the public line is dropped.
    make_key("other");
    const std::string archive = make_archive({{"ulvo-quillery", kNewExe}});
    fs::path root = tmp.path / "staging";

    UpdateInfo info = serve("m.tar.gz", archive, sign("release", archive, ""));
    EXPECT_EQ(read_file(download_and_verify(info, root, options)), kNewExe);
    // The good run above created the root. It has to go, or the existence checks below would fail
    // for the wrong reason.
    fs::remove_all(root);

    struct Case {
        const char* what;
        std::string signature, want;
    } cases[] = {
        {"legacy signature", sign("release", archive, "-l"), "signature verification failed: Legacy mode is not supported"},
        {"another key", sign("other", archive, ""), "signature verification failed: Incompatible key identifiers"},
        {"another file", sign("release", archive + "x", ""), "signature verification failed: Invalid signature"},
    };
    for (const auto& c : cases) {
        info = serve("m.tar.gz", archive, c.signature);
        EXPECT_EQ(message_of([&] { download_and_verify(info, root, options); }), c.want) << c.what;
        EXPECT_FALSE(fs::exists(root)) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// extract_binary

TEST(UpdaterExtract, UnpacksReplacingWhatIsThereButNeverThroughLinks) {
    TempDir tmp;
    fs::path dest = tmp.path / "dest";
    fs::create_directory(dest);
    fs::path archive = tmp.path / "a.tar.gz";
    // The leading "./" is how tar names entries when it packs the current folder. It must not keep
    // the program from counting as top level.
    write_file(archive, make_archive({{"./ulvo-quillery", kNewExe}, {"./lib/x.so", "x"}}));

    // A link planted where the executable goes must be replaced, not written through.
    fs::path outside = tmp.path / "outside";
    write_file(outside, "untouched");
    fs::create_symlink(outside, dest / "ulvo-quillery");
    fs::path outside_dir = tmp.path / "outside-dir";
    fs::create_directory(outside_dir);
    // A linked folder on the way is the harder case: following it would put x.so into outside-dir,
    // so the link has to be replaced by a real folder.
    fs::create_directory_symlink(outside_dir, dest / "lib");
    write_file(dest / "old-file", "kept");

    const fs::path cwd = fs::current_path();
    EXPECT_EQ(extract_binary(archive, dest), dest / "ulvo-quillery");
    EXPECT_EQ(fs::current_path(), cwd);  // unpacking moves no other thread's working directory
    EXPECT_FALSE(fs::is_symlink(dest / "ulvo-quillery"));
    EXPECT_EQ(read_file(dest / "ulvo-quillery"), kNewExe);
    EXPECT_EQ(read_file(dest / "lib" / "x.so"), "x");
    EXPECT_EQ(read_file(outside), "untouched");
    EXPECT_TRUE(fs::is_empty(outside_dir));
    EXPECT_EQ(read_file(dest / "old-file"), "kept");

    // The new content is shorter than the script it replaces, so bytes left over from the old file
    // would show.
    write_file(archive, make_archive({{"ulvo-quillery", "second"}}));
    extract_binary(archive, dest);
    EXPECT_EQ(read_file(dest / "ulvo-quillery"), "second");
}

TEST(UpdaterExtract, ReportsBadInputClearly) {
    TempDir tmp;
    fs::path archive = tmp.path / "a.tar.gz";
    // The archive does not exist yet. The system's own text comes back without the extraction
    // prefix, because nothing was opened to unpack.
    EXPECT_EQ(message_of([&] { extract_binary(archive, tmp.path); }), "No such file or directory (os error 2)");

    // A well-formed tar that is merely not compressed is refused, with a message that says so.
    write_file(archive, make_archive({{"ulvo-quillery", kNewExe}}, false));
    EXPECT_EQ(message_of([&] { extract_binary(archive, tmp.path); }), "failed to extract archive: archive is not gzip-compressed");

    write_file(archive, "not an archive at all");
    EXPECT_TRUE(message_of([&] { extract_binary(archive, tmp.path); }).starts_with("failed to extract archive: "));

    std::string whole = make_archive({{"ulvo-quillery", std::string(100000, 'x')}});
    // Half of the compressed stream begins as a valid archive and then breaks off, so the error
    // appears in the middle of unpacking.
    write_file(archive, whole.substr(0, whole.size() / 2));
    fs::create_directory(tmp.path / "d1");
    EXPECT_TRUE(message_of([&] { extract_binary(archive, tmp.path / "d1"); }).starts_with("failed to extract archive: "));

    write_file(archive, make_archive({{"ulvo-quillery", std::string(2000, 'x')}}));
    // At most 1000 bytes per entry, 5000 bytes in total and 3 entries. The 2000-byte program
    // breaks the first rule alone.
    ExtractLimits small{1000, 5000, 3};
    EXPECT_EQ(message_of([&] { extract_binary(archive, tmp.path, small); }),
              "failed to extract archive: entry \"ulvo-quillery\" is larger than 1000 bytes");
    write_file(archive, make_archive({{"a", std::string(900, 'x')}, {"b", std::string(900, 'x')}}));
    // Each file is under 1000 bytes, but 900 + 900 = 1800 exceeds the total of 1500, so the
    // running sum must be what stops it.
    EXPECT_EQ(message_of([&] { extract_binary(archive, tmp.path, ExtractLimits{1000, 1500, 3}); }),
              "failed to extract archive: archive unpacks to more than 1500 bytes");
    // Four entries of one byte each stay far below both size limits and exceed only the count.
    write_file(archive, make_archive({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}));
    EXPECT_EQ(message_of([&] { extract_binary(archive, tmp.path, small); }), "failed to extract archive: archive has more than 3 entries");

    // The executable must come from this archive: one left in the destination by an earlier
    // update does not stand in for it.
    fs::path dest = tmp.path / "d2";
    fs::create_directory(dest);
    write_file(dest / "ulvo-quillery", "stale build");
    const std::string missing = "extracted archive did not contain \"" + (dest / "ulvo-quillery").string() + "\"";
    for (const auto& entries : {std::vector<Entry>{{"sub/ulvo-quillery", kNewExe}}, std::vector<Entry>{{"README", "x"}}}) {
        write_file(archive, make_archive(entries));
        EXPECT_EQ(message_of([&] { extract_binary(archive, dest); }), missing);
    }
}

// ---------------------------------------------------------------------------------------------
// install_update

TEST(UpdaterInstall, ReplacesTheTargetWholeAndKeepsItsMode) {
    TempDir tmp;
    fs::path bin = tmp.path / "bin";
    fs::create_directory(bin);
    fs::path target = bin / "ulvo-quillery";
    write_file(target, "#!/bin/sh\necho old build\n");
    fs::permissions(target, fs::perms(0750));
    fs::path fresh = tmp.path / "new";
    write_file(fresh, kNewExe);
    // Differs from the target's 0750 on purpose: a result of 0600 would mean that the new file's
    // mode was carried over.
    fs::permissions(fresh, fs::perms(0600));

    // An open handle (like the running process's) keeps seeing the old file.
    int old_fd = ::open(target.c_str(), O_RDONLY);
    // The folder entry is pointed at a new file and the old file is not rewritten. That is why the
    // handle opened before still reads the old script afterwards, as a running program must.
    install_update(fresh, target);
    EXPECT_EQ(read_file(target), kNewExe);
    EXPECT_EQ(static_cast<unsigned>(fs::status(target).permissions()), 0750u);
    std::vector<fs::path> names;
    for (auto& e : fs::directory_iterator(bin)) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<fs::path>{"ulvo-quillery"});  // no temporary file left
    // Zero-filled and read one byte short, so the text is terminated for the string comparison.
    char buf[64] = {0};
    ASSERT_GT(::read(old_fd, buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "#!/bin/sh\necho old build\n");
    ::close(old_fd);

    // Ties the test to the name of the built program. Renaming the test target breaks this check.
    EXPECT_EQ(current_executable().filename(), "quillery_core_tests");
}

TEST(UpdaterInstall, FailuresLeaveTheTargetAsItWas) {
    TempDir tmp;
    fs::path target = tmp.path / "ulvo-quillery";
    write_file(target, "old");
    fs::path fresh = tmp.path / "new";
    write_file(fresh, kNewExe);

    EXPECT_EQ(message_of([&] { install_update(tmp.path / "missing", target); }),
              "failed to install update: No such file or directory (os error 2)");
    // The link leads to a perfectly good file, yet the source is opened without following links,
    // which Linux reports as error 40.
    fs::create_symlink(fresh, tmp.path / "link");
    EXPECT_EQ(message_of([&] { install_update(tmp.path / "link", target); }),
              "failed to install update: Too many levels of symbolic links (os error 40)");
    // No file can be created in this folder, not even by root. Just the prefix is compared, which
    // leaves the system's reason open.
    EXPECT_TRUE(message_of([&] { install_update(fresh, "/proc/self/ulvo-quillery"); }).starts_with("failed to install update: "));
    EXPECT_EQ(read_file(target), "old");

    // A folder the process cannot write to. Root writes through permission bits, so each case
    // runs in a child: one drops to an unprivileged user, the other mounts the folder read-only
    // in a mount namespace of its own (which needs the right to mount; skipped without it).
    fs::permissions(tmp.path, fs::perms(0755));
    // Together with the wider mode on the folder, this lets the unprivileged child reach the new
    // file: mkdtemp makes its folder for the owner only. Without it the child could be refused at
    // the source and not at the target.
    fs::permissions(fresh, fs::perms(0644));
    fs::path ro = tmp.path / "ro";
    fs::create_directory(ro);
    write_file(ro / "ulvo-quillery", "old");
    fs::permissions(ro / "ulvo-quillery", fs::perms(0755));

    fs::permissions(ro, fs::perms(0555));
    ChildResult r = run_in_child([&] {
        // The group goes first, because once the user id is dropped the process may no longer
        // change its group. Exit status 2 marks a failed drop, which the status check then
        // reports.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        return message_of([&] { install_update(fresh, ro / "ulvo-quillery"); });
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, "failed to install update: Permission denied (os error 13)");
    EXPECT_EQ(read_file(ro / "ulvo-quillery"), "old");
    // Writable again, so that in the next case the read-only mount is the only obstacle and the
    // error differs from the one just seen.
    fs::permissions(ro, fs::perms(0755));

    r = run_in_child([&] {
        // The order matters. A mount namespace of its own comes first, then all mounts are made
        // private so that nothing spreads back to the system. The folder is bound onto itself to
        // become a mount point, and is then remounted read-only, since a plain bind mount ignores
        // that flag. If any step fails, 77 asks for a skip.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            ::_exit(77);
        return message_of([&] { install_update(fresh, ro / "ulvo-quillery"); });
    });
    // Checked before the skip, because the target must be unchanged whether or not the mount
    // worked.
    EXPECT_EQ(read_file(ro / "ulvo-quillery"), "old");
    if (r.status == 77) GTEST_SKIP() << "cannot make a read-only mount here; the read-only file system case did not run";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, "failed to install update: Read-only file system (os error 30)");
}

TEST(UpdaterInstall, ReplacesTheRunningExecutableByDefault) {
    TempDir tmp;
    fs::path copy = tmp.path / "ulvo-quillery";
    // A copy is run and replaced, so the test program itself stays as it is.
    fs::copy_file(current_executable(), copy);
    fs::permissions(copy, fs::perms(0755));
    fs::path fresh = tmp.path / "new";
    write_file(fresh, kNewExe);

    // The variable is set in the child only, so this process never takes the helper's path. exec
    // then starts the copy, whose static initialiser does the two installs and exits; 127 means
    // that the copy could not be started.
    ChildResult r = run_in_child([&] {
        ::setenv("UPDATER_TEST_REPLACE_SELF_WITH", fresh.c_str(), 1);
        ::execl(copy.c_str(), copy.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
        // Not reached, since exec comes back only on failure and _exit follows it. It gives the
        // lambda the string result that run_in_child expects.
        return std::string();
    });
    // Zero comes from the helper's last statement, so both installs succeeded and the path of the
    // executable stayed the same between them.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(copy), kNewExe);
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(tmp.path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"new", "ulvo-quillery"}));  // no "ulvo-quillery (deleted)"
}

}  // namespace
