/*
 * Checks for a newer release, downloads it, verifies it and puts it in place of the running
 * program. check_for_update fetches the manifest and hands it to update_from_manifest, which
 * yields the URL and signature for this machine; take_update then fetches the archive, checks its
 * minisign signature, unpacks it into a fresh private folder, installs the executable and removes
 * the folder. The order matters: nothing from the download reaches the disk before the signature
 * holds. The manifest and signature readers throw std::runtime_error, which their callers reword
 * with the stage that failed.
 */
#include "quillery_core/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "quillery_core/error.hpp"
#include "quillery_core/file_write.hpp"
#include "quillery_core/json_read.hpp"
#include "quillery_core/text.hpp"

namespace quillery_core::updater {

namespace fs = std::filesystem;

const char* const kManifestUrl =
    "https://storage.ulvo.app/v0/b/ulvo-quillery-releases/o/"
    "public%2Fstable%2FUlvo-Quillery-update-manifest.json?alt=media";
const char* const kPublicKey = "RWQk7Lmv2PzX9cHe4UoB8sNaT3yGwD6jF1hKpRt5VxZq0MbCnE2uYiLg";
const char* const kChangelogUrl = "https://ulvo.app/changelog";
#if defined(__aarch64__)
// Must equal a key under "platforms" in the manifest, since update_from_manifest compares the two
// as plain strings.
const char* const kPlatformKey = "linux-aarch64";
#elif defined(__x86_64__)
const char* const kPlatformKey = "linux-x86_64";
#else
// No builds are published for other machines; a key no manifest carries means "no update".
const char* const kPlatformKey = "linux-unsupported";
#endif
// Both the top-level archive entry that unpack looks for and the name of the staged file; a
// release archive that packs the program under another name is refused.
const char* const kExecutableName = "ulvo-quillery";
const char* const kArchiveFileName = "update.tar.gz";

namespace {

constexpr const char* kUserAgent = "ulvo-quillery-updater";
constexpr size_t kArchiveReadBuffer = 32 * 1024;

// ---------------------------------------------------------------------------------------------
// Text helpers

// Texts and paths in error messages are shown as quoted_text shows them.
std::string debug_form(std::string_view s) { return quoted_text(s); }

std::string debug_path(const fs::path& p) { return debug_form(std::string_view(p.native())); }

// The next character of `s` at `i` in single quotes, as a parser error names it.
std::string char_form(std::string_view s, size_t i) {
    size_t next = i;
    decode_utf8(s, next);
    std::string_view ch = s.substr(i, next - i);
    // quoted_text leaves a single quote bare, so between single quotes it needs an escape of its
    // own.
    if (ch == "'") return "'\\''";
    std::string inner = debug_form(ch);
    std::string out = "'";
    // Cuts off the double quotes that quoted_text put around the character, keeping its escapes,
    // so a line feed is shown as '\n'.
    out.append(inner, 1, inner.size() - 2);
    out += '\'';
    return out;
}

[[noreturn]] void fail(const std::string& text) { throw_message(text); }

// ---------------------------------------------------------------------------------------------
// Versions

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// True for an empty string too; the version parser lets no empty segment through, so the
// comparison below does not meet one.
bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

// A cursor over the version text: i is the next unread byte, and the methods either move it past
// what they accept or throw. Their `pos` argument names the part being read and serves the error
// text alone.
struct VersionParser {
    std::string_view s;
    size_t i = 0;

    [[noreturn]] void unexpected(const char* pos) {
        if (i >= s.size()) fail(std::string("unexpected end of input while parsing ") + pos);
        fail("unexpected character " + char_form(s, i) + " while parsing " + pos);
    }

    std::uint64_t number(const char* pos) {
        if (i >= s.size() || !is_digit(s[i])) unexpected(pos);
        // "0" alone is accepted, "01" is not.
        if (s[i] == '0' && i + 1 < s.size() && is_digit(s[i + 1])) fail(std::string("invalid leading zero in ") + pos);
        std::uint64_t value = 0;
        while (i < s.size() && is_digit(s[i])) {
            std::uint64_t d = static_cast<std::uint64_t>(s[i] - '0');
            // Tests before multiplying, so the value cannot wrap: after 1844674407370955161 a 5
            // still fits (UINT64_MAX itself), a 6 does not.
            if (value > (UINT64_MAX - d) / 10) fail(std::string("value of ") + pos + " exceeds u64::MAX");
            value = value * 10 + d;
            ++i;
        }
        return value;
    }

    // Called with the name of the part before the dot, so "1-2" reports an unexpected '-' after
    // the major version number.
    void dot(const char* pos) {
        if (i >= s.size()) fail(std::string("unexpected end of input while parsing ") + pos);
        if (s[i] != '.') fail("unexpected character " + char_form(s, i) + " after " + pos);
        ++i;
    }

