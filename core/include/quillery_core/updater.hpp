// Self-update: find a newer build in the signed update manifest, download and verify its archive,
// unpack the executable and put it in place of the running one.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillery_core::updater {

// The address of the update manifest, the key that signs every release and the changelog page.
extern const char* const kManifestUrl;
extern const char* const kPublicKey;
extern const char* const kChangelogUrl;
// Platform key looked up in the manifest's `platforms`: "linux-x86_64" or "linux-aarch64".
extern const char* const kPlatformKey;
// Name of the executable inside the archive and of the archive file written to the staging folder.
extern const char* const kExecutableName;
extern const char* const kArchiveFileName;

// An available update found by check_for_update.
struct UpdateInfo {
    std::string version;        // the manifest's `version`, unchanged
    std::string tag;            // "v" + version
    std::string changelog_url;  // kChangelogUrl
    std::string download_url;   // the platform entry's `url`
    std::string signature;      // the platform entry's `signature`: a whole minisign signature file
    bool operator==(const UpdateInfo&) const = default;
};

// Where the updater fetches from and whom it trusts. The defaults are the release values; tests
// point them at a local server and their own key. Only https URLs are ever fetched.
struct UpdaterOptions {
    std::string manifest_url = kManifestUrl;
    std::string public_key = kPublicKey;  // minisign public key, base64 line
    std::string platform_key = kPlatformKey;
    std::filesystem::path ca_file;        // trust only these PEM certificates (tests); empty: the system CA store
    long low_speed_seconds = 30;          // give up when under 1 byte/s for this long
};

// Caps that keep a hostile or broken archive from filling the disk or memory.
struct ExtractLimits {
    std::uint64_t max_entry_bytes = 512ull << 20;
    std::uint64_t max_total_bytes = 1024ull << 20;
    std::uint64_t max_entries = 10000;
};

// Largest archive download kept in memory.
inline constexpr std::size_t kMaxArchiveBytes = 256u << 20;
// Largest manifest accepted.
inline constexpr std::size_t kMaxManifestBytes = 1u << 20;

// A semantic version: major.minor.patch[-pre-release][+build]. Ordered by the numbers, then the
// pre-release (a release is greater than any of its pre-releases; identifiers as SemVer orders
// them), then the build metadata as the last tie-breaker (none is less than any).
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;    // without the '-'; empty when none
    std::string build;  // without the '+'; empty when none
    bool operator==(const Version&) const = default;
    std::strong_ordering operator<=>(const Version& other) const;
};

// Parses `text` strictly (no leading 'v', no blanks, no leading zeros in numbers). Throws
// QuilleryError (Message) with the parser's text, e.g. "unexpected character 'l' while parsing
// major version number".
Version parse_version(std::string_view text);

// Fetches the manifest and returns the update for this platform when its version is newer than
// `running_version`, or nothing. Throws QuilleryError (Message) with the final user-facing text,
// e.g. "update manifest request failed: ...".
std::optional<UpdateInfo> check_for_update(std::string_view running_version, const UpdaterOptions& options = {});

// The part of check_for_update after the download: reads the manifest text `body` and returns the
// entry for `platform_key` when the manifest's version is newer than `running`. Throws
// QuilleryError (Message) with the user-facing text, e.g. "update manifest was not valid JSON: ...".
std::optional<UpdateInfo> update_from_manifest(std::string_view body, const Version& running,
                                               std::string_view platform_key);

// The system's temporary folder: $TMPDIR when set to an absolute path, else /tmp.
std::filesystem::path default_staging_root();

// Downloads the archive, verifies its minisign signature in memory, and only then creates a fresh
// private folder (mode 0700) under `staging_root` (made when missing), writes "update.tar.gz" into
// it and unpacks the verified bytes there ("ulvo-quillery-update-XXXXXX"; removed again when a
// later step fails). Returns the unpacked executable's path; its folder is the caller's to remove
// after installing. Throws QuilleryError (Message) with the final text ("download failed for ...",
// "signature verification failed: ...", ...).
std::filesystem::path download_and_verify(const UpdateInfo& info,
                                          const std::filesystem::path& staging_root = default_staging_root(),
                                          const UpdaterOptions& options = {});

// Unpacks the gzip-compressed tar `archive` into `destination` and returns destination +
// "ulvo-quillery". Only plain files and folders with relative paths inside the destination are
// accepted; links, `..`, absolute paths and entries over `limits` fail with "failed to extract
// archive: ...". An archive without a top-level "ulvo-quillery" file fails with "extracted archive
// did not contain ...", also when such a file is already in `destination`. Throws QuilleryError
// (Message).
std::filesystem::path extract_binary(const std::filesystem::path& archive, const std::filesystem::path& destination,
                                     const ExtractLimits& limits = {});

// The file the running process was started from (the target of /proc/self/exe, also after an
// update has replaced it); empty when it cannot be read.
std::filesystem::path current_executable();

// Replaces `target` (by default the running executable) with a copy of `new_executable`: written to
// a temporary file in the target's folder, flushed, then renamed over it, so the target is never
// half-written. The running process keeps its old code. Throws QuilleryError (Message) "failed to
// install update: ...".
void install_update(const std::filesystem::path& new_executable, const std::filesystem::path& target = current_executable());

// The window's "take the update" step: download_and_verify into a fresh folder under
// `staging_root`, install_update over `target`, then remove that folder. Never throws; returns the
// status line "Update installed. Restart Ulvo Quillery to finish." or "Update failed: {}" with the
// failing step's text.
std::string take_update(const UpdateInfo& info, const std::filesystem::path& staging_root = default_staging_root(),
                        const std::filesystem::path& target = current_executable(), const UpdaterOptions& options = {});

// Checks a minisign signature file (`signature_text`) over `data` against the base64 public key.
// Pre-hashed (BLAKE2b) signatures only. Throws QuilleryError (Message) "invalid embedded public key:
// ...", "invalid signature: ..." or "signature verification failed: ...".
void verify_minisign(std::string_view data, std::string_view signature_text, std::string_view public_key);

}  // namespace quillery_core::updater
