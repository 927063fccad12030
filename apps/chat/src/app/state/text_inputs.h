// The window's text inputs: the two composers, the edit field and the inline rename field, and
// the composers' drafts, which stay on this copy.
#pragma once

#include "app/draft_store.h"
#include "welm_ui/text_input.h"

namespace chat {

struct TextInputs {
    DraftStore drafts;
    welm_ui::TextInput composer = welm_ui::TextInput::local(15.0f);
    welm_ui::TextInput thread_composer = welm_ui::TextInput::local(15.0f);
    welm_ui::TextInput edit_input = welm_ui::TextInput::local(15.0f);
    welm_ui::TextInput rename_input = welm_ui::TextInput::local(13.0f);
};

}  // namespace chat