    // Dot-separated identifiers of [0-9A-Za-z-]; numeric ones without leading zeros unless `build`.
    std::string identifiers(const char* pos, bool build) {
        size_t start = i;
        // One pass reads one segment up to a dot. A doubled or trailing dot leaves an empty
        // segment and is an error, and so is a '+' directly after the '-' that opened the
        // pre-release. The returned text keeps its dots; compare_identifiers splits it again.
        while (true) {
            size_t seg = i;
            while (i < s.size() && is_ident_char(s[i])) ++i;
            std::string_view part = s.substr(seg, i - seg);
            if (part.empty()) {
                if (i >= s.size() || s[i] == '.' || s[i] == '+') fail(std::string("empty identifier segment in ") + pos);
                fail("unexpected character " + char_form(s, i) + " while parsing " + pos);
            }
            // "01" is refused in a pre-release, while "0" and "01a" pass; build metadata may keep
            // leading zeros.
            if (!build && part.size() > 1 && part[0] == '0' && all_digits(part))
                fail(std::string("invalid leading zero in ") + pos);
            if (i < s.size() && s[i] == '.') {
                ++i;
                continue;
            }
            break;
        }
        return std::string(s.substr(start, i - start));
    }
};

// SemVer order of pre-release identifier lists; both non-empty.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b, bool build) {
    size_t ia = 0, ib = 0;
    while (true) {
        // After its last segment a list's position is one past its size, which tells a finished
        // list from one with a segment left. The list that ends first is the smaller: alpha <
        // alpha.1.
        bool end_a = ia > a.size(), end_b = ib > b.size();
        if (end_a || end_b) return end_a && end_b ? std::strong_ordering::equal : end_a ? std::strong_ordering::less : std::strong_ordering::greater;
        size_t ja = a.find('.', ia), jb = b.find('.', ib);
        if (ja == std::string_view::npos) ja = a.size();
        if (jb == std::string_view::npos) jb = b.size();
        std::string_view x = a.substr(ia, ja - ia), y = b.substr(ib, jb - ib);
        bool nx = all_digits(x), ny = all_digits(y);
        std::strong_ordering o = std::strong_ordering::equal;
        if (nx && ny) {
            // Numeric: by value; build metadata may carry leading zeros, which then break the tie.
            std::string_view vx = x, vy = y;
            if (build) {
                while (!vx.empty() && vx.front() == '0') vx.remove_prefix(1);
                while (!vy.empty() && vy.front() == '0') vy.remove_prefix(1);
            }
            // Without leading zeros, more digits mean a larger number and equal lengths compare as
            // text, so 9 < 10 holds and a long number cannot overflow an integer. Build metadata 1
            // and 01 tie on value, and the longer spelling is then the greater.
            o = vx.size() <=> vy.size();
            if (o == 0) o = vx <=> vy;
            if (o == 0) o = x.size() <=> y.size();
        } else if (nx) {
            // A numeric segment sorts below one with letters or hyphens: 1.0.0-2 < 1.0.0-beta.
            return std::strong_ordering::less;
        } else if (ny) {
            return std::strong_ordering::greater;
        } else {
            o = x <=> y;
        }
        if (o != 0) return o;
        ia = ja + 1;
        ib = jb + 1;
    }
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& o) const {
    if (auto c = major <=> o.major; c != 0) return c;
    if (auto c = minor <=> o.minor; c != 0) return c;
    if (auto c = patch <=> o.patch; c != 0) return c;
    // A pre-release comes before its release: 1.2.0-rc.1 < 1.2.0.
    if (pre.empty() != o.pre.empty()) return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (!pre.empty()) {
        if (auto c = compare_identifiers(pre, o.pre, false); c != 0) return c;
    }
    // Build metadata takes part as the last tie-break, unlike SemVer precedence, which ignores it:
    // 1.2.0 < 1.2.0+1, so a new build of the same version counts as an update.
    if (build.empty() != o.build.empty()) return build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    if (!build.empty()) return compare_identifiers(build, o.build, true);
    return std::strong_ordering::equal;
}

// Accepts major.minor.patch with an optional "-pre" and "+build" and nothing around them; spaces,
// a leading "v" or a missing part throw. 1.4.0-rc.1+7 gives 1, 4, 0, "rc.1" and "7".
Version parse_version(std::string_view text) {
    if (text.empty()) fail("empty string, expected a semver version");
    VersionParser p{text};
    Version v;
    v.major = p.number("major version number");
    p.dot("major version number");
    v.minor = p.number("minor version number");
    p.dot("minor version number");
    v.patch = p.number("patch version number");
    // Names the part read last, for the error about text left behind it.
    const char* last = "patch version number";
    if (p.i < text.size() && text[p.i] == '-') {
        ++p.i;
        v.pre = p.identifiers("pre-release identifier", false);
        last = "pre-release identifier";
    }
    if (p.i < text.size() && text[p.i] == '+') {
        ++p.i;
        v.build = p.identifiers("build metadata", true);
        last = "build metadata";
    }
    if (p.i < text.size()) fail("unexpected character " + char_form(text, p.i) + " after " + last);
    return v;
}

namespace {

// ---------------------------------------------------------------------------------------------
// HTTPS

struct FetchResult {
    // Set only when the whole transfer succeeded; after a failure the body may hold part of a
    // response and must not be used.
    bool ok = false;
    bool too_large = false;
    std::string error;
    std::string body;
};

// What write_body receives through curl's user pointer: the target, its cap, and a flag by which
// fetch tells a body over the cap from other write errors.
struct Sink {
    std::string* body;
    size_t limit;
    bool too_large = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    // A body of exactly `limit` bytes passes; the chunk that would exceed the cap is not appended.
    if (sink->body->size() + n > sink->limit) {
        sink->too_large = true;
        return 0;  // makes curl stop with a write error
    }
    sink->body->append(data, n);
    return n;
}

// GET over https only (redirects too), failing on a status of 400 or above. The body is capped at
// `limit` bytes so a hostile server cannot exhaust memory.
FetchResult fetch(const std::string& url, const UpdaterOptions& options, size_t limit) {
    static std::once_flag once;
    // curl's global setup has to run once before a handle is used, also when several threads fetch
    // at the same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    FetchResult result;
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = "could not start the HTTP client";
        return result;
    }
    // curl writes its message here during the transfer. It starts zeroed, so an empty text means
    // curl gave no details and the generic text for the code is used.
    char errbuf[CURL_ERROR_SIZE] = {0};
    Sink sink{&result.body, limit};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Fail closed: a client that cannot be held to https fetches nothing.
    if (curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https") != CURLE_OK) {
        curl_easy_cleanup(curl);
        result.error = "the HTTP client cannot be limited to https";
        return result;
    }
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer slower than 1 byte per second for low_speed_seconds is aborted. Total time is not
    // limited, so a slow but moving download may finish.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.low_speed_seconds);
    // Refuses early when the server announces a larger size; write_body covers responses that
    // announce none.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // A given CA file replaces the default roots; clearing the path keeps a system certificate
    // folder from adding others.
    if (!options.ca_file.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.ca_file.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

    CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code == CURLE_OK) {
        result.ok = true;
    } else if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        // The sink's refusal arrives as curl's generic write error, so its flag is what names the
        // real cause.
        result.too_large = true;
        result.error = "response larger than " + std::to_string(limit) + " bytes";
    } else {
        result.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Manifest

using ojson = nlohmann::ordered_json;

// Describes a wrongly typed JSON value for an error message, such as integer `5` or string "x";
// sequences and maps are named without their contents.
std::string unexpected_form(const ojson& v) {
    switch (v.type()) {
    case ojson::value_t::null: return "null";
    case ojson::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case ojson::value_t::number_integer:
    case ojson::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case ojson::value_t::number_float: return "floating point `" + v.dump() + "`";
    case ojson::value_t::string: return "string " + debug_form(std::string_view(v.get_ref<const std::string&>()));
    case ojson::value_t::array: return "sequence";
    case ojson::value_t::object: return "map";
    default: return "value";
    }
}

struct PlatformEntry {
    std::string url;
    std::string signature;
};

struct UpdateManifest {
    std::string version;
    // Pairs in the manifest's own order; update_from_manifest searches them from the front.
    std::vector<std::pair<std::string, PlatformEntry>> platforms;
};

// Parses the manifest strictly (a key given twice in one object, a byte-order mark, trailing
// text), then its fields: a missing or mistyped field is an error. Throws std::runtime_error
// with the reader's message.
UpdateManifest read_manifest(std::string_view body) {
    JsonRefusal refusal;
    std::optional<ojson> parsed = read_json_strict<ojson>(body, {}, &refusal);
    if (!parsed) throw std::runtime_error(refusal.text);
    const ojson& doc = *parsed;

    // Returns a reference into the parsed document, so the text is copied just once, when the
    // field is assigned.
    auto expect_string = [](const ojson& v) -> const std::string& {
        if (!v.is_string()) throw std::runtime_error("invalid type: " + unexpected_form(v) + ", expected a string");
        return v.get_ref<const std::string&>();
    };

    if (!doc.is_object()) throw std::runtime_error("invalid type: " + unexpected_form(doc) + ", expected struct UpdateManifest");
    UpdateManifest m;
    bool has_version = false, has_platforms = false;
    // Unknown keys are skipped here and inside a platform entry, so a manifest may gain fields
    // without breaking this reader. The flags tell a missing field from an empty one.
    for (const auto& [key, value] : doc.items()) {
        if (key == "version") {
            m.version = expect_string(value);
            has_version = true;
        } else if (key == "platforms") {
            if (!value.is_object()) throw std::runtime_error("invalid type: " + unexpected_form(value) + ", expected a map");
            for (const auto& [name, entry] : value.items()) {
                // The check covers every entry, not just this machine's: one platform without a
                // signature makes the whole manifest an error.
                if (!entry.is_object())
                    throw std::runtime_error("invalid type: " + unexpected_form(entry) + ", expected struct PlatformEntry");
                PlatformEntry pe;
                bool has_url = false, has_sig = false;
                for (const auto& [k, v] : entry.items()) {
                    if (k == "url") {
                        pe.url = expect_string(v);
                        has_url = true;
                    } else if (k == "signature") {
                        pe.signature = expect_string(v);
                        has_sig = true;
                    }
                }
                if (!has_url) throw std::runtime_error("missing field `url`");
                if (!has_sig) throw std::runtime_error("missing field `signature`");
                m.platforms.emplace_back(name, std::move(pe));
            }
            has_platforms = true;
        }
    }
    if (!has_version) throw std::runtime_error("missing field `version`");
    if (!has_platforms) throw std::runtime_error("missing field `platforms`");
    return m;
}

// ---------------------------------------------------------------------------------------------
// minisign

struct PublicKey {
    // Compared with the id stored in a signature, so that a signature made with another key gets a
    // message of its own.
    std::array<unsigned char, 8> key_id;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

struct Signature {
    // True for algorithm "ED", where the signature covers a hash of the data; false for "Ed",
    // which signs the data itself and is refused in verify_decoded.
    bool prehashed = false;
    std::array<unsigned char, 8> key_id;
    std::array<unsigned char, crypto_sign_BYTES> sig;
    // Covered by global_sig together with sig, unlike the comment on the first line, which is
    // dropped after its prefix is checked.
    std::string trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global_sig;
};

void ensure_sodium() {
    // sodium_init returns 1 when the library is already set up, so repeated calls are fine and
    // just a negative result is a failure.
    if (sodium_init() < 0) throw std::runtime_error("the signature library could not start");
}

std::vector<unsigned char> base64_decode(std::string_view text) {
    // An empty line would hand the decoder the null data of an empty buffer; no field of the
    // format is empty anyway.
    if (text.empty()) throw std::runtime_error("Invalid encoding in minisign data");
    // Base64 text is longer than the bytes it decodes to, so the text's length is room enough; the
    // real length is set at the end.
    std::vector<unsigned char> out(text.size());
    size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder stops at the first character it cannot use and still
    // reports success; comparing that end with the text's end makes trailing characters an error.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        throw std::runtime_error("Invalid encoding in minisign data");
    out.resize(len);
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

PublicKey decode_public_key(std::string_view text) {
    auto raw = base64_decode(trim(text));
    // Two algorithm bytes, an 8-byte key id and a 32-byte key: 42 bytes in total.
    if (raw.size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES) throw std::runtime_error("Invalid encoding in minisign data");
    if (raw[0] != 'E' || raw[1] != 'd') throw std::runtime_error("Unsupported algorithm");
    PublicKey pk;
    std::memcpy(pk.key_id.data(), raw.data() + 2, 8);
    std::memcpy(pk.key.data(), raw.data() + 10, pk.key.size());
    return pk;
}

Signature decode_signature(std::string_view text) {
    // Four lines are expected: an unsigned comment, the base64 signature, the signed comment and
    // the base64 signature that covers it. CRLF endings and blank lines at the end are accepted; a
    // blank line in between changes the count and is an error.
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    const std::string_view untrusted = "untrusted comment:", trusted = "trusted comment: ";
    if (lines.size() != 4 || !lines[0].starts_with(untrusted) || !lines[2].starts_with(trusted))
        throw std::runtime_error("Invalid encoding in minisign data");
    Signature s;
    auto raw = base64_decode(lines[1]);
    // 2 + 8 + 64 = 74 bytes, laid out like the public key with the signature in the key's place.
    if (raw.size() != 2 + 8 + crypto_sign_BYTES) throw std::runtime_error("Invalid encoding in minisign data");
    if (raw[0] == 'E' && raw[1] == 'D') s.prehashed = true;
    else if (raw[0] == 'E' && raw[1] == 'd') s.prehashed = false;
    else throw std::runtime_error("Unsupported algorithm");
    std::memcpy(s.key_id.data(), raw.data() + 2, 8);
    std::memcpy(s.sig.data(), raw.data() + 10, s.sig.size());
    s.trusted_comment = std::string(lines[2].substr(trusted.size()));
    auto global = base64_decode(lines[3]);
    if (global.size() != crypto_sign_BYTES) throw std::runtime_error("Invalid encoding in minisign data");
    std::memcpy(s.global_sig.data(), global.data(), global.size());
    return s;
}

// Checks two signatures with the same key: one over the digest of the data, one over the first
// signature plus the signed comment. It returns normally just when both hold.
void verify_decoded(std::string_view data, const Signature& s, const PublicKey& pk) {
    if (s.key_id != pk.key_id) throw std::runtime_error("Incompatible key identifiers");
    if (!s.prehashed) throw std::runtime_error("Legacy mode is not supported");
    unsigned char digest[crypto_generichash_BYTES_MAX];
    // The digest is unkeyed BLAKE2b at its full 64 bytes, which is what minisign signs in
    // prehashed mode; another length would make valid signatures fail.
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    if (crypto_sign_verify_detached(s.sig.data(), digest, sizeof digest, pk.key.data()) != 0)
        throw std::runtime_error("Invalid signature");
    // The signed message is the raw signature bytes followed by the comment text without its
    // prefix, which decode_signature cut off; another order or a kept prefix would fail the check.
    std::string global_msg(reinterpret_cast<const char*>(s.sig.data()), s.sig.size());
    global_msg += s.trusted_comment;
    if (crypto_sign_verify_detached(s.global_sig.data(), reinterpret_cast<const unsigned char*>(global_msg.data()),
                                    global_msg.size(), pk.key.data()) != 0)
        throw std::runtime_error("Invalid signature");
}

// ---------------------------------------------------------------------------------------------
// Archive extraction

struct ArchiveReader {
    struct archive* a = archive_read_new();
    // archive_read_free closes the archive as well, so error paths need no separate close.
    ~ArchiveReader() { archive_read_free(a); }
};
// Writes entries to disk relative to the thread's working directory. The destructor serves the
// error paths; unpack closes the writer itself, because a destructor could not report a failure.
struct DiskWriter {
    struct archive* w = archive_write_disk_new();
    ~DiskWriter() { archive_write_free(w); }
};
// Owns a descriptor; -1 means none is open.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string archive_text(struct archive* a) {
    const char* s = archive_error_string(a);
    return s ? s : "unknown archive error";
}

[[noreturn]] void extract_fail(const std::string& why) { fail("failed to extract archive: " + why); }

// The entry's path without "." components, or an error when it is absolute or climbs out.
std::string checked_entry_path(const char* raw) {
    // unpack relies on this test before it builds a string view from the same pointer for its
    // messages.
    if (!raw || !*raw) extract_fail("archive entry without a path");
    std::string_view path(raw);
    if (path.front() == '/') extract_fail("entry " + debug_form(path) + " has an absolute path");
    std::string out;
    size_t start = 0;
    // Splits at slashes and rejoins the kept parts: "./bin//x" gives "bin/x", and "./" gives an
    // empty string, which unpack handles. A ".." part is refused wherever it stands, even in
    // "a/../b".
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..") extract_fail("entry " + debug_form(path) + " points outside the destination folder");
        if (!part.empty() && part != ".") {
            if (!out.empty()) out += '/';
            out.append(part);
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

// Runs `body` on a thread whose working directory is the folder `dir_fd`. libarchive resolves entry
// paths against the working directory, which every other thread of the process shares; after
// unshare(CLONE_FS) this thread has one of its own, so entry paths can stay relative.
void in_own_working_directory(int dir_fd, const std::function<void()>& body) {
    // An exception leaving a thread's function would end the process, so it is carried over in
    // this pointer and rethrown in the caller's thread.
    std::exception_ptr error;
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                // unshare has to succeed first; fchdir without it would move the whole process to
                // this folder.
                if (::unshare(CLONE_FS) != 0 || ::fchdir(dir_fd) != 0) extract_fail(os_error_text(errno));
                body();
            } catch (...) {
                error = std::current_exception();
            }
        });
    } catch (const std::system_error& e) {
        extract_fail(os_error_text(e.code().value()));
    }
    // `error` may be read only after the join, which also keeps the captured references valid for
    // as long as the worker runs.
    worker.join();
    if (error) std::rethrow_exception(error);
}

// Unpacks the opened gzip tar `a` into the current working directory: plain files and folders
// only, each path checked before libarchive sees it (which checks again), sizes capped by
// `limits`. True when the archive itself holds the executable as a top-level plain file.
bool unpack(struct archive* a, const ExtractLimits& limits) {
    DiskWriter out;
    archive_write_disk_set_options(out.w, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_UNLINK | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                              ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);

    // Both counters run over the whole archive; `written` further down starts afresh for each
    // file.
    std::uint64_t entries = 0, total = 0;
    bool has_executable = false;
    while (true) {
        struct archive_entry* entry = nullptr;
        int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF) break;
        // libarchive's error codes get lower as they get worse, so this lets warnings pass and
        // stops at failures; the tests below work the same way.
        if (r < ARCHIVE_WARN) extract_fail(archive_text(a));
        // libarchive also reads tar without compression, hence the explicit test; it stands after
        // a header has been read, when the filters are known.
        if (archive_filter_code(a, 0) != ARCHIVE_FILTER_GZIP) extract_fail("archive is not gzip-compressed");
        if (++entries > limits.max_entries) extract_fail("archive has more than " + std::to_string(limits.max_entries) + " entries");

        const char* raw = archive_entry_pathname(entry);
        std::string rel = checked_entry_path(raw);
        std::string shown = debug_form(std::string_view(raw));
        mode_t type = archive_entry_filetype(entry);
        // Tar can store a hard link as an entry that looks like a plain file, so the link targets
        // are tested as well as the type.
        if (type == AE_IFLNK || archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            extract_fail("entry " + shown + " is a link; links are not allowed");
        if (type != AE_IFREG && type != AE_IFDIR) extract_fail("entry " + shown + " is not a plain file or folder");
        // Stops early on the declared size; the bytes that really arrive are counted again in the
        // loop below.
        if (type == AE_IFREG && archive_entry_size_is_set(entry) &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_entry_bytes)
            extract_fail("entry " + shown + " is larger than " + std::to_string(limits.max_entry_bytes) + " bytes");
        if (rel.empty()) {
            if (type == AE_IFDIR) continue;  // "./" itself
            extract_fail("entry " + shown + " has no file name");
        }

        // The last entry of that name decides, since a later one replaces the earlier one on disk.
        // A copy in a subfolder does not match.
        if (rel == kExecutableName) has_executable = type == AE_IFREG;
        // libarchive gets the path in its checked form, not as the archive stores it.
        archive_entry_set_pathname(entry, rel.c_str());
        // Drops the set-user-id, set-group-id and sticky bits: 04755 becomes 0755.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(out.w, entry) < ARCHIVE_WARN) extract_fail(archive_text(out.w));

        if (type == AE_IFREG) {
            std::uint64_t written = 0;
            while (true) {
                const void* buf = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                r = archive_read_data_block(a, &buf, &size, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r < ARCHIVE_WARN) extract_fail(archive_text(a));
                // Counted before the block is written, so the block that crosses a limit does not
                // land on disk.
                written += size;
                total += size;
                if (written > limits.max_entry_bytes)
                    extract_fail("entry " + shown + " is larger than " + std::to_string(limits.max_entry_bytes) + " bytes");
                if (total > limits.max_total_bytes)
                    extract_fail("archive unpacks to more than " + std::to_string(limits.max_total_bytes) + " bytes");
                if (archive_write_data_block(out.w, buf, size, offset) < ARCHIVE_WARN) extract_fail(archive_text(out.w));
            }
        }
        if (archive_write_finish_entry(out.w) < ARCHIVE_WARN) extract_fail(archive_text(out.w));
    }
    // Closing applies what libarchive puts off until the end, such as folder times, so its result
    // is checked too.
    if (archive_write_close(out.w) < ARCHIVE_WARN) extract_fail(archive_text(out.w));
    return has_executable;
}

void open_reader(ArchiveReader& reader) {
    archive_read_support_filter_gzip(reader.a);
    archive_read_support_format_tar(reader.a);
}

// Unpacks `a` into `destination` and returns destination + "ulvo-quillery" when the archive held
// it and a plain file stands there now (never through a symlink). A file left in the destination
// by an earlier update does not count.
fs::path unpack_into(struct archive* a, const fs::path& destination, const ExtractLimits& limits) {
    // One descriptor serves both the worker's fchdir and the later check, so both see the same
    // folder even if its path changes meanwhile. The destination is not created: a missing one, or
    // one that is no folder, fails at the open.
    Fd dir;
    dir.fd = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0) extract_fail(os_error_text(errno));
    bool has_it = false;
    // The worker is joined before this call returns, so writing has_it through the reference needs
    // no lock.
    in_own_working_directory(dir.fd, [&] { has_it = unpack(a, limits); });

