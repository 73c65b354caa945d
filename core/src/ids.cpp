/*
 * Decides which ids may serve as a single file name, and makes new ones. The boolean checks hold
 * the rules, and the require forms turn a refusal into a thrown message. new_id hashes the clock,
 * random bytes, a process-wide counter and the host fingerprint, then writes a letter and 23
 * base-36 digits, a form that passes both checks.
 */
#include "quillery_core/ids.hpp"

#include "quillery_core/error.hpp"
#include "quillery_core/text.hpp"

#include <sodium.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace quillery_core {

// Bytes from 0x80 up pass, so UTF-8 names are accepted; as signed char they would be negative and
// fail the 0x20 test.
bool is_safe_id(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return false;
    for (unsigned char c : id) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

// is_safe_id must run first: it refuses an empty id, on which front() would be undefined.
bool is_safe_outside_id(std::string_view id) { return is_safe_id(id) && id.front() != '.'; }

namespace {

[[noreturn]] void throw_unsafe(std::string_view id, std::string_view rule) {
    throw_message("unsafe note id " + quoted_text(id) + ": an id must be a single file name (" + std::string(rule) + ")");
}

}  // namespace

void require_safe_id(std::string_view id) {
    if (!is_safe_id(id)) throw_unsafe(id, "not \".\" or \"..\", no path separator, no control character");
}

void require_safe_outside_id(std::string_view id) {
    if (!is_safe_outside_id(id)) throw_unsafe(id, "no path separator, no leading dot, no control character");
}

}  // namespace quillery_core

namespace quillery_core {

namespace {

// Host name and process id, hashed once: ids from two machines or two processes that read
// the same clock and draw the same random bytes still differ.
const std::array<unsigned char, crypto_hash_sha256_BYTES>& host_fingerprint() {
    static const auto fingerprint = [] {
        std::array<unsigned char, crypto_hash_sha256_BYTES> out{};
        char host[256] = {};
        // The last byte stays zero, so a name cut to fit is still terminated.
        gethostname(host, sizeof host - 1);
        std::string seed = std::string(host) + "/" + std::to_string(getpid());
        crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
        return out;
    }();
    return fingerprint;
}

}  // namespace

std::string new_id() {
    // The static makes sodium_init run once, before the first random bytes are drawn, even with
    // concurrent callers.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    static std::atomic<uint64_t> counter{0};

    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    // Relaxed order is enough: fetch_add alone gives each caller a different number, and no other
    // data depends on it.
    uint64_t count = counter.fetch_add(1, std::memory_order_relaxed);
    int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();

    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(&nanos), sizeof nanos);
    crypto_hash_sha256_update(&st, random, sizeof random);
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(&count), sizeof count);
    const auto& host = host_fingerprint();
    crypto_hash_sha256_update(&st, host.data(), host.size());
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&st, digest);

    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string id;
    id.reserve(24);
    id += static_cast<char>('a' + randombytes_uniform(26));
    // 36^23 < 2^128: the first 16 digest bytes give 23 unbiased-enough base-36 digits.
    unsigned __int128 n = 0;
    for (int i = 0; i < 16; ++i) n = (n << 8) | digest[i];
    char digits[23];
    // Filled from the right because n % 36 yields the lowest digit first. Small values are padded:
    // n = 37 gives 21 zeros and then "11", so the length is always 23.
    for (int i = 22; i >= 0; --i) {
        digits[i] = alphabet[static_cast<unsigned>(n % 36)];
        n /= 36;
    }
    id.append(digits, 23);
    return id;
}

}  // namespace quillery_core
