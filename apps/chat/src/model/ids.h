// Fresh ids for records the user creates: a prefix and the 32 lower-case hex digits of a random
// version-4 UUID.
#pragma once

#include <string>

namespace chat {

std::string new_channel_id();   // "c_" + 32 digits
std::string new_message_id();   // "m_" + 32 digits
std::string new_category_id();  // "cat_" + 32 digits

// The 32 lower-case hexadecimal digits of a random version-4 UUID, without hyphens.
std::string random_uuid_hex();

}  // namespace chat