    fs::path exe = destination / kExecutableName;
    struct stat st;
    if (!has_it || ::fstatat(dir.fd, kExecutableName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        fail("extracted archive did not contain " + debug_path(exe));
    return exe;
}

// libarchive reads `bytes` in place, so the caller's buffer must live until this returns. The
// default values of ExtractLimits apply.
fs::path extract_bytes(std::string_view bytes, const fs::path& destination) {
    ArchiveReader reader;
    open_reader(reader);
    if (archive_read_open_memory(reader.a, bytes.data(), bytes.size()) != ARCHIVE_OK) extract_fail(archive_text(reader.a));
    return unpack_into(reader.a, destination, ExtractLimits{});
}

// write may take fewer bytes than asked, so the loop goes on with the rest, and a call interrupted
// by a signal is repeated. Errors leave as std::system_error, which download_and_verify rewords.
void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category());
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

// Key, signature and check run as three separate steps so that the message names the one that
// failed. Coming back without an exception is the sole sign of success.
void verify_minisign(std::string_view data, std::string_view signature_text, std::string_view public_key) {
    PublicKey pk;
    Signature sig;
    try {
        ensure_sodium();
        pk = decode_public_key(public_key);
    } catch (const std::runtime_error& e) {
        fail(std::string("invalid embedded public key: ") + e.what());
    }
    try {
        sig = decode_signature(signature_text);
    } catch (const std::runtime_error& e) {
        fail(std::string("invalid signature: ") + e.what());
    }
    try {
        verify_decoded(data, sig, pk);
    } catch (const std::runtime_error& e) {
        fail(std::string("signature verification failed: ") + e.what());
    }
}

// Returns nullopt when the manifest offers nothing newer for this platform; failures throw. The
// running version is parsed first, so a bad one fails before a request is made.
std::optional<UpdateInfo> check_for_update(std::string_view running_version, const UpdaterOptions& options) {
    Version running;
    try {
        running = parse_version(running_version);
    } catch (const QuilleryError& e) {
        fail("invalid current version " + debug_form(std::string_view(running_version)) + ": " + e.what());
    }

    FetchResult got = fetch(options.manifest_url, options, kMaxManifestBytes);
    // Tested before ok, because an oversized response has ok false as well and would get the less
    // exact message.
    if (got.too_large) fail("update manifest response read failed: " + got.error);
    if (!got.ok) fail("update manifest request failed: " + got.error);
    if (!is_valid_utf8(got.body)) fail("update manifest response read failed: stream did not contain valid UTF-8");
    return update_from_manifest(got.body, running, options.platform_key);
}

std::optional<UpdateInfo> update_from_manifest(std::string_view body, const Version& running,
                                               std::string_view platform_key) {
    UpdateManifest manifest;
    try {
        manifest = read_manifest(body);
    } catch (const std::exception& e) {
        fail(std::string("update manifest was not valid JSON: ") + e.what());
    }

    Version offered;
    try {
        offered = parse_version(manifest.version);
    } catch (const QuilleryError& e) {
        fail("update manifest version " + debug_form(std::string_view(manifest.version)) + " invalid: " + e.what());
    }

    // An equal or older version is no update: running 1.3.0, an offered 1.3.0 or 1.2.9 gives
    // nullopt. The platform entries have been checked by read_manifest even then.
    if (!(offered > running)) return std::nullopt;
    for (const auto& [key, entry] : manifest.platforms) {
        if (key != platform_key) continue;
        return UpdateInfo{manifest.version, "v" + manifest.version, kChangelogUrl, entry.url, entry.signature};
    }
    // A newer version without a build for this platform counts as no update, not as an error.
    return std::nullopt;
}

fs::path default_staging_root() {
    const char* tmp = std::getenv("TMPDIR");
    // A relative or empty TMPDIR is passed over; a relative one would depend on the working
    // directory.
    if (tmp && tmp[0] == '/') return fs::path(tmp);
    return fs::path("/tmp");
}

// On success the returned executable lies directly in the new folder, which the caller has to
// remove; take_update finds it as the parent path. When a step after the folder's creation fails,
// the folder is removed here.
fs::path download_and_verify(const UpdateInfo& info, const fs::path& staging_root, const UpdaterOptions& options) {
    FetchResult got = fetch(info.download_url, options, kMaxArchiveBytes);
    if (got.too_large) fail("failed to read response body: " + got.error);
    if (!got.ok) fail("download failed for " + info.download_url + ": " + got.error);

    // Everything that touches the disk comes after this line.
    verify_minisign(got.body, info.signature, options.public_key);

    std::error_code ec;
    fs::create_directories(staging_root, ec);
    if (ec) fail("failed to create " + debug_path(staging_root) + ": " + os_error_text(ec.value()));
    // A fresh private folder each time: nothing left by an earlier update (or by another user in a
    // shared temporary folder) can be mistaken for what this archive holds.
    std::string templ = (staging_root / "ulvo-quillery-update-XXXXXX").string();
    // mkdtemp fills in the six X in place and creates the folder with mode 0700, so the real path
    // is read from `templ` afterwards.
    if (!::mkdtemp(templ.data())) fail("failed to create " + debug_form(std::string_view(templ)) + ": " + os_error_text(errno));
    fs::path folder(templ);

    try {
        fs::path archive = folder / kArchiveFileName;
        Fd file;
        // O_EXCL makes the open fail rather than reuse a file or follow a link that already has
        // this name.
        file.fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file.fd < 0) fail("failed to write downloaded archive: " + os_error_text(errno));
        try {
            write_all(file.fd, got.body.data(), got.body.size());
        } catch (const std::system_error& e) {
            fail("failed to write downloaded archive: " + os_error_text(e.code().value()));
        }
        // Unpack the bytes that were verified, not the file just written.
        return extract_bytes(got.body, folder);
    } catch (...) {
        // `ec` takes up a cleanup error, so the caller gets the original failure.
        fs::remove_all(folder, ec);
        throw;
    }
}

