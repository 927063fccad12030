/*
 * Builds fresh record ids by putting a prefix in front of the lower-case hex digits of a random
 * UUID from libuuid.
 */
#include "model/ids.h"

#include <uuid/uuid.h>

namespace chat {

std::string random_uuid_hex() {
    uuid_t raw;
    uuid_generate_random(raw);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned char b : raw) {
        // High nibble first, so each of the 16 bytes gives two digits and the string is always 32
        // long; byte 0x4f gives "4f".
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

std::string new_channel_id() { return "c_" + random_uuid_hex(); }
std::string new_message_id() { return "m_" + random_uuid_hex(); }
std::string new_category_id() { return "cat_" + random_uuid_hex(); }

}  // namespace chat
