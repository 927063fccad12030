/*
 * Creates and destroys CallMedia where its full type is visible.
 */
#include "app/call_media.h"

namespace chat {

void CallMediaDelete::operator()(CallMedia* media) const noexcept { delete media; }

CallMediaPtr make_call_media() { return CallMediaPtr(new CallMedia()); }

}  // namespace chat