fs::path extract_binary(const fs::path& archive, const fs::path& destination, const ExtractLimits& limits) {
    // Declared before `reader`, so it is closed after the reader is freed; libarchive does not
    // take ownership of a descriptor opened this way.
    Fd file;
    file.fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) fail(os_error_text(errno));
    ArchiveReader reader;
    open_reader(reader);
    if (archive_read_open_fd(reader.a, file.fd, kArchiveReadBuffer) != ARCHIVE_OK) extract_fail(archive_text(reader.a));
    return unpack_into(reader.a, destination, limits);
}

fs::path current_executable() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    // An empty path stands for "unknown"; install_update refuses it with a message.
    if (ec) return {};
    // Once an update has been renamed over the running file, the link reads "<path> (deleted)",
    // yet the program's path is still <path>: a second install must go there, not to a new file
    // named with the suffix. A file really named so is the running one only if it is the same inode.
    static constexpr std::string_view kDeleted = " (deleted)";
    const std::string& text = p.native();
    if (text.ends_with(kDeleted)) {
        // When the full name leads to no file, or to a different one, the suffix came from the
        // kernel and is cut: "/opt/app (deleted)" becomes "/opt/app".
        struct stat running, named;
        bool same = ::stat("/proc/self/exe", &running) == 0 && ::stat(text.c_str(), &named) == 0 &&
                    running.st_dev == named.st_dev && running.st_ino == named.st_ino;
        if (!same) p = text.substr(0, text.size() - kDeleted.size());
    }
    return p;
}

