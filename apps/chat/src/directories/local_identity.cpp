/*
 * Works out the local user from three sources, in order: a runtime identity; an id kept in the
 * data directory's peer-id file, created with a random id when it is missing or unusable; and an
 * id hashed from the login and host names. Every source fills the name from a login or runtime
 * name that has been made into text, the initials from that name, and a colour slot from the low
 * three bits of an FNV-1a hash.
 */
#include "directories/local_identity.h"

#include <cstdio>
#include <span>
#include <system_error>
#include <vector>

#include "atomic_file/atomic_file.h"
#include "directories/data_dirs.h"
#include "file_io/file_io.h"
#include "hex/hex.h"
#include "model/ids.h"
#include "model/text.h"
#include "runtime_identity/unix.h"
#include "utf8/utf8.h"
#include "welm_ui/avatar.h"
#include "welm_ui/utf8.h"

namespace chat {
namespace {

// The 64-bit FNV-1a offset basis and prime.
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

LocalUser named_user(std::string id) {
    LocalUser user;
    user.name = local_user_display_name();
    user.initials = avatar_initials(user.name);
    // The slot comes from the id, so the same id keeps its colour whatever the name.
    user.color_idx = name_color_slot(id);
    user.id = std::move(id);
    return user;
}

std::optional<LocalUser> from_runtime_identity() {
    auto loaded = runtime_identity::unix::load();
    if (!loaded) return std::nullopt;
    LocalUser user;
    user.id = "u_";
    // The id is the hex of the value's first eight bytes: bytes 00, 11, 22 … 77 give
    // u_0011223344556677.
    welm::append_hex(user.id, std::span<const std::uint8_t>(loaded->value).first(8));
    // The name comes from a file of the user's: whatever its bytes, the name is text.
    user.name = std::string(trim_white_space(lossy_text(loaded->name)));
    if (user.name.empty()) user.name = local_user_display_name();
    user.initials = avatar_initials(user.name);
    // Hashed from all of the value's bytes, not from the id built above.
    user.color_idx = name_color_slot(std::string_view(
        reinterpret_cast<const char*>(loaded->value.data()), loaded->value.size()));
    return user;
}

std::optional<LocalUser> from_kept_id() {
    const auto dir = chat_data_dir();
    if (!dir) return std::nullopt;
    const auto path = *dir / "peer-id";
    // A kept id counts only if it is valid UTF-8 and not blank once trimmed; otherwise a fresh one
    // replaces it.
    if (auto kept = file_io::read_file(path); kept && welm::utf8::is_valid(*kept)) {
        const std::string_view id = trim_white_space(*kept);
        if (!id.empty()) return named_user(std::string(id));
    }
    std::string id = "u_" + random_uuid_hex();
    // Written whole or not at all, so a crash never leaves a torn id behind.
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(id.data()), id.size());
    // When the id cannot be written, this returns none, so the caller derives an id from login and
    // host rather than using one that would not last.
    if (!atomic_file::write_creating_parent(path, bytes)) return std::nullopt;
    return named_user(std::move(id));
}

LocalUser from_login_and_host(const std::filesystem::path& hostname_file) {
    // USER is used whenever it is set, even when empty; USERNAME is used only when USER is unset.
    std::string user = env_var("USER").value_or(env_var("USERNAME").value_or(""));
    std::string host;
    if (auto h = env_var("HOSTNAME"); h && !trim_white_space(*h).empty()) {
        host = std::string(trim_white_space(*h));
    } else if (auto contents = file_io::read_file(hostname_file)) {
        host = std::string(trim_white_space(lossy_text(*contents)));
    }
    if (user.empty() && host.empty()) return named_user("u_" + random_uuid_hex());
    // Room for "u_", the sixteen hex digits that %016llx always writes, and the terminator.
    char id[2 + 16 + 1];
    std::snprintf(id, sizeof id, "u_%016llx",
                  static_cast<unsigned long long>(fnv1a64(user + "@" + host)));
    return named_user(id);
}

}  // namespace

LocalUser load_local_identity_with(const std::filesystem::path& hostname_file) {
    if (auto user = from_runtime_identity()) return *user;
    if (auto user = from_kept_id()) return *user;
    return from_login_and_host(hostname_file);
}

LocalUser load_local_identity() { return load_local_identity_with("/etc/hostname"); }

LocalUser default_local_user() { return {"u_me", "You", "WD", 0}; }

// Splits on '.', '_', '-' and space, skips empty pieces, and upper-cases only the first UTF-8
// sequence of each piece: "a..b" gives "A B", and "ßtraße" gives "SStraße".
std::string display_name_from_login(std::string_view login) {
    const std::string_view trimmed = trim_white_space(login);
    std::string out;
    std::size_t i = 0;
    while (i < trimmed.size()) {
        const std::size_t end = trimmed.find_first_of("._- ", i);
        const std::string_view piece =
            trimmed.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        if (!piece.empty()) {
            if (!out.empty()) out.push_back(' ');
            const std::size_t n = welm_ui::utf8::sequence_length(piece, 0);
            out += welm_ui::utf8::to_upper(piece.substr(0, n));
            out += piece.substr(n);
        }
        if (end == std::string_view::npos) break;
        i = end + 1;
    }
    return out.empty() ? "You" : out;
}

std::string local_user_display_name() {
    auto login = env_var("USER");
    if (!login) login = env_var("USERNAME");
    if (!login) return "You";
    // Login names are bytes; one that is not UTF-8 still gives a name that is text.
    return display_name_from_login(lossy_text(*login));
}

std::string avatar_initials(std::string_view name) {
    std::string initials = welm_ui::Avatar::initials_for_name(name);
    return initials.empty() ? "Y" : initials;
}

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = kFnvOffset;
    for (unsigned char b : bytes) {
        hash ^= b;
        hash *= kFnvPrime;
    }
    return hash;
}

// Keeps the hash's low three bits, so the slot is 0 to 7.
std::uint64_t name_color_slot(std::string_view bytes) { return fnv1a64(bytes) & 7; }

}  // namespace chat