// Copies the content instead of moving the file, which also works when the staging folder and the
// target lie on different file systems, where a rename would fail.
void install_update(const fs::path& new_executable, const fs::path& target) {
    auto install_fail = [](const std::string& why) { fail("failed to install update: " + why); };
    if (target.empty()) install_fail("cannot find the running executable");

    Fd src;
    src.fd = ::open(new_executable.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (src.fd < 0) install_fail(os_error_text(errno));
    struct stat st;
    // Looks at the opened file, not at the path again, so the file that is checked is the one that
    // gets copied.
    if (::fstat(src.fd, &st) != 0) install_fail(os_error_text(errno));
    if (!S_ISREG(st.st_mode)) install_fail(debug_path(new_executable) + " is not a plain file");

    // Keep the installed file's permissions; a fresh install gets rwxr-xr-x.
    mode_t mode = 0755;
    struct stat old;
    if (::stat(target.c_str(), &old) == 0) mode = old.st_mode & 0777;

    // The rename swaps the directory entry; the running process keeps its open old file.
    try {
        WholeFileOptions options(LinkedTarget::Replace, /*create_folders=*/false);
        options.mode = mode;
        options.sync_folder = true;
        WholeFileWriter dst(target, options);
        std::vector<char> buf(64 * 1024);
        while (true) {
            ssize_t n = ::read(src.fd, buf.data(), buf.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                install_fail(os_error_text(errno));
            }
            if (n == 0) break;
            dst.write(std::string_view(buf.data(), static_cast<size_t>(n)));
        }
        // Reached only after read has returned 0 for the end of the file; a read or write error
        // leaves by exception before this, so a partial copy is not committed.
        dst.commit();
    } catch (const fs::filesystem_error& e) {
        install_fail(os_error_text(e.code().value()));
    }
}

// Runs the update from download to install and reports the outcome as text: a failure in either
// step becomes the returned message instead of an exception.
std::string take_update(const UpdateInfo& info, const fs::path& staging_root, const fs::path& target,
                        const UpdaterOptions& options) {
    fs::path staged;
    std::string status;
    try {
        fs::path exe = download_and_verify(info, staging_root, options);
        // Set once the download step has succeeded, as that step cleans up after itself on
        // failure. When the install then fails, the folder is still removed below.
        staged = exe.parent_path();
        install_update(exe, target);
        status = "Update installed. Restart Ulvo Quillery to finish.";
    } catch (const std::exception& e) {
        status = std::string("Update failed: ") + e.what();
    }
    // The installed copy lives on at the target; the private folder has no further use.
    std::error_code ec;
    if (!staged.empty()) fs::remove_all(staged, ec);
    return status;
}

}  // namespace quillery_core::updater
